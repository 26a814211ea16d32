#pragma once
// The importer's symbol names (as the view model and the windows name them)
// as icons: the desktop's icon theme where it has a matching freedesktop icon,
// otherwise a small drawing of our own, so that a machine without an icon
// theme still shows every symbol.

#include <QColor>
#include <QIcon>
#include <QString>

#include <string_view>

namespace velm::desktop {

// The freedesktop icon-theme name standing for `symbol`; empty when there is
// none.
QString themeIconName(std::string_view symbol);

// The theme's icon, or the drawn one. `tint` colours the drawn icon; invalid:
// the palette's text colour at drawing time.
QIcon symbolIcon(std::string_view symbol, QColor tint = {});

// Only the drawn icon (the screenshots and tests use it so that pictures do not
// depend on the machine's theme).
QIcon drawnSymbolIcon(std::string_view symbol, QColor tint = {});

// Whether symbolIcon ignores the theme (set by VELM_DRAWN_ICONS=1 or the
// programs that render fixed pictures).
void setDrawnIconsOnly(bool drawnOnly);

}  // namespace velm::desktop
