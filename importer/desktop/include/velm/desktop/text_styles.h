#pragma once
// The named text styles of the importer's windows (title, headline, caption,
// ...) as fonts: the application's font scaled by the style's size relative to
// body text, as the desktop style sizes its own texts; and the secondary text
// colour.

#include <QFont>
#include <QWidget>

namespace velm::desktop {

enum class TextStyle { title, title2, headline, body, callout, caption, caption2 };

// The style's font; `bold` forces bold (headline is bold by itself),
// `monospaced` picks the fixed-pitch family at the same size.
QFont textStyleFont(TextStyle style, bool bold = false, bool monospaced = false);

// Shows the widget's text in the secondary colour (the text colour at reduced
// contrast).
void setSecondary(QWidget* widget);

}  // namespace velm::desktop
