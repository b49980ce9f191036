#include "KVRIOLib/graphics/KVRRectangleGL.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"

#include <cmath>

namespace {

// Far below a pixel, far above the error of a float coordinate of an output
// frame (about 0.0005 at 8192).
constexpr double kGridTolerance = 1.0 / 256.0;

// A coordinate on the half-pixel grid stays; any other is raised to the
// next whole number plus one half.
double halfPixelCoordinate(double value)
{
    const double half = std::floor(value) + 0.5;
    if (std::fabs(value - half) <= kGridTolerance)
        return half;
    return std::ceil(value) + 0.5;
}

// A whole size stays; any other is raised to the next whole number.
double wholeLength(double value)
{
    const double nearest = std::round(value);
    if (std::fabs(value - nearest) <= kGridTolerance)
        return nearest;
    return std::ceil(value);
}

} // namespace

std::shared_ptr<KVRRectangleGL> KVRRectangleGL::createWithFrameColorsLineWidth(const QRectF &frame,
                                                                               const Color &color, float)
{
    auto item = std::make_shared<KVRRectangleGL>(ConstructionKey{});
    item->initWithFrameColor(frame, color);
    item->setPrimitiveType(GL_LINE_LOOP);
    item->setPolygonMode(GL_LINE);
    item->setShaderID(KVRShaderColor);
    item->setIsReadyForPlayback(true);
    item->setSFactorRGB(GL_SRC_ALPHA);
    item->setSFactorAlpha(GL_SRC_ALPHA);
    item->setDFactorRGB(GL_ONE_MINUS_SRC_ALPHA);
    item->setDFactorAlpha(GL_ONE_MINUS_SRC_ALPHA);
    return item;
}

QRectF KVRRectangleGL::validRectWithRect(const QRectF &rect) const
{
    return QRectF(halfPixelCoordinate(rect.x()), halfPixelCoordinate(rect.y()), wholeLength(rect.width()),
                  wholeLength(rect.height()));
}
