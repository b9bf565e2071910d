#include "mhicons.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "mhdebug.h"

namespace mh {
namespace {

// Every picture is drawn on a 32 x 32 grid and scaled to the size asked for.
constexpr qreal GRID = 32.0;

const QColor OUTLINE(40, 48, 60);

void DrawMonitor(QPainter& p) {
    // Stand and foot.
    QLinearGradient metal(0, 22, 0, 29);
    metal.setColorAt(0, QColor(170, 176, 186));
    metal.setColorAt(1, QColor(110, 116, 128));
    p.setPen(QPen(OUTLINE, 0.8));
    p.setBrush(metal);
    QPolygonF stand{{13, 21}, {19, 21}, {20.5, 26}, {11.5, 26}};
    p.drawPolygon(stand);
    p.drawRoundedRect(QRectF(7, 25.5, 18, 3), 1.2, 1.2);

    // Bezel and screen.
    QLinearGradient bezel(0, 3, 0, 23);
    bezel.setColorAt(0, QColor(96, 104, 118));
    bezel.setColorAt(1, QColor(52, 58, 70));
    p.setBrush(bezel);
    p.drawRoundedRect(QRectF(2.5, 3.5, 27, 19), 2, 2);
    QLinearGradient screen(6, 6, 24, 19);
    screen.setColorAt(0, QColor(120, 190, 250));
    screen.setColorAt(1, QColor(24, 92, 176));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(4.5, 5.5, 23, 14.5));
    // A soft reflection across the upper screen.
    p.setBrush(QColor(255, 255, 255, 60));
    QPolygonF glare{{4.5, 5.5}, {27.5, 5.5}, {27.5, 9}, {4.5, 14}};
    p.drawPolygon(glare);
}

void DrawDisc(QPainter& p, QPointF centre, qreal radius) {
    QRadialGradient silver(centre, radius);
    silver.setColorAt(0, QColor(250, 250, 252));
    silver.setColorAt(1, QColor(176, 182, 194));
    p.setPen(QPen(OUTLINE, 0.8));
    p.setBrush(silver);
    p.drawEllipse(centre, radius, radius);
    // The rainbow sheen of a recorded disc.
    QConicalGradient sheen(centre, 30);
    sheen.setColorAt(0.00, QColor(255, 120, 120, 120));
    sheen.setColorAt(0.20, QColor(255, 240, 120, 120));
    sheen.setColorAt(0.40, QColor(120, 255, 160, 120));
    sheen.setColorAt(0.60, QColor(120, 180, 255, 120));
    sheen.setColorAt(0.80, QColor(220, 140, 255, 120));
    sheen.setColorAt(1.00, QColor(255, 120, 120, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawEllipse(centre, radius * 0.85, radius * 0.85);
    p.setPen(QPen(OUTLINE, 0.6));
    p.setBrush(QColor(236, 238, 242));
    p.drawEllipse(centre, radius * 0.32, radius * 0.32);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, radius * 0.14, radius * 0.14);
}

void DrawRedCross(QPainter& p, QPointF centre, qreal radius) {
    QRadialGradient red(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    red.setColorAt(0, QColor(255, 110, 100));
    red.setColorAt(1, QColor(190, 20, 20));
    p.setPen(QPen(QColor(120, 10, 10), 0.8));
    p.setBrush(red);
    p.drawEllipse(centre, radius, radius);
    qreal arm = radius * 0.45;
    p.setPen(QPen(Qt::white, radius * 0.32, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    p.drawLine(centre + QPointF(arm, -arm), centre + QPointF(-arm, arm));
}

void DrawPage(QPainter& p) {
    QPainterPath page;
    page.moveTo(5, 2.5);
    page.lineTo(19, 2.5);
    page.lineTo(25, 8.5);
    page.lineTo(25, 29.5);
    page.lineTo(5, 29.5);
    page.closeSubpath();
    QLinearGradient paper(5, 2, 25, 30);
    paper.setColorAt(0, Qt::white);
    paper.setColorAt(1, QColor(220, 226, 236));
    p.setPen(QPen(OUTLINE, 0.8));
    p.setBrush(paper);
    p.drawPath(page);
    p.setBrush(QColor(200, 208, 222));
    p.drawPolygon(QPolygonF{{19, 2.5}, {19, 8.5}, {25, 8.5}});
    p.setPen(QPen(QColor(70, 130, 200), 1.2));
    for (qreal y = 12; y <= 25; y += 3.2) p.drawLine(QPointF(8.5, y), QPointF(21.5, y));
}

void DrawPencil(QPainter& p) {
    p.save();
    p.translate(22, 17);
    p.rotate(45);
    // Shaft along -y, point at +y.
    QLinearGradient wood(-2.5, 0, 2.5, 0);
    wood.setColorAt(0, QColor(255, 214, 70));
    wood.setColorAt(1, QColor(222, 150, 20));
    p.setPen(QPen(OUTLINE, 0.7));
    p.setBrush(wood);
    p.drawRect(QRectF(-2.5, -11, 5, 14));
    p.setBrush(QColor(240, 140, 150));
    p.drawRoundedRect(QRectF(-2.5, -14, 5, 3), 1, 1);
    p.setBrush(QColor(240, 214, 170));
    p.drawPolygon(QPolygonF{{-2.5, 3}, {2.5, 3}, {0, 8}});
    p.setBrush(OUTLINE);
    p.drawPolygon(QPolygonF{{-0.9, 6.2}, {0.9, 6.2}, {0, 8}});
    p.restore();
}

void DrawWrench(QPainter& p) {
    p.save();
    p.translate(17, 18);
    p.rotate(-45);
    QPainterPath wrench;
    wrench.addRoundedRect(QRectF(-2.6, -2, 5.2, 16), 2, 2);
    QPainterPath head;
    head.addEllipse(QPointF(0, -6), 6.8, 6.8);
    QPainterPath jaw;
    jaw.addRect(QRectF(-2.5, -14, 5, 8.5));
    wrench = wrench.united(head).subtracted(jaw);
    QLinearGradient steel(-7, 0, 7, 0);
    steel.setColorAt(0, QColor(196, 202, 212));
    steel.setColorAt(0.5, QColor(120, 128, 142));
    steel.setColorAt(1, QColor(70, 78, 92));
    p.setPen(QPen(OUTLINE, 1.0));
    p.setBrush(steel);
    p.drawPath(wrench);
    p.restore();
}

}  // namespace

int IconDraw(int id, QPainter* painter, int size) {
    if (!MH_CHECK(painter) || size < 1) return 0;
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / GRID, size / GRID);
    int drawn = 1;
    switch (id) {
        case ICON_REMOVE:
            DrawMonitor(p);
            DrawRedCross(p, QPointF(23, 22), 7.5);
            break;
        case ICON_PRODUCT:
            DrawMonitor(p);
            DrawDisc(p, QPointF(22.5, 21.5), 8.5);
            break;
        case ICON_MODIFY:
            DrawPage(p);
            DrawPencil(p);
            break;
        case ICON_REPAIR:
            DrawPage(p);
            DrawWrench(p);
            break;
        default:
            drawn = 0;
    }
    p.restore();
    return drawn;
}

}  // namespace mh
