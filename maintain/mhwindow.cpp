#include "mhwindow.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "mhdebug.h"
#include "mhicons.h"

namespace mh {
namespace {

int MulDivRound(int value, int numerator, int denominator) {
    long long product = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

int DialogUnitsOfFont(const QFont* font, DialogUnits* units) {
    if (!MH_CHECK(font) || !MH_CHECK(units)) return 0;
    QFontMetrics metrics(*font);
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The window system's rounding: half the width of 26 letter pairs.
    units->charWidth = (letters / 26 + 1) / 2;
    units->charHeight = metrics.height();
    return units->charWidth > 0 && units->charHeight > 0;
}

QRect DialogRect(const DialogUnits& units, int x, int y, int width, int height) {
    return QRect(MulDivRound(x, units.charWidth, 4), MulDivRound(y, units.charHeight, 8),
                 MulDivRound(width, units.charWidth, 4), MulDivRound(height, units.charHeight, 8));
}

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

int WindowGetFont(const QWidget* window, QFont* font) {
    if (!MH_CHECK(window) || !MH_CHECK(font)) return 0;
    *font = window->font();
    return 1;
}

int WindowSetFont(QWidget* window, const QFont* font) {
    if (!MH_CHECK(window) || !MH_CHECK(font)) return 0;
    window->setFont(*font);
    return 1;
}

int FontSemiBold(const QFont* font, QFont* semiBold) {
    if (!MH_CHECK(font) || !MH_CHECK(semiBold)) return 0;
    QFont copy(*font);
    copy.setWeight(QFont::DemiBold);  // 600
    *semiBold = copy;
    return 1;
}

}  // namespace mh
