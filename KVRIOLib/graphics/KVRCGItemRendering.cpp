// KVRCGItem: the per-frame path. Preparation for a time (texture pipeline,
// animations), the draw call with the GL state around it, the model-view
// matrix, the buffer rewrites, the selection frame, filters and GPU timers.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/render/KVRCGDrawableObject.h"
#include "KVRIOLib/graphics/KVRDrawingsInFlight.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGLTimeStamp.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/MatrixUtil.h"
#include "platform/Dispatch.h"

#include <QOpenGLFunctions_3_3_Core>

#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// The names under which prepareForTime looks up the item's animations; one stored under another
// name has no effect there.
const QString kOpacityKey = QStringLiteral("opacity");
const QString kPositionKey = QStringLiteral("position");
const QString kRotationZKey = QStringLiteral("rotationZ");
const QString kColorAnimationKey = QStringLiteral("color");
const QString kScissorBoxKey = QStringLiteral("scissorBox");

// The shaders that sample the item's texture.
bool samplesTexture(KVRShaderID shader)
{
    // A shader that samples but is missing from this list would draw with whatever texture happens
    // to be bound, since setupTexture returns early for it and does not hold the item back while
    // its texture is missing.
    return shader == KVRShaderYuv2rgb3D || shader == KVRShaderTexture || shader == KVRShaderTextureArray
           || shader == KVRShaderDeinterlace2rgbBlend3D;
}

// The GL functions of the item's context when the calling thread holds it;
// else a console note (a caller off the rendering thread is a bug).
QOpenGLFunctions_3_3_Core *heldFunctions(const std::shared_ptr<KVROpenGLContext> &context, const char *where)
{
    // Callers take a null result as the order to leave GL alone. The assertion stops builds that
    // have assertions on; elsewhere the log line is the only sign.
    if (context && context->functions() && context->isLockedByCurrentThread())
        return context->functions();
    Q_ASSERT_X(false, where, "the item's GL context is not held by this thread");
    KVRConsole::logf("%s: the item's GL context is not held by this thread", where);
    return nullptr;
}

// glScissor takes whole pixels (truncated toward zero) and refuses a
// negative size, which a rectangle of "no box" gives: that one is not sent.
void applyScissor(QOpenGLFunctions_3_3_Core *gl, const QRectF &rect)
{
    // A width of 99.9 is sent as 99. A size of 0 is sent too and clips everything away, while
    // skipping a negative one leaves the box set before in force.
    const GLsizei width = GLsizei(std::trunc(rect.width()));
    const GLsizei height = GLsizei(std::trunc(rect.height()));
    if (width < 0 || height < 0)
        return;
    gl->glScissor(GLint(std::trunc(rect.x())), GLint(std::trunc(rect.y())), width, height);
}

} // namespace

// --- Preparation -------------------------------------------------------------------------

void KVRCGItem::glInitialize()
{
    // prepareForTime asks the same question before each frame; this check lets other callers
    // repeat the call without setting up twice.
    if (isGLInitialized())
        return;
    setFrameColorAnchorPoint(frame(), color(), anchorPoint());
}

