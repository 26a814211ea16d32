/*
 * Derives fonts and dimmed text colours from the application's font and a widget's palette, so
 * that text follows the desktop's settings.
 */
#include "velm/desktop/text_styles.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

namespace velm::desktop {

QFont textStyleFont(TextStyle style, bool bold, bool monospaced) {
  QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
  // pointSizeF() is -1 for a font sized in pixels, hence the fallback of 10. With a 10 point body,
  // title comes out at about 16.9 and caption at about 8.1.
  const double body = QGuiApplication::font().pointSizeF() > 0 ? QGuiApplication::font().pointSizeF() : 10;
  // Sizes relative to body text.
  double factor = 1;
  switch (style) {
    case TextStyle::title: factor = 22.0 / 13; break;
    case TextStyle::title2: factor = 17.0 / 13; break;
    case TextStyle::headline: factor = 1; bold = true; break;
    case TextStyle::body: factor = 1; break;
    case TextStyle::callout: factor = 12.0 / 13; break;
    case TextStyle::caption: factor = 10.5 / 13; break;
    case TextStyle::caption2: factor = 10.0 / 13; break;
  }
  font.setPointSizeF(body * factor);
  if (bold) font.setWeight(QFont::Bold);
  return font;
}

void setSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    QColor text = palette.color(group, QPalette::WindowText);
    // Sets the alpha instead of multiplying it, so a second call on the same widget does not dim
    // the text further.
    text.setAlphaF(group == QPalette::Disabled ? 0.3 : 0.62);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Text, text);
  }
  widget->setPalette(palette);
}

}  // namespace velm::desktop
