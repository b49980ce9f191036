/*
 * Draws the clock by sending one quad through the shader four times, each pass with its own
 * quadrant of the texture and its own matrix. The render method needs the GL context already held
 * by its thread and takes the item property lock itself. It asks handAngles for the angles, which
 * reads the clock and renews the cached local time and its UTC stamp together once they are stale.
 * The stamp serves only to measure elapsed time, so the time zone does not matter to it.
 */
#include "KVRIOLib/graphics/KVRAnalogClockItem.h"

#include "KVRIOLib/graphics/KVRClockComponent.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/MatrixUtil.h"
#include "platform/Clock.h"

#include <QOpenGLFunctions_3_3_Core>

#include <cmath>

namespace {

// Seconds since 2001-01-01 UTC.
double stampOf(const QDateTime &date)
{
    // Dividing as a double keeps the milliseconds, which handAngles needs to move the second hand
    // between refreshes.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - KVRClockComponent::kReferenceDateOffset;
}

} // namespace

const std::array<KVRAnalogClockItem::DrawingTexCoords, 4> &KVRAnalogClockItem::drawingTexCoords()
{
    // Built once, on first use, and indexed like the matrices in render: entry 0 pairs with the
    // unturned matrix, entries 1 to 3 with the hands.
    static const std::array<DrawingTexCoords, 4> coordinates{{
        {{{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.5f}}}, // dial
        {{{0.5f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.5f}, {0.5f, 0.5f}}}, // hour hand
        {{{0.5f, 0.5f}, {1.0f, 0.5f}, {1.0f, 1.0f}, {0.5f, 1.0f}}}, // minute hand
        {{{0.0f, 0.5f}, {0.5f, 0.5f}, {0.5f, 1.0f}, {0.0f, 1.0f}}}, // second hand
    }};
    return coordinates;
}

void KVRAnalogClockItem::setFrame(const QRectF &rect)
{
    setFrameAnchorPoint(rect, rect.center());
}

void KVRAnalogClockItem::updateDateComponents()
{
    takeDateComponents(platform::Clock::now());
}

void KVRAnalogClockItem::takeDateComponents(const QDateTime &now)
{
    const QTime time = now.toLocalTime().time();
    m_dateComponents = DateComponents{time.hour(), time.minute(), time.second()};
}

KVRAnalogClockItem::HandAngles KVRAnalogClockItem::handAnglesFor(const DateComponents &components, double elapsed)
{
    const double h = components.hour;
    const double m = components.minute;
    const double s = components.second;
    // At 15:30:15 with 0.5 seconds elapsed this gives -465, -181.5 and -93 degrees. Hours past
    // twelve need no reduction, since -465 is one full turn beyond -105.
    return HandAngles{(h + m / 60.0) * -30.0, -((m + s / 60.0) * 6.0), -((s + elapsed) * 6.0)};
}

KVRAnalogClockItem::HandAngles KVRAnalogClockItem::handAngles()
{
    const QDateTime now = platform::Clock::now();
    const double stamp = stampOf(now);
    double elapsed = stamp - m_timeStamp;
    // Either direction: a clock set back must not freeze the hands until it
    // has caught up with the old stamp.
    if (std::fabs(elapsed) >= 1.0 || !m_dateComponents) {
        // Components, stamp and elapsed change together; a new stamp with old components would
        // make the second hand jump back.
        takeDateComponents(now);
        m_timeStamp = stamp;
        elapsed = 0.0;
    }
    return handAnglesFor(*m_dateComponents, elapsed);
}

void KVRAnalogClockItem::render(KVRGraphicContext &context)
{
    std::lock_guard lock(itemPropertyLock());
    const std::shared_ptr<KVROpenGLContext> glContext = openGLContext();
    QOpenGLFunctions_3_3_Core *gl =
        glContext && glContext->isLockedByCurrentThread() ? glContext->functions() : nullptr;
    // Leaves before beforeRender, so that call and afterRender stay paired. The assertion vanishes
    // in release builds, where the log line and return still apply.
    if (!gl) {
        Q_ASSERT_X(false, "KVRAnalogClockItem::render", "the item's GL context is not held by this thread");
        KVRConsole::log(QStringLiteral("render: the item's GL context is not held by this thread"));
        return;
    }
    beforeRender(context);
    if (shouldRender() && shouldRenderAtTime(readyForTime())) {
        // A single clock reading serves all three hands, so they agree within the frame.
        const HandAngles angles = handAngles();
        float model[16];
        matrix4LoadIdentity(model);
        matrix4Translate(model, translationX(), translationY(), translationZ());

        float mvp[4][16];
        matrix4Multiply(mvp[0], context.projectionMatrix(), model);
        const double turns[3] = {angles.hour, angles.minute, angles.second};
        for (int hand = 0; hand < 3; ++hand) {
            float turned[16];
            // Each hand starts from a fresh copy of the translation; turning one shared matrix
            // would add the hour angle to the minute hand.
            matrix4Copy(turned, model);
            matrix4Rotate(turned, float(turns[hand]), 0.0f, 0.0f, 1.0f);
            matrix4Multiply(mvp[hand + 1], context.projectionMatrix(), turned);
        }

        const auto &coordinates = drawingTexCoords();
        // The order sets the layering: the dial is drawn first and the second hand last, blended
        // over the rest.
        for (int drawing = 0; drawing < 4; ++drawing) {
            updateTexCoords(coordinates[drawing]);
            setupShader(context, mvp[drawing]);
            gl->glBlendFuncSeparate(sFactorRGB(), dFactorRGB(), sFactorAlpha(), dFactorAlpha());
            gl->glBlendEquation(blendFunc());
            gl->glDrawArrays(primitiveType(), 0, GLsizei(verticeCount()));
        }
    }
    afterRender(context);
}

platform::XmlElement KVRAnalogClockItem::XMLElement() const
{
    platform::XmlElement element = KVRCGImageItem::XMLElement();
    element.setName(kElementName);
    return element;
}

QImage KVRAnalogClockItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("ClockItemOffState"));
}

QImage KVRAnalogClockItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("ClockItemOnState"));
}