// Brings the item to its state at one time: first the texture steps, then the animated values. The
// caller has to hold the item's GL context. render relies on the time stored at the end, so this
// has to run before it in each frame.
void KVRCGItem::prepareForTime(double time)
{
    std::lock_guard lock(m_itemPropertyLock);
    if (!heldFunctions(openGLContext(), "prepareForTime"))
        return;
    // A compositor whose own time is negative shows the item as an editor
    // previews it.
    if (time < -0.001)
        time = previewTime();
    if (!isGLInitialized())
        glInitialize();

    // The three steps start a requested drawing in the background, upload one that is ready and
    // put an uploaded one on show. In this order a texture whose data is ready can be uploaded and
    // shown within one call; reversed, each step would cost a further frame.
    performCoreGraphicUpdates();
    performNewTextureUpload();
    updateLastTextureVersion();

    // Animations are never changed once the item holds them: a copy of the
    // dictionary is enough to read them outside its mutex.
    const QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> itemAnimations = animations();
    // Animations count from the item's begin: with a begin time of 10, time 12.5 is read at 2.5.
    // Nothing is clamped, so time 9 asks them for -1.
    const double localTime = time - beginTime();

    // Setters are called only for values that change, so that a still item
    // announces nothing frame after frame.
    if (const auto position = itemAnimations.value(kPositionKey)) {
        const KVRAnimationValue value = position->valueAtTime(localTime);
        // A value of another type is ignored and the item stays where it was. Numbers are narrowed
        // to float before they are compared, because that is what the setters take: 0.1 as a
        // double never equals 0.1f, and the setter would be called every frame.
        if (const auto *point = std::get_if<KVRPosition>(&value)) {
            if (translationX() != float(point->x()))
                setTranslationX(float(point->x()));
            if (translationY() != float(point->y()))
                setTranslationY(float(point->y()));
            if (translationZ() != float(point->z()))
                setTranslationZ(float(point->z()));
        }
    } else {
        // Without a position animation the item is put on its anchor point. The Z translation is
        // left alone, as a point has none.
        const QPointF anchor = anchorPoint();
        if (translationX() != float(anchor.x()))
            setTranslationX(float(anchor.x()));
        if (translationY() != float(anchor.y()))
            setTranslationY(float(anchor.y()));
    }

    // There is no fallback here: without an animation the rotation stays as it was last set.
    if (const auto rotation = itemAnimations.value(kRotationZKey)) {
        const KVRAnimationValue value = rotation->valueAtTime(localTime);
        if (const auto *angle = std::get_if<double>(&value); angle && rotationZ() != float(*angle))
            setRotationZ(float(*angle));
    }

    // An item without an opacity animation follows its parent's, read at this item's own local
    // time. Only the direct parent is asked.
    std::shared_ptr<KVRKeyFrameAnimation> opacityAnimation = itemAnimations.value(kOpacityKey);
    if (!opacityAnimation) {
        if (const std::shared_ptr<KVRCGItem> parent = superItem())
            opacityAnimation = parent->animations().value(kOpacityKey);
    }
    // With no animation on either item the opacity goes to 1, whatever was set before. An
    // animation that gives something other than a number leaves the present opacity.
    float newOpacity = 1.0f;
    if (opacityAnimation) {
        const KVRAnimationValue value = opacityAnimation->valueAtTime(localTime);
        if (const auto *number = std::get_if<double>(&value))
            newOpacity = float(*number);
        else
            newOpacity = opacity();
    }
    if (opacity() != newOpacity)
        setOpacity(newOpacity);

    // Without an animation, or with a value that is not a color, the color stays as it was last
    // set.
    if (const auto colorAnimation = itemAnimations.value(kColorAnimationKey)) {
        const KVRAnimationValue value = colorAnimation->valueAtTime(localTime);
        if (const auto *newColor = std::get_if<Color>(&value); newColor && !(*newColor == m_color))
            setColor(*newColor);
    }

    // Starting from the natural box takes back what an animation left behind once that animation
    // is gone. A value that is not a rectangle keeps the present box.
    QRectF box = m_naturalScissorBox;
    if (const auto boxAnimation = itemAnimations.value(kScissorBoxKey)) {
        const KVRAnimationValue value = boxAnimation->valueAtTime(localTime);
        const auto *rect = std::get_if<KVRRect>(&value);
        box = rect ? rect->rectValue() : m_scissorBox;
    }
    if (!GeometryUtil::isRect(box, m_scissorBox))
        setScissorBox(box);

    // This is the time after the exchange above: asked for -1 with a preview time of 4, it stores
    // 4, and render then finds the item within its preview tolerance.
    m_readyForTime.store(time);
}

// --- Texture pipeline --------------------------------------------------------------------------

std::shared_ptr<KVROpenGLTexture> KVRCGItem::claimTextureUpdate()
{
    const std::shared_ptr<KVROpenGLTexture> target = textureToUpdate();
    // The conditions are tested from left to right, so the state changes only when an update was
    // requested and there is a texture. Test and change are one step: of two callers at the same
    // moment only one gets the texture.
    if (!shouldUpdateTexture() || !target || !target->compareAndSetState(KVRTextureState::Empty,
                                                                         KVRTextureState::PreparingData))
        return nullptr;
    // PreparingData marks the job in flight: no second one starts until the
    // swap has emptied the texture again.
    return target;
}

