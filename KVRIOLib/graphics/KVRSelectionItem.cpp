/*
 * Draws a selection as an outline, a fill over it and, on request, eight small square trackers
 * around the frame. The base item draws the first two from its own vertices, with this class
 * switching colour and draw settings between the passes; the trackers use a separate buffer and
 * vertex array and one instanced draw call for each of their two passes. glInitialize must have
 * created these objects before trackers can appear, and cleanInstancedArray hands them to the
 * context for deletion. The item lock covers drawing and the GL names, while a second lock covers
 * the two colours.
 */
#include "KVRIOLib/graphics/KVRSelectionItem.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/MatrixUtil.h"

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <utility>

namespace {

// Byte layout of the tracker buffer.
constexpr GLsizeiptr kCornersOffset = 0;   // 4 x (x, y, z)
// Four corners of three 4-byte floats take 48 bytes and the colour 16 more, so the centres start
// at 64; eight pairs of floats fill the buffer up to 128.
constexpr GLsizeiptr kColorOffset = 48;    // r, g, b, a
constexpr GLsizeiptr kCentresOffset = 64;  // 8 x (x, y)
constexpr GLsizeiptr kTrackerBufferSize = 128;
constexpr GLsizei kTrackerCount = 8;

// Callers must test the result for null. A missing or unheld context stops a build with Qt's
// asserts enabled; otherwise it is logged and the caller gives up its GL work.
QOpenGLFunctions_3_3_Core *heldFunctions(const std::shared_ptr<KVROpenGLContext> &context, const char *where)
{
    if (context && context->functions() && context->isLockedByCurrentThread())
        return context->functions();
    Q_ASSERT_X(false, where, "the item's GL context is not held by this thread");
    KVRConsole::logf("%s: the item's GL context is not held by this thread", where);
    return nullptr;
}

std::array<float, 4> rgbaOf(const Color &color)
{
    const Color rgba = color.rgbaColor();
    return {float(rgba.component(0)), float(rgba.component(1)), float(rgba.component(2)),
            float(rgba.alphaComponent())};
}

} // namespace

KVRSelectionItem::~KVRSelectionItem()
{
    // Runs before the base's destructor, so the context is still reachable through the base item.
    cleanInstancedArray();
}

void KVRSelectionItem::init()
{
    KVRCGItem::init();
    m_sFactorRGB.store(GL_SRC_ALPHA);
    // Alpha takes the source in full while the colours are weighted by source alpha. A
    // half-transparent fill over an opaque target gives alpha 0.5 + 1 x 0.5 = 1, so the target
    // stays opaque; a source factor of GL_SRC_ALPHA would give 0.75.
    m_sFactorAlpha.store(GL_ONE);
    m_dFactorRGB.store(GL_ONE_MINUS_SRC_ALPHA);
    m_dFactorAlpha.store(GL_ONE_MINUS_SRC_ALPHA);
    {
        // Released before the item lock is taken below. render takes the colours lock while
        // holding the item lock, so nesting them the other way round here could deadlock.
        std::lock_guard lock(m_colorsLock);
        m_fillColor = defaultSelectionFillColor();
        m_strokeColor = defaultSelectionStrokeColor();
    }
    std::lock_guard lock(m_itemPropertyLock);
    m_instancedBuffer = 0;
    m_instancedVertexArray = 0;
    m_renderTrackers.store(false);
}

// --- Properties ----------------------------------------------------------------------------

void KVRSelectionItem::setRenderTracker(bool render)
{
    setAtomicAndNotify(QStringLiteral("renderTracker"), m_renderTrackers, render);
}

Color KVRSelectionItem::strokeColor() const
{
    std::lock_guard lock(m_colorsLock);
    return m_strokeColor;
}

void KVRSelectionItem::setStrokeColor(const Color &color)
{
    // Both notices are sent outside the lock, so an observer that reads the colour back can take
    // it.
    willChange(kStrokeColorKey);
    {
        std::lock_guard lock(m_colorsLock);
        m_strokeColor = color;
    }
    didChange(kStrokeColorKey);
}

