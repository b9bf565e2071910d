// maintain's window helpers: icons by number, window fonts and the dialog
// units in which the dialog's layout is given.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>

class QWidget;

namespace mh {

// The pixels per dialog unit of a font, as the window system computes them:
// the average width of the 52 Latin letters, and the character height.
// A horizontal unit is a quarter of the first, a vertical one an eighth of
// the second.
struct DialogUnits {
    int charWidth = 0;
    int charHeight = 0;
};

int DialogUnitsOfFont(const QFont* font, DialogUnits* units);
// Converts a rectangle in dialog units to pixels (rounded to the nearest).
QRect DialogRect(const DialogUnits& units, int x, int y, int width, int height);

// Icon id with its images at 16, 32 and 48 pixels. 0 for an unknown id.
int IconLoad(int id, QIcon* icon);
// One image of icon id at size x size pixels, transparent around the picture.
int IconLoadImage(int id, int size, QPixmap* image);

int WindowGetFont(const QWidget* window, QFont* font);
int WindowSetFont(QWidget* window, const QFont* font);
// A copy of font in semi-bold (weight 600).
int FontSemiBold(const QFont* font, QFont* semiBold);

}  // namespace mh
