/*
 * Maps an output picture into a view: m_orthoRect is the part of the output plane the view shows,
 * and the zoom is view pixels per output unit. Changing either size fits the picture, centres it
 * and rewrites the projection matrix; zooming and scrolling then move or resize the rectangle.
 * Point conversion and scissor rectangles are computed from the same rectangle and zoom, so these
 * must change together. m_sharedLock covers the name and the background colour, while the geometry
 * is read and written here without it.
 */
#include "KVRIOLib/render/KVRGraphicContext.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/MatrixUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// A missing key or a value of another type gives 0 x 0, without any attempt at conversion.
QSizeF sizeValue(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    if (value.typeId() == QMetaType::QSizeF || value.typeId() == QMetaType::QSize)
        return value.toSizeF();
    return QSizeF(0, 0);
}

QRectF rectValue(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    if (value.typeId() == QMetaType::QRectF || value.typeId() == QMetaType::QRect)
        return value.toRectF();
    return QRectF(0, 0, 0, 0);
}

bool boolValue(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : false;
}

// Only these four number types count. Anything else gives 0, which setZoomValue refuses, so the
// zoom is then left as it was.
float floatValue(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    switch (value.typeId()) {
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toFloat();
    default:
        return 0.0f;
    }
}

bool hasNoArea(QSizeF size)
{
    // Negated comparisons make a NaN side count as no area too.
    return !(size.width() > 0) || !(size.height() > 0);
}

} // namespace

KVRGraphicContext::KVRGraphicContext()
    : m_name(QStringLiteral("Untitled Graphic Context"))
{
    // The pointer must be aimed at the context's own storage before the identity is written
    // through it.
    m_projectionMatrix = m_ownProjectionMatrix.data();
    matrix4LoadIdentity(m_projectionMatrix);
    setHighlight(false);
}

QString KVRGraphicContext::description() const
{
    return QStringLiteral("<KVRGraphicContext: 0x%1> %2")
        .arg(quintptr(this), 0, 16)
        .arg(name());
}

QString KVRGraphicContext::name() const
{
    std::lock_guard guard(m_sharedLock);
    return m_name;
}

void KVRGraphicContext::setName(const QString &name)
{
    std::lock_guard guard(m_sharedLock);
    m_name = name;
}

// An equal size returns early and so preserves the user's zoom and scroll; a new one discards
// both. Fitting comes before centring because the zoom decides the rectangle's size, from which
// the centred origin follows.
void KVRGraphicContext::setOutputSize(QSizeF size)
{
    if (size == m_outputSize)
        return;
    m_outputSize = size;
    sizeToFit();
    centerHorizontally();
    centerVertically();
}

void KVRGraphicContext::setViewSize(QSizeF size)
{
    if (size == m_viewSize)
        return;
    m_viewSize = size;
    sizeToFit();
    centerHorizontally();
    centerVertically();
}

// Changes the rectangle only. The projection stays as it was until updateProjectionMatrix runs,
// which is why the scroll and centre methods call it right after.
void KVRGraphicContext::setOrthoRect(const QRectF &rect)
{
    m_orthoRect = GeometryUtil::roundedCGRectFromCGRect(rect);
}

// Stretches the output to the view with a separate zoom per axis and takes the rectangle
// unrounded. A view of 1280 x 720 over an output of 1024 x 768 gives 1.25 across and 0.9375 down.
// Both output sides are divisors, so they must not be zero.
void KVRGraphicContext::setOrthoRectFor169(const QRectF &rect)
{
    m_orthoRect = rect;
    m_horizontalZoomValue = float(m_viewSize.width() / m_outputSize.width());
    m_verticalZoomValue = float(m_viewSize.height() / m_outputSize.height());
    m_zoomValue = 1.0f;
    updateProjectionMatrix();
}

// A matrix passed in is borrowed: later updates write into it, so it must outlive its use here.
// Null returns to the context's own storage. Nothing is recalculated, so the new target keeps its
// content until the next update.
void KVRGraphicContext::setProjectionMatrix(float *matrix)
{
    m_projectionMatrix = matrix ? matrix : m_ownProjectionMatrix.data();
}

