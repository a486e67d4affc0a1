/*
 * Paints the program's small icons with QPainter onto transparent pixmaps. Every drawing routine
 * works on a 16x16 grid. paintedIcon scales that grid to the pixel size asked for, so one routine
 * serves 16 to 64 pixel images. The toggle icons put a grey Off picture and a coloured On picture
 * into one QIcon. programIcon draws both arrows squeezed side by side.
 */
#include "shell/tabicons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// An arrow on a 16x16 grid: a stroke from the lower left that bends upwards, ending in a
// head that points up. `down` mirrors it top to bottom.
void drawArrow(QPainter& p, const QColor& color, bool down) {
    // Save and restore keep the mirroring from reaching later drawing. This matters when
    // programIcon draws two arrows with one painter.
    p.save();
    if (down) {
        // The translate and the scale together map y to 16 - y, so the head's tip at y 1.0 lands
        // at y 15.0.
        p.translate(0, 16);
        p.scale(1, -1);
    }
    QPainterPath stroke;
    stroke.moveTo(2.5, 13.5);
    stroke.quadTo(10.0, 13.5, 10.0, 7.0);
    // The stroke is drawn twice: wide and dark, then narrower in the colour. This leaves a dark
    // edge (4.2 - 2.4) / 2 = 0.9 units wide on each side.
    p.setPen(QPen(color.darker(160), 4.2, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(stroke);
    p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(stroke);

    QPainterPath head;
    // The base runs from x 5.5 to 14.5 at y 7.5, centred on the stroke's end at x 10. It lies just
    // below the stroke's end at y 7.0, so the head and the stroke overlap without a gap.
    head.moveTo(5.5, 7.5);
    head.lineTo(14.5, 7.5);
    head.lineTo(10.0, 1.0);
    head.closeSubpath();
    p.setPen(QPen(color.darker(160), 1.0));
    p.setBrush(color);
    p.drawPath(head);
    p.restore();
}

void drawTool(QPainter& p) {
    const QColor grey(140, 140, 140);
    const QColor outline(70, 70, 70);
    // The handle, from the lower left to the head.
    p.setPen(QPen(outline, 4.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.0, 13.0), QPointF(9.0, 7.0));
    p.setPen(QPen(grey, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.0, 13.0), QPointF(9.0, 7.0));
    // The open-ended head: a ring with a notch towards the upper right.
    QPainterPath head;
    head.addEllipse(QPointF(10.5, 5.5), 4.5, 4.5);
    QPainterPath notch;
    notch.moveTo(10.5, 5.5);
    notch.lineTo(16.0, 2.5);
    notch.lineTo(13.5, 0.0);
    notch.closeSubpath();
    // Cutting out the wedge opens the ring towards the upper right, and cutting out the small
    // circle leaves a hole in its middle.
    QPainterPath jaw = head.subtracted(notch);
    QPainterPath hole;
    hole.addEllipse(QPointF(10.5, 5.5), 1.3, 1.3);
    jaw = jaw.subtracted(hole);
    p.setPen(QPen(outline, 1.0));
    p.setBrush(grey);
    p.drawPath(jaw);
}

// A shield filling the 16x16 grid, with `mark` drawn on it in white.
void drawShield(QPainter& p, const QColor& color, const QPainterPath& mark) {
    QPainterPath shield;
    shield.moveTo(8.0, 0.8);
    shield.lineTo(14.5, 3.0);
    shield.cubicTo(14.5, 9.5, 12.0, 13.0, 8.0, 15.2);
    shield.cubicTo(4.0, 13.0, 1.5, 9.5, 1.5, 3.0);
    shield.closeSubpath();
    p.setPen(QPen(color.darker(150), 1.0));
    p.setBrush(color);
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
}

// A phone standing upright in the 16x16 grid, its screen light, a button below it.
void drawPhone(QPainter& p, const QColor& color) {
    p.setPen(QPen(color.darker(150), 1.0));
    p.setBrush(color);
    // The body spans x 4 to 12 and y 0.8 to 15.2. The screen sits inside it, and the button at y
    // 13.1 sits between the screen's bottom (11.2) and the body's bottom.
    p.drawRoundedRect(QRectF(4.0, 0.8, 8.0, 14.4), 1.8, 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 245, 245));
    p.drawRect(QRectF(5.5, 2.8, 5.0, 8.4));
    p.drawEllipse(QPointF(8.0, 13.1), 0.9, 0.9);
}

template <typename Draw>
QIcon paintedIcon(int size, Draw draw) {
    QPixmap pixmap(size, size);
    // A new QPixmap's contents are undefined, so it is filled first and anything not drawn stays
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // For size 48 the scale is 3, so the 16-unit grid fills all 48 pixels.
    painter.scale(size / 16.0, size / 16.0);
    draw(painter);
    // Painting is finished before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

const QColor kBlue(30, 80, 220);
const QColor kRed(210, 30, 30);
const QColor kGreen(20, 140, 40);
const QColor kGrey(130, 130, 130);
const QColor kTeal(0, 140, 130);

QPainterPath tickMark() {
    QPainterPath tick;
    tick.moveTo(4.8, 7.8);
    tick.lineTo(7.2, 10.3);
    tick.lineTo(11.4, 5.2);
    return tick;
}

}  // namespace

QIcon sendTabIcon() {
    return paintedIcon(16, [](QPainter& p) { drawArrow(p, kBlue, false); });
}

QIcon receiveTabIcon() {
    return paintedIcon(16, [](QPainter& p) { drawArrow(p, kRed, true); });
}

QIcon settingsTabIcon() {
    return paintedIcon(16, drawTool);
}

QIcon trustedIcon() {
    return paintedIcon(16, [](QPainter& p) { drawShield(p, kGreen, tickMark()); });
}

QIcon trustedToggleIcon() {
    QIcon icon;
    // The grey shield is the Off picture and the green one from trustedIcon is the On picture.
    icon.addPixmap(
        paintedIcon(16, [](QPainter& p) { drawShield(p, kGrey, tickMark()); }).pixmap(16, 16),
        QIcon::Normal, QIcon::Off);
    icon.addPixmap(trustedIcon().pixmap(16, 16), QIcon::Normal, QIcon::On);
    return icon;
}

QIcon localSendIcon() {
    return paintedIcon(16, [](QPainter& p) { drawPhone(p, kTeal); });
}

QIcon localSendToggleIcon() {
    QIcon icon;
    icon.addPixmap(paintedIcon(16, [](QPainter& p) { drawPhone(p, kGrey); }).pixmap(16, 16),
                   QIcon::Normal, QIcon::Off);
    icon.addPixmap(localSendIcon().pixmap(16, 16), QIcon::Normal, QIcon::On);
    return icon;
}

QIcon unverifiedIcon() {
    return paintedIcon(16, [](QPainter& p) {
        QPainterPath question;
        question.moveTo(5.8, 5.6);
        question.cubicTo(5.8, 3.2, 10.4, 3.2, 10.4, 5.6);
        question.cubicTo(10.4, 7.4, 8.0, 7.4, 8.0, 9.2);
        // This segment is only 0.2 long. drawShield's 2-wide round-capped pen turns it into the
        // question mark's dot.
        question.moveTo(8.0, 11.6);
        question.lineTo(8.0, 11.8);
        drawShield(p, kGrey, question);
    });
}

QIcon programIcon() {
    QIcon icon;
    // Each size is painted on its own from the grid rather than scaled from one image.
    for (int size : {16, 32, 48, 64}) {
        icon.addPixmap(paintedIcon(size, [](QPainter& p) {
                           p.save();
                           // The left arrow maps x to -2 + 0.6x, so its stroke and head span about
                           // -0.5 to 6.7. The right arrow, after restore, maps x to 7 + 0.6x and
                           // spans about 8.5 to 15.7.
                           p.translate(-2.0, 0.0);
                           p.scale(0.6, 1.0);
                           drawArrow(p, kBlue, false);
                           p.restore();
                           p.translate(7.0, 0.0);
                           p.scale(0.6, 1.0);
                           drawArrow(p, kRed, true);
                       }).pixmap(size, size));
    }
    return icon;
}