// Expects a texture already claimed by claimTextureUpdate and has to bring it out of PreparingData
// on every path. A texture left in that state could not be claimed again, and the item would keep
// its old picture.
void KVRCGItem::prepareTextureData(const std::weak_ptr<KVRCGItem> &weakSelf,
                                   const std::shared_ptr<KVROpenGLTexture> &target)
{
    // Counted until the data is ready, so that the application does not go
    // from under the drawing; none starts once it is going.
    const KVRDrawingsInFlight::Drawing drawing = KVRDrawingsInFlight::begin();
    {
        const std::shared_ptr<KVRCGItem> self = weakSelf.lock();
        // With the item gone or no drawing allowed any more, the claim is given back without
        // loading anything.
        if (!self || !drawing) {
            target->setState(KVRTextureState::Empty);
            return;
        }
        // No GL here, and no property lock held across the drawing.
        self->setShouldUpdateTexture(false);
        // Only textures drawn by code take a block and a drawer; others skip this. The request was
        // cleared before these inputs are read, so a change that raises it during the drawing is
        // kept for another round.
        if (auto *drawn = dynamic_cast<KVRCoreGraphicOpenGLTexture *>(target.get())) {
            if (DrawingBlock block = self->drawingBlock())
                drawn->setDrawingBlock(std::move(block));
            drawn->setDrawer(self->drawer());
        }
        // Only a tile size of 0 by 0 stands for no tile and gives the texture the frame's size; 0
        // by 50 would be used as it is.
        const QSizeF tile = self->tileSize();
        target->setSize(tile.width() == 0.0 && tile.height() == 0.0 ? self->frame().size() : tile);
    }
    // The strong reference ended with the block above, so from here on only the texture may be
    // used, not the item.
    platform::Error error;
    if (!target->prepareData(&error) && error)
        KVRConsole::log(QStringLiteral("error: %1").arg(error.description()));
    // A failed job leaves the texture empty; the request was cleared
    // above, so nothing is tried again until the texture is requested.
    if (target->state() == KVRTextureState::PreparingData)
        target->setState(KVRTextureState::Empty);
}

void KVRCGItem::performCoreGraphicUpdates()
{
    const std::shared_ptr<KVROpenGLTexture> target = claimTextureUpdate();
    if (!target)
        return;
    // The job reads the item when it starts and does not hold it while the
    // texture prepares (a file may take long to load): an item let go
    // meanwhile goes at once, and one gone before the job starts loads
    // nothing. Its textures' delegate calls are guarded by the textures.
    const std::weak_ptr<KVRCGItem> weakSelf = weak_from_this();
    platform::Dispatch::globalQueue(platform::DispatchPriority::Default)->async(
        [weakSelf, target] { prepareTextureData(weakSelf, target); });
}

// Does the work of performCoreGraphicUpdates on the calling thread, so the data is prepared, or
// has failed, when this returns. Upload and swap are still left to prepareForTime, which holds the
// GL context.
void KVRCGItem::prepareTextureDataNow()
{
    if (const std::shared_ptr<KVROpenGLTexture> target = claimTextureUpdate())
        prepareTextureData(weak_from_this(), target);
}

void KVRCGItem::performNewTextureUpload()
{
    const std::shared_ptr<KVROpenGLTexture> target = textureToUpdate();
    // Only prepared data goes on to the upload; a texture still being drawn in the background is
    // left for a later frame.
    if (!target || target->state() != KVRTextureState::DataReady)
        return;
    platform::Error error;
    // A failed upload keeps its data ready and is tried again next frame.
    if (!target->generateTexture(&error))
        KVRConsole::log(QStringLiteral("error: %1").arg(error.description()));
    // This takes back the no that setupTexture gives when it has no texture to bind. If there is
    // still none, setupTexture says no again before anything is drawn.
    setShouldRender(true);
}