void KVRGraphicContext::updateProjectionMatrix()
{
    // A flat rectangle would divide by zero: keep the last projection.
    if (!(m_orthoRect.width() != 0) || !(m_orthoRect.height() != 0))
        return;
    // Ordering the edges lets a rectangle with a negative width or height give the same projection
    // as its normalized form.
    const float left = float(std::min(m_orthoRect.left(), m_orthoRect.right()));
    const float right = float(std::max(m_orthoRect.left(), m_orthoRect.right()));
    const float minY = float(std::min(m_orthoRect.top(), m_orthoRect.bottom()));
    const float maxY = float(std::max(m_orthoRect.top(), m_orthoRect.bottom()));
    // Despite its name, the flag exchanges the two y limits; the x limits stay in order.
    if (m_flipHorizontal)
        matrix4Ortho(m_projectionMatrix, left, right, maxY, minY, -1.0f, 1.0f);
    else
        matrix4Ortho(m_projectionMatrix, left, right, minY, maxY, -1.0f, 1.0f);
}

// Resizes the rectangle around its centre. With a view of 960 x 540 and a rectangle at (0, 0) of
// the same size, zoom 0.5 gives 1920 x 1080 with insets of -480 and -270, so the origin moves to
// (-480, -270) and the centre stays at (480, 270).
void KVRGraphicContext::setZoomValue(float zoom)
{
    // The negated test also refuses NaN, before the zoom is used as a divisor.
    if (!(zoom > 0.0f) || !std::isfinite(zoom)) {
        KVRConsole::logf("KVRGraphicContext: zoom %f refused, the zoom stays %f", double(zoom),
                         double(m_zoomValue));
        return;
    }
    const double width = m_viewSize.width() / double(zoom);
    const double height = m_viewSize.height() / double(zoom);
    const double insetX = (m_orthoRect.width() - width) / 2.0;
    const double insetY = (m_orthoRect.height() - height) / 2.0;
    setOrthoRect(QRectF(m_orthoRect.x() + insetX, m_orthoRect.y() + insetY, width, height));
    m_zoomValue = zoom;
    // Both axes take the same zoom again, which ends any stretch left by setOrthoRectFor169.
    m_verticalZoomValue = zoom;
    m_horizontalZoomValue = zoom;
    updateProjectionMatrix();
}

// The value is the rectangle's new left edge in output units, not a fraction, and it is not
// limited to the output.
void KVRGraphicContext::setHorizontalScrollValue(float value)
{
    setOrthoRect(QRectF(double(value), m_orthoRect.y(), m_orthoRect.width(), m_orthoRect.height()));
    updateProjectionMatrix();
}

void KVRGraphicContext::setVerticalScrollValue(float value)
{
    setOrthoRect(QRectF(m_orthoRect.x(), double(value), m_orthoRect.width(), m_orthoRect.height()));
    updateProjectionMatrix();
}

void KVRGraphicContext::centerHorizontally()
{
    // A rectangle wider than the output gets a negative origin, which leaves equal margins: (1920
    // - 2000) / 2 = -40.
    const double x = (m_outputSize.width() - m_orthoRect.width()) / 2.0;
    setOrthoRect(QRectF(x, m_orthoRect.y(), m_orthoRect.width(), m_orthoRect.height()));
    updateProjectionMatrix();
}

void KVRGraphicContext::centerVertically()
{
    const double y = (m_outputSize.height() - m_orthoRect.height()) / 2.0;
    setOrthoRect(QRectF(m_orthoRect.x(), y, m_orthoRect.width(), m_orthoRect.height()));
    updateProjectionMatrix();
}

void KVRGraphicContext::sizeToFit()
{
    // Without area on either side there is nothing to fit (the zoom would
    // be 0 or infinite).
    if (hasNoArea(m_viewSize) || hasNoArea(m_outputSize))
        return;
    const double horizontal = double(float(m_viewSize.width() / m_outputSize.width())) - m_insetRectDeltaXY;
    const double vertical = double(float(m_viewSize.height() / m_outputSize.height())) - m_insetRectDeltaXY;
    // The smaller ratio lets the whole output fit. For a view of 960 x 600, an output of 1920 x
    // 1080 and no inset, the ratios are 0.5 and about 0.556, so the zoom is 0.5. An inset as large
    // as the ratio leaves nothing positive, and setZoomValue then keeps the old zoom.
    setZoomValue(float(std::min(horizontal, vertical)));
}

