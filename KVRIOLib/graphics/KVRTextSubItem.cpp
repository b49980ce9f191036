/*
 * Draws one text component as a child item, either through a texture of its own or through a
 * linked item; the overrides that differ between the two ask linkedItem() on each call.
 * setTextComponent() sets up that choice and takes over the component's frame, name and
 * animations, and prepareForTime() turns a dirty component into a request to redraw the texture.
 * Both pointers are copied out under m_subItemLock, so calls on the component or the linked item
 * run without the lock held.
 */
#include "KVRIOLib/graphics/KVRTextSubItem.h"

#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"

KVRTextSubItem::KVRTextSubItem(ConstructionKey key) : KVRCGItem(key) {}

KVRTextSubItem::~KVRTextSubItem() = default;

void KVRTextSubItem::init()
{
    // The base goes first, so the values set below are the ones that remain.
    KVRCGItem::init();
    setColor(Color::randomColor());
    setShaderID(KVRShaderTexture);
    setPolygonMode(GL_FILL);
}

std::shared_ptr<KVRCGItem> KVRTextSubItem::newBlankItem() const
{
    return std::make_shared<KVRTextSubItem>(ConstructionKey{});
}

std::shared_ptr<KVRTextComponent> KVRTextSubItem::textComponent() const
{
    std::lock_guard lock(m_subItemLock);
    return m_textComponent;
}

void KVRTextSubItem::setTextComponent(const std::shared_ptr<KVRTextComponent> &component)
{
    // A new sub-item already holds null, so passing null to it changes nothing, not even its
    // hidden state.
    if (component == textComponent())
        return;
    setDisplayName(component ? component->string() : QString());
    // Without a component the frame and anchor stay as they were, while name, linked item and
    // animations are cleared.
    if (component) {
        // Items grow upward: a QRectF's top-left is its minimum corner.
        const QRectF frame = component->textureFrame();
        setFrameAnchorPoint(frame, frame.topLeft());
    }
    const std::shared_ptr<KVRCGItem> linked = component ? component->linkedItem() : nullptr;
    setLinkedItem(linked);
    // Starts empty, so animations of the previous component don't survive the change. The entries
    // are shared pointers: the sub-item and the component refer to the same animation objects.
    QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> table;
    if (component) {
        const QHash<QString, KVRTextComponent::AnimationPtr> own = component->animations();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            table.insert(it.key(), it.value());
    }
    setAnimations(table);
    setIsHidden(!linked);
    if (!linked)
        setShouldUpdateTexture(true);
    // Locked only here because textComponent() and setLinkedItem() above take the same
    // non-recursive mutex; holding it from the start would deadlock. Until this point other
    // threads still get the previous component.
    std::lock_guard lock(m_subItemLock);
    m_textComponent = component;
}

std::shared_ptr<KVRCGItem> KVRTextSubItem::linkedItem() const
{
    std::lock_guard lock(m_subItemLock);
    return m_linkedItem;
}

void KVRTextSubItem::setLinkedItem(const std::shared_ptr<KVRCGItem> &item)
{
    std::lock_guard lock(m_subItemLock);
    m_linkedItem = item;
}

void KVRTextSubItem::setStringMinX(double x)
{
    const std::shared_ptr<KVRTextComponent> component = textComponent();
    if (!component)
        return;
    component->setOriginX(x);
    // The frame is read after the move, since the sub-item follows the texture's left edge, which
    // need not equal the origin x.
    setMinX(component->textureFrame().x());
}

void KVRTextSubItem::setStringMinY(double y)
{
    const std::shared_ptr<KVRTextComponent> component = textComponent();
    if (!component)
        return;
    component->setOriginY(y);
    setMinY(component->textureFrame().y());
}

std::shared_ptr<KVRCGDrawableObject> KVRTextSubItem::drawer() const
{
    return textComponent();
}

void KVRTextSubItem::prepareForTime(double time)
{
    if (const std::shared_ptr<KVRTextComponent> component = textComponent()) {
        component->prepareForTime(time);
        // Marked before the base is prepared at the end, so the base already finds the request.
        if (component->isDirty())
            setShouldUpdateTexture(true);
    }
    if (const std::shared_ptr<KVRCGItem> linked = linkedItem()) {
        // An inline image shown only inside texts has no compositor of its
        // own: it is prepared with the text's context.
        if (!linked->openGLContext())
            linked->setOpenGLContext(openGLContext());
        // A linked item in a project follows that project's current time; the caller's time serves
        // only when it has none.
        const std::shared_ptr<KVRCGProjectInterface> project = linked->CGProject();
        linked->prepareForTime(project ? project->currentTime() : time);
    }
    KVRCGItem::prepareForTime(time);
}

bool KVRTextSubItem::isReadyForPlayback() const
{
    return linkedItem() ? true : KVRCGItem::isReadyForPlayback();
}

void KVRTextSubItem::setIsReadyForPlayback(bool ready)
{
    KVRCGItem::setIsReadyForPlayback(ready);
    // Readiness alone doesn't show the item: while a redraw is pending it stays as it is. Passing
    // false never hides it here.
    if (ready && !shouldUpdateTexture())
        setIsHidden(false);
}

void KVRTextSubItem::setupTexture()
{
    if (const std::shared_ptr<KVRCGItem> linked = linkedItem())
        linked->setupTexture();
    else
        KVRCGItem::setupTexture();
}

void KVRTextSubItem::setupShader(KVRGraphicContext &context, const float *mvp)
{
    const std::shared_ptr<KVRCGItem> linked = linkedItem();
    // The cast gives null both for no linked item and for one of another kind, and both go on to
    // the base. A sequence is drawn at its current index with this sub-item's opacity.
    if (auto *sequence = dynamic_cast<KVRCGImageSequenceItem *>(linked.get())) {
        sequence->setupShader(context, mvp, double(opacity()), sequence->currentIndex());
        return;
    }
    KVRCGItem::setupShader(context, mvp);
}

void KVRTextSubItem::render(KVRGraphicContext &context)
{
    const std::shared_ptr<KVRCGItem> linked = linkedItem();
    if (linked && !linked->shouldRender())
        return;
    // The base stops at once for a hidden sub-item.
    KVRCGItem::render(context);
}

void KVRTextSubItem::noteRenderStep(RenderStep step)
{
    // The exchange stores the new step and returns the old one atomically, so a repeated step is
    // logged once. Drawn logs nothing but is stored too: Hidden, Hidden, Drawn, Hidden writes
    // "hidden" twice.
    if (m_lastRenderStep.exchange(int(step)) == int(step))
        return;
    switch (step) {
    case RenderStep::Hidden:
        KVRConsole::log(QStringLiteral("hidden"));
        break;
    case RenderStep::NotInTime:
        KVRConsole::log(QStringLiteral("should not render"));
        break;
    case RenderStep::NotDrawn:
        KVRConsole::log(QStringLiteral("mnRender NO"));
        break;
    case RenderStep::Drawn:
        break;
    }
}

QRectF KVRTextSubItem::scissorBox() const
{
    const std::shared_ptr<KVRCGItem> parent = superItem();
    return parent ? parent->scissorBox() : QRectF(0.0, 0.0, 0.0, 0.0);
}

QString KVRTextSubItem::debugDescription() const
{
    const std::shared_ptr<KVRTextComponent> component = textComponent();
    return QStringLiteral("%1 Text: %2").arg(description(), component ? component->string() : QString());
}