// The item has one texture on show and one being filled. Once the second is uploaded they trade
// places, so the old picture is drawn until the new one is complete.
void KVRCGItem::updateLastTextureVersion()
{
    const std::shared_ptr<KVROpenGLTexture> uploaded = textureToUpdate();
    if (!uploaded)
        return;
    if (uploaded->state() == KVRTextureState::Uploaded) {
        // The two textures change roles in one step.
        std::shared_ptr<KVROpenGLTexture> previous;
        {
            // The lock covers only the exchange of the two pointers, so that no other thread sees
            // the same texture in both roles. The calls that follow run without it.
            std::lock_guard lock(m_referencesLock);
            previous = std::exchange(m_texture, uploaded);
            m_textureToUpdate = previous;
        }
        // The new texture may flip differently.
        setTextureRect(textureRect());
        // The former texture is emptied only after the new one is on show; being empty again, it
        // can be claimed for the next update.
        if (previous)
            previous->cleanTexture();
        setIsReadyForPlayback(true);
    } else if (uploaded->state() == KVRTextureState::LoadFailed && !isReadyForPlayback()) {
        // A failed load counts as ready as well, so that playback does not wait for a picture that
        // will not come. The textures keep their roles in this case.
        setIsReadyForPlayback(true);
    }
}

void KVRCGItem::setTexture(std::shared_ptr<KVROpenGLTexture> newTexture)
{
    {
        std::lock_guard lock(m_referencesLock);
        // Setting the texture already shown does nothing, so its coordinates are not worked out
        // again.
        if (m_texture == newTexture)
            return;
        m_texture = std::move(newTexture);
    }
    // Done after the lock is released, and needed because the texture coordinates depend on how
    // the new texture flips.
    setTextureRect(textureRect());
}

void KVRCGItem::cleanTexture()
{
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    if (!context)
        return;
    // The textures are handed to the context and not deleted here: GL objects can be deleted only
    // with their context current, and this method does not ask for that.
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (each)
            context->addTextureToDelete(each);
    }
}

// --- Drawing ------------------------------------------------------------------------------------

bool KVRCGItem::shouldRenderAtTime(double time) const
{
    // Both ends count: with transitions running from 2 to 8, the item is drawn at 2 and at 8 but
    // not at 8.5.
    if (startOfInTransition() <= time && time <= endOfOutTransition())
        return true;
    // The preview time may lie outside that span. The tolerance lets a time that went through some
    // arithmetic still match: for a preview time of 10, 10.0005 is drawn and 10.002 is not.
    return std::fabs(time - previewTime()) < 0.001;
}

// Draws the item in the state prepareForTime left it in. Each way out past the context check notes
// a render step, so that others can tell why an item did or did not appear.
void KVRCGItem::render(KVRGraphicContext &context)
{
    std::lock_guard lock(m_itemPropertyLock);
    // Tested before the context, so a hidden item may be passed by without GL being held.
    if (isHidden()) {
        noteRenderStep(RenderStep::Hidden);
        return;
    }
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "render");
    if (!gl)
        return;
    if (!shouldRenderAtTime(readyForTime())) {
        noteRenderStep(RenderStep::NotInTime);
        return;
    }
    beforeRender(context);
    // Asked only after beforeRender, because setupTexture may have turned it off there for want of
    // a texture.
    if (shouldRender()) {
        gl->glBlendFuncSeparate(sFactorRGB(), dFactorRGB(), sFactorAlpha(), dFactorAlpha());
        gl->glDrawArrays(primitiveType(), 0, GLsizei(verticeCount()));
        noteRenderStep(RenderStep::Drawn);
    } else {
        noteRenderStep(RenderStep::NotDrawn);
    }
    // Runs whether or not something was drawn, since the scissor box and the vertex array may have
    // been changed in both cases.
    afterRender(context);
}

// Sets up GL for one draw call. An item that is not to be drawn leaves the state untouched; one
// that finds out only in setupTexture has its vertex array bound by then, which afterRender
// undoes.
void KVRCGItem::beforeRender(KVRGraphicContext &context)
{
    if (!shouldRender())
        return;
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "beforeRender");
    if (!gl)
        return;
    gl->glBindVertexArray(m_vertexArray);
    setupTexture();
    if (shouldApplyScissor())
        applyScissor(gl, context.scissorRectFromNaturalBox(scissorBox()));
    // Asked a second time because setupTexture may have changed the answer since the start of the
    // method.
    if (shouldRender())
        setupShader(context);

    // Values marked as pending are written to the vertex buffer here, where the context is held,
    // and before the draw call that reads them.
    if (m_pending.color) {
        m_pending.color = false;
        updateColor(m_color);
    }
    // renderSelection draws with this color but writes only positions itself, so the selection
    // color has to reach the buffer here.
    if (m_pending.selectionColor) {
        m_pending.selectionColor = false;
        updateSelectionColor(m_selectionColor);
    }
    if (m_pending.positions) {
        m_pending.positions = false;
        updatePositions(m_positions);
    }
    if (m_pending.textureCoordinates) {
        m_pending.textureCoordinates = false;
        updateTexCoords(m_texCoords);
    }
    // Set anew for each draw, because renderSelection changes the polygon mode and does not put it
    // back.
    gl->glPolygonMode(GL_FRONT_AND_BACK, polygonMode());
}