// From view to output coordinates: with zoom 0.5 and origin (-480, -270), view point (480, 270)
// becomes (480, 270), the centre of the example at setZoomValue.
QPointF KVRGraphicContext::convertPoint(QPointF point) const
{
    return QPointF(point.x() / double(m_horizontalZoomValue) + m_orthoRect.x(),
                   point.y() / double(m_verticalZoomValue) + m_orthoRect.y());
}

// The whole output in view coordinates. In the 960 x 600 example at sizeToFit the centred origin
// is (0, -60), which gives (0, 30, 960, 540): the picture with a 30-pixel bar above and below.
QRectF KVRGraphicContext::scissorRect() const
{
    const double zoom = m_zoomValue;
    return QRectF(-m_orthoRect.x() * zoom, -m_orthoRect.y() * zoom, m_outputSize.width() * zoom,
                  m_outputSize.height() * zoom);
}

QRectF KVRGraphicContext::scissorRectFromNaturalBox(const QRectF &box) const
{
    const double minX = std::min(box.left(), box.right());
    const double minY = std::min(box.top(), box.bottom());
    if (m_flipHorizontal) {
        const double horizontalZoom = m_horizontalZoomValue;
        // The y axis is mirrored within the output: for a height of 1080, a box at y 100 and 200
        // high starts at 1080 - 100 - 200 = 780.
        return QRectF(box.x() / horizontalZoom, m_outputSize.height() - minY - box.height(),
                      box.width() / horizontalZoom, box.height());
    }
    const double zoom = m_zoomValue;
    // Shifts by the origin, then scales. With zoom 0.5 and origin (0, -60), the box (100, 40, 200,
    // 100) becomes (50, 50, 100, 50).
    return QRectF((minX - m_orthoRect.x()) * zoom, (minY - m_orthoRect.y()) * zoom, box.width() * zoom,
                  box.height() * zoom);
}

Color KVRGraphicContext::backgroundColor() const
{
    std::lock_guard guard(m_sharedLock);
    return m_backgroundColor;
}

void KVRGraphicContext::setBackgroundColor(const Color &color)
{
    std::lock_guard guard(m_sharedLock);
    m_backgroundColor = color;
}

// Switches between two greys, 51/255 when highlighted and 43/255 otherwise, and overwrites any
// colour set before.
void KVRGraphicContext::setHighlight(bool highlight)
{
    setBackgroundColor(Color::calibratedWhite(highlight ? 0.2 : 43.0 / 255.0, 1.0));
}

QVariantMap KVRGraphicContext::currentStateDict() const
{
    return {
        {kOutputSizeKey, m_outputSize},
        {kViewSizeKey, m_viewSize},
        {kOrthoRectKey, m_orthoRect},
        {kHorizontalFlipKey, m_flipHorizontal},
        {kZoomValueKey, m_zoomValue},
    };
}

// The order matters: each new size refits and centres, overwriting rectangle and zoom, so the
// saved rectangle comes after the sizes. The zoom then resizes that rectangle around its centre,
// which changes nothing when its size already equals the view size divided by the zoom.
void KVRGraphicContext::applySettingsFromDict(const QVariantMap &dictionary)
{
    setOutputSize(sizeValue(dictionary, kOutputSizeKey));
    setViewSize(sizeValue(dictionary, kViewSizeKey));
    setOrthoRect(rectValue(dictionary, kOrthoRectKey));
    setFlipHorizontal(boolValue(dictionary, kHorizontalFlipKey));
    setZoomValue(floatValue(dictionary, kZoomValueKey));
    // Needed when the zoom is missing or refused, since setZoomValue then returns before it
    // updates the projection for the new rectangle.
    updateProjectionMatrix();
}
