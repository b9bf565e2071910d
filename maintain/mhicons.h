// The pictures of maintain's icons, drawn with QPainter at any size.
#pragma once

class QPainter;

namespace mh {

enum : int {
    ICON_REMOVE = 106,   // the computer with a red cross; also the window's icon
    ICON_PRODUCT = 107,  // the computer with the product disc, in the white band
    ICON_MODIFY = 131,   // a page being edited with a pencil
    ICON_REPAIR = 132,   // a page with a wrench
};

// Draws icon id into the square (0, 0, size, size) of painter. 0 for an
// unknown id or a missing painter.
int IconDraw(int id, QPainter* painter, int size);

}  // namespace mh