void KVRCGItem::afterRender(KVRGraphicContext &context)
{
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "afterRender");
    if (!gl)
        return;
    // The context's own box is put back, so that the next item is not clipped by this one's.
    if (shouldApplyScissor())
        applyScissor(gl, context.scissorRect());
    gl->glBindVertexArray(0);
}

void KVRCGItem::setupTexture()
{
    if (!samplesTexture(shaderID()))
        return;
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "setupTexture");
    if (!gl)
        return;
    const std::shared_ptr<KVROpenGLTexture> drawn = texture();
    // GL never gives out 0 as a texture name, so an ID of 0 means that there is nothing to sample
    // yet.
    if (drawn && drawn->ID() != 0 && drawn->target() != 0) {
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(drawn->target(), drawn->ID());
        return;
    }
    // An item without its texture is held back rather than drawn with a stranger's.
    // performNewTextureUpload turns drawing on again once data is ready.
    setShouldRender(false);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

void KVRCGItem::setupShader(KVRGraphicContext &context)
{
    // render already holds this lock on the same thread when it gets here, so the mutex has to be
    // a recursive one.
    std::lock_guard lock(m_itemPropertyLock);
    matrix4Multiply(m_mvpMatrix.data(), context.projectionMatrix(), modelViewMatrix());
    setupShader(context, m_mvpMatrix.data());
}

void KVRCGItem::setupShader(KVRGraphicContext &, const float *mvp)
{
    const std::shared_ptr<KVRShaderManager> shaders = KVRShaderManager::sharedShaderManager();
    const KVRShaderID shader = shaderID();
    // The instanced shader is given no opacity, so the item's own has no effect through this call.
    switch (shader) {
    case KVRShaderTextureArray:
        shaders->useShader(shader, mvp, double(opacity()), 0);
        break;
    case KVRShaderInstanced:
        shaders->useShader(shader, mvp);
        break;
    default:
        shaders->useShader(shader, mvp, double(opacity()));
        break;
    }
}

// Works out the matrix from the present values at each call, the parents' first. The pointer leads
// into the item and the next call overwrites what it shows, so callers copy what they want to
// keep.
const float *KVRCGItem::modelViewMatrix()
{
    std::lock_guard lock(m_itemPropertyLock);
    float *m = m_modelViewMatrix.data();
    if (const std::shared_ptr<KVRCGItem> parent = superItem()) {
        // The parent's lock is taken inside the child's, never the other
        // way round.
        std::lock_guard parentLock(parent->m_itemPropertyLock);
        // Copied while the parent's lock is held: the parent's array would otherwise be open to
        // another thread working it out anew.
        matrix4Copy(m, parent->modelViewMatrix());
    } else {
        matrix4LoadIdentity(m);
    }
    // The order of these steps is part of the result, since matrix products do not commute: with
    // unequal scaling, turning before or after it gives different shapes.
    matrix4Translate(m, translationX(), translationY(), translationZ());
    matrix4Scale(m, scalingX(), scalingY(), scalingZ());
    matrix4Rotate(m, rotationX(), 1.0f, 0.0f, 0.0f);
    matrix4Rotate(m, rotationY(), 0.0f, 1.0f, 0.0f);
    matrix4Rotate(m, rotationZ(), 0.0f, 0.0f, 1.0f);
    return m;
}

QPointF KVRCGItem::selectionTranslation() const
{
    // The outermost item decides for all items nested in it, so that they move together with it.
    if (const std::shared_ptr<KVRCGItem> parent = superItem())
        return parent->selectionTranslation();
    std::lock_guard lock(m_itemPropertyLock);
    // With the selection at (120, 50) and the frame at (100, 50) the shift is (20, 0).
    return QPointF(m_selectionRect.x() - m_frame.x(), m_selectionRect.y() - m_frame.y());
}

