#include "ui/CursorAdditions.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

constexpr int kSize = 16;
constexpr QPoint kHotSpot(8, 8);

// A small filled arrowhead at the tip, pointing along the direction.
void addArrowHead(QPainterPath &path, QPointF tip, QPointF direction)
{
    const double length = std::hypot(direction.x(), direction.y());
    const QPointF d = direction / length;
    const QPointF normal(-d.y(), d.x());
    path.moveTo(tip);
    path.lineTo(tip - d * 3.5 + normal * 2.75);
    path.lineTo(tip - d * 3.5 - normal * 2.75);
    path.closeSubpath();
}

// An arrow: a line stroked, heads filled.
struct ArrowShape {
    QPainterPath line;
    QPainterPath heads;
};

// A double-headed arrow through the middle along the direction.
ArrowShape resizeArrow(QPointF direction)
{
    const QPointF center(8, 8);
    const double length = std::hypot(direction.x(), direction.y());
    const QPointF d = direction / length * 6.5;
    ArrowShape shape;
    shape.line.moveTo(center - d * 0.5);
    shape.line.lineTo(center + d * 0.5);
    addArrowHead(shape.heads, center + d, d);
    addArrowHead(shape.heads, center - d, -d);
    return shape;
}

// A flat arc through the middle of the cursor, bulging towards the handle's
// side (angle in degrees, 0 to the right, 90 downwards), with a head at both
// ends: the path a corner takes when the item turns.
ArrowShape rotateArrow(double towards)
{
    const double r = towards * std::numbers::pi / 180.0;
    const QPointF outwards(std::cos(r), std::sin(r));
    const double radius = 6.5;
    // The circle lies on the far side, so its arc passes just outside the hot
    // spot.
    const QPointF center = QPointF(8, 8) - outwards * (radius - 2.0);
    const double sweep = 140.0;
    const auto at = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        return center + QPointF(std::cos(a), std::sin(a)) * radius;
    };
    const auto tangent = [](double degrees, double sign) {
        const double a = degrees * std::numbers::pi / 180.0;
        return QPointF(-std::sin(a), std::cos(a)) * sign;
    };
    const double start = towards - sweep / 2.0;
    const double end = towards + sweep / 2.0;
    ArrowShape shape;
    const int steps = 12;
    const double inset = 22.0; // the heads cover the arc's ends
    shape.line.moveTo(at(start + inset));
    for (int i = 1; i <= steps; ++i)
        shape.line.lineTo(at(start + inset + (sweep - 2.0 * inset) * i / steps));
    addArrowHead(shape.heads, at(end), tangent(end, 1.0));
    addArrowHead(shape.heads, at(start), tangent(start, -1.0));
    return shape;
}

QImage drawCursor(const ArrowShape &shape)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // White outline first, then the black shape, so the cursor reads on any
    // background.
    const struct {
        QColor color;
        double width;
    } passes[] = {{Qt::white, 3.2}, {Qt::black, 1.3}};
    for (const auto &pass : passes) {
        painter.setPen(QPen(pass.color, pass.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape.line);
        painter.setBrush(pass.color);
        painter.drawPath(shape.heads);
    }
    return image;
}

QCursor makeCursor(const char *name)
{
    return QCursor(QPixmap::fromImage(CursorAdditions::cursorImageNamed(QString::fromLatin1(name))), kHotSpot.x(),
                   kHotSpot.y());
}

} // namespace

QImage CursorAdditions::cursorImageNamed(const QString &name)
{
    struct Shape {
        const char *name;
        bool rotate;
        double angle; // rotate: the handle's side; resize: the arrow's direction
    };
    static const Shape shapes[] = {
        {"CursorResizeDiagonalDown", false, 45.0}, // top left to bottom right
        {"CursorResizeDiagonalUp", false, -45.0},  // bottom left to top right
        {"CursorResizeHeight", false, 90.0},
        {"CursorResizeWidth", false, 0.0},
        {"CursorRotateTopLeft", true, 225.0},
        {"CursorRotateTopMiddle", true, 270.0},
        {"CursorRotateTopRight", true, 315.0},
        {"CursorRotateMiddleLeft", true, 180.0},
        {"CursorRotateMiddleRight", true, 0.0},
        {"CursorRotateBottomLeft", true, 135.0},
        {"CursorRotateBottomMiddle", true, 90.0},
        {"CursorRotateBottomRight", true, 45.0},
    };
    for (const Shape &shape : shapes) {
        if (name != QLatin1String(shape.name))
            continue;
        if (shape.rotate)
            return drawCursor(rotateArrow(shape.angle));
        const double r = shape.angle * std::numbers::pi / 180.0;
        return drawCursor(resizeArrow(QPointF(std::cos(r), std::sin(r))));
    }
    return QImage();
}

// Each cursor is made once, on first use, and shared from then on.
#define CURSOR_FUNCTION(function, imageName)                                                                           \
    const QCursor &CursorAdditions::function()                                                                         \
    {                                                                                                                  \
        static const QCursor cursor = makeCursor(imageName);                                                           \
        return cursor;                                                                                                 \
    }

CURSOR_FUNCTION(myResizeDiagonalDown, "CursorResizeDiagonalDown")
CURSOR_FUNCTION(myResizeDiagonalUp, "CursorResizeDiagonalUp")
CURSOR_FUNCTION(myResizeHeight, "CursorResizeHeight")
CURSOR_FUNCTION(myResizeWidth, "CursorResizeWidth")
CURSOR_FUNCTION(myRotateTopLeft, "CursorRotateTopLeft")
CURSOR_FUNCTION(myRotateTopMiddle, "CursorRotateTopMiddle")
CURSOR_FUNCTION(myRotateTopRight, "CursorRotateTopRight")
CURSOR_FUNCTION(myRotateMiddleLeft, "CursorRotateMiddleLeft")
CURSOR_FUNCTION(myRotateMiddleRight, "CursorRotateMiddleRight")
CURSOR_FUNCTION(myRotateBottomLeft, "CursorRotateBottomLeft")
CURSOR_FUNCTION(myRotateBottomMiddle, "CursorRotateBottomMiddle")
CURSOR_FUNCTION(myRotateBottomRight, "CursorRotateBottomRight")

#undef CURSOR_FUNCTION
