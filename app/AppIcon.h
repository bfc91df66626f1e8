#pragma once

#include <QIcon>
#include <QPixmap>

namespace divari {

// The application icon and the logo shown in the top-left corner; drawn
// rather than shipped, so the program carries no binary resources.
QIcon AppIcon();
QPixmap LogoPixmap(int width, int height);

} // namespace divari