const float *KVRCGItem::selectionModelViewMatrix()
{
    std::lock_guard lock(m_itemPropertyLock);
    const QPointF shift = selectionTranslation();
    // modelViewMatrix already contains the parents' placement, so only the shift of the selection
    // is added; the depth stays the same.
    matrix4Copy(m_selectionModelViewMatrix.data(), modelViewMatrix());
    matrix4Translate(m_selectionModelViewMatrix.data(), float(shift.x()), float(shift.y()), 0.0f);
    return m_selectionModelViewMatrix.data();
}

bool KVRCGItem::shouldApplyScissor() const
{
    // 1 forces clipping on, and -1 leaves it to the item, which clips only when it has a box. Any
    // other value turns it off.
    const int overridden = overriddenScissor();
    if (overridden == 1)
        return true;
    if (overridden == -1)
        return !GeometryUtil::isRect(scissorBox(), kNoBox);
    return false;
}

// --- Buffer rewrites ------------------------------------------------------------------------------

namespace {

// Writes one field of consecutive records of the array buffer bound now.
void writeRecords(QOpenGLFunctions_3_3_Core *gl, std::size_t firstRecord, std::size_t count, std::size_t offset,
                  std::size_t size, const void *data, std::size_t stride)
{
    // The fields of a vertex lie side by side in its record, so one field of several vertices is
    // not a single run of bytes and each record needs its own write. With a stride of 0 the source
    // does not advance and every record gets the same value, which is how the colors are written.
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (std::size_t index = 0; index < count; ++index) {
        // With firstRecord 4, the second write goes to record 5, that is 5 record sizes plus the
        // field's offset.
        gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr((firstRecord + index) * sizeof(GLVertex3D) + offset),
                            GLsizeiptr(size), bytes + index * stride);
    }
}

} // namespace

namespace {

// The records the bound array buffer holds: verticeCount, and 4 more when
// it was made for a selectable item. Asked of GL once per item.
int boundBufferRecordCount(QOpenGLFunctions_3_3_Core *gl)
{
    GLint size = 0;
    gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    // An item of 4 vertices gives 8 with selection vertices and 4 without.
    return int(std::size_t(size) / sizeof(GLVertex3D));
}

} // namespace

