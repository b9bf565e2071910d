#include "mhwindow.h"

#include <QPainter>

#include "mhdebug.h"
#include "mhicons.h"

namespace mh {
int IconLoad(int id, QIcon* icon) {
    if (!MH_CHECK(icon)) return 0;
    QIcon loaded;
    for (int size : {16, 32, 48}) {
        QPixmap image;
        if (!IconLoadImage(id, size, &image)) return 0;
        loaded.addPixmap(image);
    }
    *icon = loaded;
    return 1;
}

int IconLoadImage(int id, int size, QPixmap* image) {
    if (!MH_CHECK(image) || size < 1) return 0;
    QPixmap canvas(size, size);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    int drawn = IconDraw(id, &painter, size);
    painter.end();
    if (drawn) *image = canvas;
    return drawn;
}

}  // namespace mh
