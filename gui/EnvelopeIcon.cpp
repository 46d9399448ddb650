#include "gui/EnvelopeIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

void paintEnvelope(QPainter& p, qreal size, bool marked, bool warning)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 32-unit square, scaled to the size asked for.
    p.scale(size / 32.0, size / 32.0);

    const QRectF body(2.5, 7.5, 27, 18);
    const QColor outline(40, 60, 110);
    QPen pen(outline, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(QColor(250, 246, 232));
    p.drawRoundedRect(body, 1.5, 1.5);

    // The lower folds, then the closed flap over them.
    p.setPen(QPen(QColor(150, 150, 140), 1.0));
    p.drawLine(QPointF(body.left() + 1, body.bottom() - 1), QPointF(13, 17.5));
    p.drawLine(QPointF(body.right() - 1, body.bottom() - 1), QPointF(19, 17.5));

    QPainterPath flap;
    flap.moveTo(body.left() + 0.8, body.top() + 0.8);
    flap.lineTo(16, 19);
    flap.lineTo(body.right() - 0.8, body.top() + 0.8);
    p.setPen(pen);
    p.setBrush(QColor(232, 224, 200));
    p.drawPath(flap);

    // A red seal where the flap meets.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 40, 40));
    p.drawEllipse(QPointF(16, 18), 2.6, 2.6);

    if (marked) {
        // A badge in the upper right corner, large enough to tell apart at 16 pixels.
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(230, 120, 0));
        p.drawEllipse(QPointF(25, 8), 6.5, 6.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(25, 8), 2.2, 2.2);
    }
    if (warning) {
        // A red triangle with a white bar in the lower left corner: apart from the orange badge, and
        // from the seal by its shape and its white border.
        QPainterPath triangle;
        triangle.moveTo(7.5, 17);
        triangle.lineTo(14.5, 30);
        triangle.lineTo(0.5, 30);
        triangle.closeSubpath();
        p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(215, 20, 20));
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6.6, 21, 1.8, 4.5));
        p.drawRect(QRectF(6.6, 26.5, 1.8, 1.8));
    }
    p.restore();
}

QPixmap drawEnvelope(int size, bool marked, bool warning)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintEnvelope(p, size, marked, warning);
    return pixmap;
}

namespace
{
QIcon makeIcon(bool marked, bool warning = false)
{
    QIcon made;
    for (const int size : {16, 22, 24, 32, 48, 64})
        made.addPixmap(drawEnvelope(size, marked, warning));
    return made;
}
} // namespace

const QIcon& ApplicationIcon()
{
    static const QIcon icon = makeIcon(false);
    return icon;
}

const QIcon& MailWaitingIcon()
{
    static const QIcon icon = makeIcon(true);
    return icon;
}

const QIcon& NotifyIconFor(bool mailWaiting, bool failing)
{
    if (!failing)
        return mailWaiting ? MailWaitingIcon() : ApplicationIcon();
    static const QIcon warned = makeIcon(false, true);
    static const QIcon both = makeIcon(true, true);
    return mailWaiting ? both : warned;
}