void KVRCGItem::updateColor(const Color &newColor)
{
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "updateColor");
    if (!gl || !m_vertexBuffer)
        return;
    // The color is turned into red, green, blue and alpha first, because the buffer holds these
    // four floats whatever space the color came in.
    const Color rgba = newColor.rgbaColor();
    const float components[4] = {float(rgba.component(0)), float(rgba.component(1)), float(rgba.component(2)),
                                 float(rgba.alphaComponent())};
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    writeRecords(gl, 0, verticeCount(), offsetof(GLVertex3D, color), sizeof(components), components, 0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void KVRCGItem::updateSelectionColor(const Color &newColor)
{
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "updateSelectionColor");
    if (!gl || !m_vertexBuffer)
        return;
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // A negative count means that GL has not been asked yet. The question goes to the bound
    // buffer, so it has to come after the bind.
    if (m_bufferRecordCount < 0)
        m_bufferRecordCount = boundBufferRecordCount(gl);
    // With 4 vertices of its own the buffer has to hold at least 8 records. In a smaller one there
    // is no selection part, and the write would go past its end.
    if (m_bufferRecordCount >= int(verticeCount()) + 4) {
        const Color rgba = newColor.rgbaColor();
        const float components[4] = {float(rgba.component(0)), float(rgba.component(1)), float(rgba.component(2)),
                                     float(rgba.alphaComponent())};
        writeRecords(gl, verticeCount(), 4, offsetof(GLVertex3D, color), sizeof(components), components, 0);
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void KVRCGItem::updatePositions(std::span<const KVRVertexPosition> positions)
{
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "updatePositions");
    if (!gl || !m_vertexBuffer)
        return;
    // Surplus positions are dropped, so the selection vertices behind the item's own are not
    // overwritten. With fewer, the remaining vertices keep their old positions.
    const std::size_t count = std::min<std::size_t>(positions.size(), verticeCount());
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // Three floats are taken from each position, but the source advances by the whole struct, so
    // its size may exceed them.
    writeRecords(gl, 0, count, offsetof(GLVertex3D, position), 3 * sizeof(float), positions.data(),
                 sizeof(KVRVertexPosition));
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void KVRCGItem::updateTexCoords(std::span<const KVRTextureCoordinate> coordinates)
{
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "updateTexCoords");
    if (!gl || !m_vertexBuffer)
        return;
    const std::size_t count = std::min<std::size_t>(coordinates.size(), verticeCount());
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    writeRecords(gl, 0, count, offsetof(GLVertex3D, texCoord), 2 * sizeof(float), coordinates.data(),
                 sizeof(KVRTextureCoordinate));
    if (m_bufferRecordCount < 0)
        m_bufferRecordCount = boundBufferRecordCount(gl);
    // The selection vertices carry the same texture coordinates.
    if (m_bufferRecordCount >= int(verticeCount()) + 4) {
        // renderSelectionTextureInGraphicContext samples the picture through these. At most the
        // first four are copied, and fewer when fewer were given.
        writeRecords(gl, verticeCount(), std::min<std::size_t>(count, 4), offsetof(GLVertex3D, texCoord),
                     2 * sizeof(float), coordinates.data(), sizeof(KVRTextureCoordinate));
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The span's type fixes the number at four, so only the buffer's size has to be checked, not the
// input's.
void KVRCGItem::updateSelectionPositions(std::span<const KVRVertexPosition, 4> positions)
{
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "updateSelectionPositions");
    if (!gl || !m_vertexBuffer)
        return;
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    if (m_bufferRecordCount < 0)
        m_bufferRecordCount = boundBufferRecordCount(gl);
    if (m_bufferRecordCount >= int(verticeCount()) + 4) {
        writeRecords(gl, verticeCount(), 4, offsetof(GLVertex3D, position), 3 * sizeof(float), positions.data(),
                     sizeof(KVRVertexPosition));
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// --- Selection frame -------------------------------------------------------------------------------

void KVRCGItem::renderSelection(KVRGraphicContext &context)
{
    // Held for the whole drawing, so that frame, selection and buffer count do not change between
    // the steps.
    std::lock_guard lock(m_itemPropertyLock);
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "renderSelection");
    if (!gl || !m_vertexBuffer)
        return;
    // An item whose buffer was made without selection vertices (not
    // selectable then) has no frame to draw; nothing is drawn or written.
    if (m_bufferRecordCount < 0) {
        gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
        m_bufferRecordCount = boundBufferRecordCount(gl);
        gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (m_bufferRecordCount < int(verticeCount()) + 4)
        return;

    // The vertex array and the shader set up here also serve the preview below.
    beforeRenderSelection(context);
    // The line's color is weighted by its alpha and added to what is there, which is kept in full,
    // so the frame brightens the picture instead of covering it.
    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The selection vertices lie right behind the item's own, so the first one has the index
    // verticeCount.
    gl->glDrawArrays(GL_LINE_LOOP, GLint(verticeCount()), GLsizei(verticeCount()));

    // Only the corner counts: a selection resized from the same corner shows no preview of the
    // picture. A moved one shows it at 0.7 of full opacity, over the place the selection has now.
    const bool moved = m_selectionRect.x() != m_frame.x() || m_selectionRect.y() != m_frame.y();
    if (moved && hasSelectionPreviewTexture())
        renderSelectionTextureInGraphicContext(context, 0.7);
    afterRenderSelection(context);
}

bool KVRCGItem::hasSelectionPreviewTexture() const
{
    const std::shared_ptr<KVROpenGLTexture> drawn = texture();
    // Without an uploaded texture there is nothing to preview, and movies are left out even when
    // they have one.
    return drawn && drawn->ID() != 0 && !isMovieItem();
}

void KVRCGItem::beforeRenderSelection(KVRGraphicContext &context)
{
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "beforeRenderSelection");
    if (!gl)
        return;
    gl->glBindVertexArray(m_vertexArray);
    // The selection vertices are in output coordinates (anchor (0, 0)).
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderColor, context.projectionMatrix(), 1.0);
    // These wait for this method and are not written by beforeRender, so they stay pending while
    // the selection is not drawn.
    if (m_pending.selectionPositions) {
        m_pending.selectionPositions = false;
        updateSelectionPositions(m_selectionPositions);
    }
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

void KVRCGItem::afterRenderSelection(KVRGraphicContext &)
{
    if (QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "afterRenderSelection"))
        gl->glBindVertexArray(0);
}

// To be called between beforeRenderSelection and afterRenderSelection: it relies on the vertex
// array bound there and draws the same selection vertices, this time as a filled area.
void KVRCGItem::renderSelectionTextureInGraphicContext(KVRGraphicContext &context, double textureOpacity)
{
    QOpenGLFunctions_3_3_Core *gl = heldFunctions(openGLContext(), "renderSelectionTextureInGraphicContext");
    const std::shared_ptr<KVROpenGLTexture> drawn = texture();
    if (!gl || !drawn)
        return;
    gl->glBindTexture(drawn->target(), drawn->ID());
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderTexture, context.projectionMatrix(), textureOpacity);
    // Goes back to the item's own blending, because the factors set for the line would add the
    // picture to the background.
    gl->glBlendFuncSeparate(sFactorRGB(), dFactorRGB(), sFactorAlpha(), dFactorAlpha());
    gl->glDrawArrays(GL_TRIANGLE_FAN, GLint(verticeCount()), GLsizei(verticeCount()));
}

// --- Filters ------------------------------------------------------------------------------------------

void KVRCGItem::setMinFilter(GLint filter)
{
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    // Starts out owning nothing, so owns_lock later tells whether a valid context was there to
    // lock. The lock is released when the method returns.
    std::unique_lock<KVROpenGLContext> held;
    if (context && context->isValid())
        held = std::unique_lock<KVROpenGLContext>(*context);
    // Both textures get the filter, so that it still holds after updateLastTextureVersion has
    // swapped them.
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (!each)
            continue;
        // The update call is made only with the context held; without one the texture is merely
        // given the value.
        if (held.owns_lock())
            each->updateMinFilterTo(filter);
        else
            each->setMinFilter(filter);
    }
}

