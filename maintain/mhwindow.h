// maintain's window icons: icons by number at the sizes a window asks for.
// The dialog units, fonts and placement come from the Basalt window helpers
// (BASALT/ui/winhelpr.h).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace mh {

// Icon id with its images at 16, 32 and 48 pixels. 0 for an unknown id.
int IconLoad(int id, QIcon* icon);
// One image of icon id at size x size pixels, transparent around the picture.
int IconLoadImage(int id, int size, QPixmap* image);

}  // namespace mh
