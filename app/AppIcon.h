#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace divari {

// The application icon and the logo shown in the top-left corner; drawn
// rather than shipped, so the program carries no binary resources.
QIcon AppIcon();
// The icon's mark alone, needing no display: the installed PNG icons are
// rendered from it at build time.
QImage IconImage(int size);
// The logo for a place of width x height in the window's pixels, drawn for
// the screen's pixel ratio, its name whole inside it.
QPixmap LogoPixmap(int width, int height, qreal devicePixelRatio);

} // namespace divari