void KVRCGItem::setMagFilter(GLint filter)
{
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    std::unique_lock<KVROpenGLContext> held;
    // As in setMinFilter, the context is locked once for both textures.
    if (context && context->isValid())
        held = std::unique_lock<KVROpenGLContext>(*context);
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (!each)
            continue;
        if (held.owns_lock())
            each->updateMagFilterTo(filter);
        else
            each->setMagFilter(filter);
    }
}

GLint KVRCGItem::minFilter() const
{
    const std::shared_ptr<KVROpenGLTexture> drawn = texture();
    // 0 stands for no texture; it is not one of GL's filter constants.
    return drawn ? drawn->minFilter() : 0;
}

GLint KVRCGItem::magFilter() const
{
    const std::shared_ptr<KVROpenGLTexture> drawn = texture();
    return drawn ? drawn->magFilter() : 0;
}

// --- GPU timers ----------------------------------------------------------------------------------------

KVRGLTimeStamp *KVRCGItem::GLTimeStampWithGraphicContext(const KVRGraphicContext &context)
{
    if (context.isScreenPreview())
        return nullptr;
    // The item keeps the stamp in its list and hands out a plain pointer. elapsed empties that
    // list, so the pointer must not be used after that call.
    std::shared_ptr<KVRGLTimeStamp> stamp = KVRGLTimeStamp::create(displayName(), nullptr, true);
    if (!stamp)
        return nullptr;
    std::lock_guard lock(m_itemPropertyLock);
    m_timeStamps.push_back(stamp);
    return stamp.get();
}

uint64_t KVRCGItem::elapsed()
{
    std::vector<std::shared_ptr<KVRGLTimeStamp>> stamps;
    {
        std::lock_guard lock(m_itemPropertyLock);
        // The swap empties the list in one step, so each stamp is counted once: stamps of 300 and
        // 500 give 800, and a second call gives 0 if none were added. The stamps are read without
        // the lock, so waiting for one does not hold up the item.
        stamps.swap(m_timeStamps);
    }
    uint64_t total = 0;
    for (const auto &stamp : stamps)
        total += stamp->elapsed();
    return total;
}

QString KVRCGItem::description() const
{
    // The name is put in last, so a percent sign and digit in it are not taken for a place to
    // fill.
    return QStringLiteral("<KVRCGItem: 0x%1> %2").arg(quintptr(this), 0, 16).arg(displayName());
}