Color KVRSelectionItem::fillColor() const
{
    std::lock_guard lock(m_colorsLock);
    return m_fillColor;
}

void KVRSelectionItem::setFillColor(const Color &color)
{
    willChange(kFillColorKey);
    {
        std::lock_guard lock(m_colorsLock);
        m_fillColor = color;
    }
    didChange(kFillColorKey);
}

QStringList KVRSelectionItem::keyPathsAffectingKey(const QString &key) const
{
    // The fill is a colour of its own here, not the vertex colour that
    // render switches every pass.
    if (key == kFillColorKey)
        return {};
    return KVRCGItem::keyPathsAffectingKey(key);
}

GLuint KVRSelectionItem::instancedBuffer() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_instancedBuffer;
}

GLuint KVRSelectionItem::instancedVertexArray() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_instancedVertexArray;
}

void KVRSelectionItem::useVertexColor(const Color &color)
{
    std::lock_guard lock(m_itemPropertyLock);
    // Converted first because m_color is kept in RGBA form; comparing an unconverted colour could
    // report a change where there is none.
    const Color rgba = color.rgbaColor();
    if (rgba == m_color)
        return;
    m_color = rgba;
    m_pending.color = true;
}

// --- Drawing ---------------------------------------------------------------------------------

void KVRSelectionItem::render(KVRGraphicContext &context)
{
    // Held across all passes and taken again by useVertexColor and renderTrackers on the same
    // thread, so this lock has to be recursive.
    std::lock_guard lock(m_itemPropertyLock);
    // A frame with zero or negative width or height draws nothing, trackers included.
    if (frame().isEmpty())
        return;

    // The outline first, then the translucent fill over it. The draw
    // settings are stored without change notices: they switch every pass.
    m_shaderID.store(KVRShaderColor);
    m_polygonMode.store(GL_LINE);
    m_primitiveType.store(GL_LINE_LOOP);
    useVertexColor(strokeColor());
    KVRCGItem::render(context);

    m_polygonMode.store(GL_FILL);
    m_primitiveType.store(GL_TRIANGLE_FAN);
    useVertexColor(fillColor());
    KVRCGItem::render(context);

    // Drawn last so that the trackers lie over the outline and the fill. They also rely on the
    // triangle fan set for the fill pass.
    if (renderTracker())
        renderTrackers(context);
}

void KVRSelectionItem::renderTrackers(KVRGraphicContext &context)
{
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "renderTrackers");
    // Both names stay 0 until glInitialize has created the objects, and return to 0 after
    // cleanInstancedArray.
    if (!gl || !m_instancedVertexArray || !m_instancedBuffer)
        return;
    gl->glBindVertexArray(m_instancedVertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_instancedBuffer);

    const QRectF rect = frame();
    // Half the side of a tracker, divided by the zoom so that it shrinks in item units as the view
    // is enlarged: 4.5 at zoom 1, 2.25 at zoom 2.
    const float a = 4.5f / context.zoomValue();
    const std::array<float, 12> corners = {-a, -a, 0.0f, a, -a, 0.0f, a, a, 0.0f, -a, a, 0.0f};
    const std::array<float, 4> white = {1.0f, 1.0f, 1.0f, 1.0f};
    const double halfWidth = rect.width() / 2.0;
    const double halfHeight = rect.height() / 2.0;
    const float w = float(halfWidth);
    const float h = float(halfHeight);
    // Around the anchor: up the left side, along the top, down the right,
    // and back along the bottom.
    const std::array<float, 16> centres = {-w, -h, -w, 0.0f, -w, h, 0.0f, h, w, h, w, 0.0f, w, -h, 0.0f, -h};
    gl->glBufferSubData(GL_ARRAY_BUFFER, kCornersOffset, sizeof(corners), corners.data());
    gl->glBufferSubData(GL_ARRAY_BUFFER, kColorOffset, sizeof(white), white.data());
    gl->glBufferSubData(GL_ARRAY_BUFFER, kCentresOffset, sizeof(centres), centres.data());

    // The trackers follow the anchor point only: one size and no turn
    // whatever the item's rotation and scaling.
    const QPointF anchor = anchorPoint();
    std::array<float, 16> modelView{};
    matrix4LoadIdentity(modelView.data());
    matrix4Translate(modelView.data(), float(anchor.x()), float(anchor.y()), translationZ());
    std::array<float, 16> mvp{};
    // Projection times model-view: a vertex is moved to the anchor first and projected afterwards.
    matrix4Multiply(mvp.data(), context.projectionMatrix(), modelView.data());
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderInstanced, mvp.data());

    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glBlendFuncSeparate(sFactorRGB(), dFactorRGB(), sFactorAlpha(), dFactorAlpha());
    // Fills the squares in white: four corners each, repeated for the eight centres. The primitive
    // type is the one left by render.
    gl->glDrawArraysInstanced(primitiveType(), 0, 4, kTrackerCount);

    const std::array<float, 4> stroke = rgbaOf(strokeColor());
    // Only the colour bytes are replaced; corners and centres are reused for the outline pass. GL
    // keeps command order, so the white fill already issued is unaffected.
    gl->glBufferSubData(GL_ARRAY_BUFFER, kColorOffset, sizeof(stroke), stroke.data());
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    gl->glDrawArraysInstanced(GL_LINE_LOOP, 0, 4, kTrackerCount);

    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glBindVertexArray(0);
}

// --- GL objects ------------------------------------------------------------------------------

void KVRSelectionItem::glInitialize()
{
    std::lock_guard lock(m_itemPropertyLock);
    // Makes repeated calls harmless; without it a second call would overwrite the names and lose
    // the first pair of objects.
    if (isGLInitialized())
        return;
    KVRCGItem::glInitialize();
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "glInitialize");
    // The base may have failed to initialise, in which case no tracker objects are created.
    if (!gl || !isGLInitialized())
        return;

    gl->glGenVertexArrays(1, &m_instancedVertexArray);
    gl->glBindVertexArray(m_instancedVertexArray);
    gl->glGenBuffers(1, &m_instancedBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_instancedBuffer);
    // Reserves the storage only; renderTrackers writes all three parts before each drawing.
    gl->glBufferData(GL_ARRAY_BUFFER, kTrackerBufferSize, nullptr, GL_DYNAMIC_DRAW);
    // Each pointer call records the buffer bound at that moment in the bound vertex array, so both
    // must be bound before this point. The last argument is a byte offset into the buffer, not a
    // memory address.
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(kCornersOffset));
    gl->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(kColorOffset));
    gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(kCentresOffset));
    gl->glEnableVertexAttribArray(0);
    gl->glEnableVertexAttribArray(1);
    gl->glEnableVertexAttribArray(2);
    // The colour advances once per eight instances, so all trackers share it, while the centre
    // advances with every instance. Attribute 0 keeps the default divisor 0 and advances per
    // vertex.
    gl->glVertexAttribDivisor(1, kTrackerCount);
    gl->glVertexAttribDivisor(2, 1);
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    setIsReadyForPlayback(true);
}

void KVRSelectionItem::cleanInstancedArray()
{
    GLuint buffer = 0;
    GLuint vertexArray = 0;
    {
        std::lock_guard lock(m_itemPropertyLock);
        // Reading and zeroing under one lock hands each name over once; a second call, such as the
        // destructor's after an explicit cleanup, finds zeros and returns.
        buffer = std::exchange(m_instancedBuffer, 0);
        vertexArray = std::exchange(m_instancedVertexArray, 0);
    }
    if (!buffer && !vertexArray)
        return;
    // Deleted by the rendering thread at the context's next cleanup.
    if (const std::shared_ptr<KVROpenGLContext> context = openGLContext())
        context->addVBOToDelete(buffer, vertexArray);
}
