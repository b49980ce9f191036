// KVRCGItem: creation, identity, colours, references and plain properties,
// observation and the class-level settings. The geometry and the vertex
// buffer are in KVRCGItemGeometry.cpp.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItemDelegate.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/render/KVRCGDrawableObject.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/MatrixUtil.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>
#include <QHash>

#include <functional>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initItemImagesResource()
{
    // Q_INIT_RESOURCE names the resource's initialiser, so the linker keeps that object file in
    // the program. Without this reference the ":/images/" paths might not exist when the library
    // is linked statically.
    Q_INIT_RESOURCE(KVRCGItemImages);
}

// Both settings belong to the class, so a change reaches every item at once. They are atomic
// because they have no lock of their own.
std::atomic<int> KVRCGItem::s_overriddenScissor{-1};
std::atomic<bool> KVRCGItem::s_showOfflineFiles{false};

// Construction does not give the item its default name, textures, identifier or transitions. These
// are set in init, which needs weak_from_this, and that is still empty while a constructor runs.
KVRCGItem::KVRCGItem(ConstructionKey)
{
}

// Loads an image of the built-in resources by name and keeps it, so a later call with the same
// name does not read it again. "Foo" is looked up as ":/images/Foo.png". A name without a file
// gives a null QImage, which is kept as well, so it is not tried a second time.
QImage KVRCGItem::applicationImage(const QString &name)
{
    static std::mutex mutex;
    static QHash<QString, QImage> images;
    std::lock_guard lock(mutex);
    // The comma operator turns the registration, which returns nothing, into an initialiser with
    // the value true. As a local static it runs once, on the first call and before the first
    // resource path is opened.
    static const bool registered = (initItemImagesResource(), true);
    (void)registered;
    auto found = images.constFind(name);
    if (found != images.constEnd())
        return *found;
    const QImage image(QStringLiteral(":/images/%1.png").arg(name));
    // Loading and inserting both happen under the mutex, so two threads that ask for the same new
    // name load it once.
    images.insert(name, image);
    return image;
}

// Copies the shared references under their lock and releases it before calling the context. The
// property lock is taken later, so the two item locks are not held together here.
KVRCGItem::~KVRCGItem()
{
    // No GL here: this may run on any thread. The rendering thread deletes
    // the names at the end of its next pass.
    std::shared_ptr<KVROpenGLContext> context;
    std::shared_ptr<KVROpenGLTexture> texture;
    std::shared_ptr<KVROpenGLTexture> textureToUpdate;
    {
        std::lock_guard lock(m_referencesLock);
        context = m_openGLContext;
        texture = m_texture;
        textureToUpdate = m_textureToUpdate;
    }
    // Without a context there is no deletion list to hand the GL names to, so nothing is queued.
    if (!context)
        return;
    if (texture)
        context->addTextureToDelete(texture);
    if (textureToUpdate)
        context->addTextureToDelete(textureToUpdate);
    std::lock_guard lock(m_itemPropertyLock);
    // GL uses 0 for "no object", so one name different from 0 is enough to queue the pair. The
    // other may still be 0 when it is passed on.
    if (m_vertexBuffer || m_vertexArray)
        context->addVBOToDelete(m_vertexBuffer, m_vertexArray);
}

// --- Creation ------------------------------------------------------------------

void KVRCGItem::init()
{
    {
        // The fields are assigned directly rather than through the setters, so init announces no
        // changes to observers. defaultDisplayName is called with this lock held, so an override
        // of it runs under the lock too.
        std::lock_guard lock(m_itemPropertyLock);
        m_displayName = defaultDisplayName();
        m_color = Color::calibratedRGB(1.0, 1.0, 1.0, 1.0);
        m_selectionColor = defaultSelectionStrokeColor();
        // Positions and texture coordinates start with the same number of entries, four, so code
        // that walks both finds them matching before any geometry is computed.
        m_positions.assign(4, KVRVertexPosition{});
        m_texCoords.assign(4, KVRTextureCoordinate{});
        matrix4LoadIdentity(m_modelViewMatrix.data());
    }

    // textureClass decides which kind of texture the item gets, and it is asked outside both
    // locks. A kind may return an empty class, as KVRCGImageSequenceItem does, which is why the
    // textures are checked for null below.
    const KVRTextureClass textures = textureClass();
    // Two separate objects of the same class are made, one as the current texture and one to
    // receive updates.
    std::shared_ptr<KVROpenGLTexture> texture = textures.newTexture();
    std::shared_ptr<KVROpenGLTexture> textureToUpdate = textures.newTexture();
    for (const auto &each : {texture, textureToUpdate}) {
        if (each)
            each->setUploadUsingAppleHint(true);
    }

    // The item owns its two transitions, so they are given a weak reference back; a strong one
    // would form a cycle and the item would never be destroyed. weak_from_this is empty unless a
    // shared_ptr already owns the item, so init has to run after the item was created through one.
    auto inAnimation = std::make_shared<KVRBasicAnimation>();
    auto outAnimation = std::make_shared<KVRBasicAnimation>();
    inAnimation->setItem(weak_from_this());
    outAnimation->setItem(weak_from_this());

    // The references are published in one step, after the textures and transitions are set up, so
    // a reader on another thread does not find a half-prepared one.
    std::lock_guard lock(m_referencesLock);
    m_texture = std::move(texture);
    m_textureToUpdate = std::move(textureToUpdate);
    m_uniqueID = GenerateUniqueID::generateUniqueID();
    m_inAnimation = std::move(inAnimation);
    m_outAnimation = std::move(outAnimation);
}

// The anchor point becomes the centre of the frame: a frame at (10, 20) with size 100 x 50 gives
// (60, 45).
void KVRCGItem::initWithFrame(const QRectF &frame)
{
    // init takes m_itemPropertyLock itself, so it has to finish before the lock is taken here for
    // the frame.
    init();
    std::lock_guard lock(m_itemPropertyLock);
    m_frame = frame;
    m_anchorPoint = frame.center();
}

// The anchor point is stored as given and is not checked against the frame, so it may lie outside
// it.
void KVRCGItem::initWithFrameAnchorPoint(const QRectF &frame, const QPointF &anchorPoint)
{
    init();
    std::lock_guard lock(m_itemPropertyLock);
    m_frame = frame;
    m_anchorPoint = anchorPoint;
}

void KVRCGItem::initWithFrameColor(const QRectF &frame, const Color &color)
{
    // init sets the colour to white, so the caller's colour can be stored only after it.
    init();
    std::lock_guard lock(m_itemPropertyLock);
    m_color = color;
    m_frame = frame;
    m_anchorPoint = frame.center();
}

// --- What item kinds override -------------------------------------------------------

KVRTextureClass KVRCGItem::textureClass() const
{
    // The default for kinds that do not override textureClass: both textures made by init are then
    // KVRCoreGraphicOpenGLTexture objects.
    return KVRTextureClass::of<KVRCoreGraphicOpenGLTexture>();
}

QString KVRCGItem::defaultDisplayName() const
{
    return QStringLiteral("Untitled Item");
}

bool KVRCGItem::acceptAnimationType(int32_t) const
{
    return true;
}

std::shared_ptr<KVRCGDrawableObject> KVRCGItem::drawer() const
{
    // The base item has no drawer of its own, so a caller has to expect null.
    return nullptr;
}

// --- Colour and identity ------------------------------------------------------------------

Color KVRCGItem::color() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_color;
}

// The announcements are made outside the lock, so an observer that reads color() in response does
// not meet a lock held by this call. willChange comes before the store, so it still sees the old
// colour. Setting an equal colour is announced too, but does not mark m_pending.color.
void KVRCGItem::setColor(const Color &color)
{
    willChange(kColorKey);
    {
        std::lock_guard lock(m_itemPropertyLock);
        if (!(color == m_color))
            m_pending.color = true;
        // The buffer takes red, green, blue and alpha: grey colours become RGB.
        m_color = color.rgbaColor();
    }
    didChange(kColorKey);
}

Color KVRCGItem::selectionColor() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_selectionColor;
}

// Works like setColor with its own pending mark, except that the colour is kept in the form given,
// without the conversion to RGB.
void KVRCGItem::setSelectionColor(const Color &color)
{
    static const QString key = QStringLiteral("selectionColor");
    willChange(key);
    {
        std::lock_guard lock(m_itemPropertyLock);
        if (!(color == m_selectionColor))
            m_pending.selectionColor = true;
        // The comparison above needs the old value, so the new one is stored after it.
        m_selectionColor = color;
    }
    didChange(key);
}

QString KVRCGItem::displayName() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_displayName;
}

// An unchanged name returns early, before the textures are touched. A null name is turned into an
// empty one first, so passing null to an item whose name is already empty changes nothing.
void KVRCGItem::setDisplayName(const QString &name)
{
    const QString newName = name.isNull() ? QStringLiteral("") : name;
    {
        std::lock_guard lock(m_itemPropertyLock);
        if (m_displayName == newName)
            return;
    }
    // The property lock was released at the end of the block above. The loop works on shared
    // copies, so a texture replaced meanwhile stays alive until it has been renamed.
    for (const auto &each : {texture(), textureToUpdate()}) {
        if (each)
            each->setDisplayName(newName);
    }
    // Comes last, so both textures already carry the new name when the item's own name is set.
    setLockedAndNotify(kDisplayNameKey, m_displayName, newName);
}

QString KVRCGItem::conditionKindName() const
{
    // The dynamic type's name, unmangled: the same text for every item of a
    // kind, whatever pointer it is asked through.
    const char *mangled = typeid(*this).name();
    // __cxa_demangle allocates the text it returns, and a status of 0 means success. With GCC and
    // Clang, "22KVRCGImageSequenceItem" becomes "KVRCGImageSequenceItem". If it fails, the raw
    // name is used, which still tells the kinds apart.
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    // fromLatin1 has copied the characters by now, so the buffer can go. After a failure the
    // pointer is null, which free accepts.
    std::free(demangled);
    return name;
}

QString KVRCGItem::uniqueID() const
{
    std::lock_guard lock(m_referencesLock);
    return m_uniqueID;
}

// The identifier is guarded by m_referencesLock, not by the property lock that guards the name and
// colours. The new value is announced even when it equals the old one.
void KVRCGItem::setUniqueID(const QString &uniqueID)
{
    static const QString key = QStringLiteral("uniqueID");
    willChange(key);
    {
        std::lock_guard lock(m_referencesLock);
        m_uniqueID = uniqueID;
    }
    didChange(key);
}

void KVRCGItem::regenerateUniqueID()
{
    // Goes through the setter, so observers hear of the new identifier; init stores the first one
    // silently.
    setUniqueID(GenerateUniqueID::generateUniqueID());
}

void KVRCGItem::setIsUserItem(bool isUserItem)
{
    setAtomicAndNotify(QStringLiteral("isUserItem"), m_isUserItem, isUserItem);
    // An item that is not a user item cannot stay selectable. The reverse does not hold: passing
    // true leaves isSelectable as it was, so the caller has to set it again.
    if (!isUserItem)
        setIsSelectable(false);
}

void KVRCGItem::setIsReadyForPlayback(bool ready)
{
    // exchange stores the new state and returns the old one in one atomic step. When two threads
    // set the same new state together, one of them sees the change and goes on to tell the
    // delegate, and the other returns.
    if (m_readyForPlayback.exchange(ready) == ready)
        return;
    const std::shared_ptr<KVRCGItemDelegate> itemDelegate = delegate();
    // The delegate receives a shared pointer, which keeps the item alive during the call. While
    // the item is being destroyed lock() gives null and the delegate is not called. No item lock
    // is held during the call, so the delegate may use the item's getters.
    const std::shared_ptr<KVRCGItem> self = weak_from_this().lock();
    if (itemDelegate && self)
        itemDelegate->item(self, ready);
}

std::shared_ptr<KVRCGItemDelegate> KVRCGItem::delegate() const
{
    std::lock_guard lock(m_referencesLock);
    // Gives null once the delegate is gone. Otherwise the returned pointer keeps it alive for as
    // long as the caller holds it.
    return m_delegate.lock();
}

// The item holds its delegate weakly and so does not prolong its life; the owner has to keep it
// alive elsewhere. The change is not announced to observers.
void KVRCGItem::setDelegate(const std::weak_ptr<KVRCGItemDelegate> &delegate)
{
    std::lock_guard lock(m_referencesLock);
    m_delegate = delegate;
}

std::shared_ptr<KVRCGProjectInterface> KVRCGItem::CGProject() const
{
    std::lock_guard lock(m_referencesLock);
    return m_project.lock();
}

void KVRCGItem::setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project)
{
    std::lock_guard lock(m_referencesLock);
    // Held weakly like the delegate, so CGProject() may return null and callers have to check it.
    m_project = project;
}

std::shared_ptr<KVRCGItem> KVRCGItem::superItem() const
{
    std::lock_guard lock(m_referencesLock);
    return m_superItem.lock();
}

void KVRCGItem::setSuperItem(const std::weak_ptr<KVRCGItem> &superItem)
{
    std::lock_guard lock(m_referencesLock);
    // A weak reference keeps a child from holding its parent alive, which would be a cycle
    // wherever the parent owns the child.
    m_superItem = superItem;
}

// --- Transitions and key frames ------------------------------------------------------------------

std::shared_ptr<KVRBasicAnimation> KVRCGItem::inAnimation() const
{
    std::lock_guard lock(m_referencesLock);
    return m_inAnimation;
}

// Null is replaced by a fresh KVRBasicAnimation, so once init has run inAnimation() does not
// return null.
void KVRCGItem::setInAnimation(std::shared_ptr<KVRBasicAnimation> animation)
{
    if (!animation)
        animation = std::make_shared<KVRBasicAnimation>();
    // The animation learns its item before it is stored, so a thread that fetches it through
    // inAnimation() finds the link in place.
    animation->setItem(weak_from_this());
    willChange(kInAnimationKey);
    {
        std::lock_guard lock(m_referencesLock);
        m_inAnimation = std::move(animation);
    }
    didChange(kInAnimationKey);
}

std::shared_ptr<KVRBasicAnimation> KVRCGItem::outAnimation() const
{
    std::lock_guard lock(m_referencesLock);
    return m_outAnimation;
}

// Follows the same rules as setInAnimation: null becomes a fresh animation, the item is set before
// the animation is stored, and the announcements are made outside the lock.
void KVRCGItem::setOutAnimation(std::shared_ptr<KVRBasicAnimation> animation)
{
    if (!animation)
        animation = std::make_shared<KVRBasicAnimation>();
    animation->setItem(weak_from_this());
    willChange(kOutAnimationKey);
    {
        std::lock_guard lock(m_referencesLock);
        m_outAnimation = std::move(animation);
    }
    didChange(kOutAnimationKey);
}

QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> KVRCGItem::animations() const
{
    std::lock_guard lock(m_animationsMutex);
    // Returns a copy of the map, so the caller can walk it without the lock while the item's own
    // map changes. The animations in it are shared with the item, not copied.
    return m_animations;
}

// --- Textures and GL --------------------------------------------------------------------------

std::shared_ptr<KVROpenGLTexture> KVRCGItem::texture() const
{
    std::lock_guard lock(m_referencesLock);
    // The shared copy keeps the texture alive for the caller even if the item drops it meanwhile.
    return m_texture;
}

std::shared_ptr<KVROpenGLTexture> KVRCGItem::textureToUpdate() const
{
    std::lock_guard lock(m_referencesLock);
    return m_textureToUpdate;
}

std::shared_ptr<KVROpenGLContext> KVRCGItem::openGLContext() const
{
    std::lock_guard lock(m_referencesLock);
    return m_openGLContext;
}

void KVRCGItem::setOpenGLContext(std::shared_ptr<KVROpenGLContext> context)
{
    std::lock_guard lock(m_referencesLock);
    // Exchanges the reference alone: no GL object is created, moved or deleted here. The
    // destructor queues its deletions with whichever context is stored last.
    m_openGLContext = std::move(context);
}

KVRCGItem::DrawingBlock KVRCGItem::drawingBlock() const
{
    std::lock_guard lock(m_referencesLock);
    // The block is handed out as a copy, so the caller can run it without holding the item's lock,
    // and the block may use the item's getters.
    return m_drawingBlock;
}

void KVRCGItem::setDrawingBlock(DrawingBlock block)
{
    std::lock_guard lock(m_referencesLock);
    m_drawingBlock = std::move(block);
}

GLuint KVRCGItem::vertexArrayObject() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_vertexArray;
}

GLuint KVRCGItem::vertexBufferObject() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_vertexBuffer;
}

bool KVRCGItem::isGLInitialized() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_glInitialized;
}

std::vector<KVRVertexPosition> KVRCGItem::vertexPositions() const
{
    std::lock_guard lock(m_itemPropertyLock);
    // A snapshot. Positions and texture coordinates are copied under separate locks, so two calls
    // in a row can return values from before and after an update.
    return m_positions;
}

std::vector<KVRTextureCoordinate> KVRCGItem::textureCoordinates() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_texCoords;
}

std::array<KVRVertexPosition, 4> KVRCGItem::selectionPositions() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_selectionPositions;
}

KVRCGItem::PendingUpdates KVRCGItem::pendingUpdates() const
{
    std::lock_guard lock(m_itemPropertyLock);
    // Reading the marks does not clear them.
    return m_pending;
}

std::array<float, 16> KVRCGItem::modelViewMatrixValues() const
{
    std::lock_guard lock(m_itemPropertyLock);
    // All 16 values are copied under one lock, so a caller does not get a matrix that is half old
    // and half new.
    return m_modelViewMatrix;
}

// --- Plain properties ----------------------------------------------------------------------------

void KVRCGItem::setShouldRender(bool value)
{
    // The setters from here to setAssetsBytesCount share one pattern: an atomic field, changed and
    // announced under a key. The key text has to match an entry in the valueForKey table,
    // otherwise an observer that looks up the announced key does not get this property.
    setAtomicAndNotify(QStringLiteral("shouldRender"), m_shouldRender, value);
}

void KVRCGItem::setIsHidden(bool value)
{
    setAtomicAndNotify(QStringLiteral("isHidden"), m_isHidden, value);
}

void KVRCGItem::setIsLocked(bool value)
{
    setAtomicAndNotify(QStringLiteral("isLocked"), m_isLocked, value);
}

void KVRCGItem::setKeepAspectRatio(bool value)
{
    setAtomicAndNotify(QStringLiteral("keepAspectRatio"), m_keepAspectRatio, value);
}

void KVRCGItem::setIgnoreUndoChanges(bool value)
{
    setAtomicAndNotify(QStringLiteral("ignoreUndoChanges"), m_ignoreUndoChanges, value);
}

void KVRCGItem::setIsSelectable(bool value)
{
    // Also reached from setIsUserItem(false), which turns selection off.
    setAtomicAndNotify(QStringLiteral("isSelectable"), m_isSelectable, value);
}

void KVRCGItem::setIsPublished(bool value)
{
    setAtomicAndNotify(QStringLiteral("isPublished"), m_isPublished, value);
}

void KVRCGItem::setStayForever(bool value)
{
    setAtomicAndNotify(QStringLiteral("stayForever"), m_stayForever, value);
}

void KVRCGItem::setShouldUpdateTexture(bool value)
{
    setAtomicAndNotify(QStringLiteral("shouldUpdateTexture"), m_shouldUpdateTexture, value);
}

void KVRCGItem::setPerformingCGDrawing(bool value)
{
    setAtomicAndNotify(QStringLiteral("performingCGDrawing"), m_performingCGDrawing, value);
}

void KVRCGItem::setOpacity(float value)
{
    setAtomicAndNotify(QStringLiteral("opacity"), m_opacity, value);
}

void KVRCGItem::setRotationX(float value)
{
    // The three axes are separate atomics, each announced under its own key. A thread that reads
    // them while all three are being set can see a mixture of old and new values; the same holds
    // for translation and scaling.
    setAtomicAndNotify(QStringLiteral("rotationX"), m_rotationX, value);
}

void KVRCGItem::setRotationY(float value)
{
    setAtomicAndNotify(QStringLiteral("rotationY"), m_rotationY, value);
}

void KVRCGItem::setRotationZ(float value)
{
    setAtomicAndNotify(QStringLiteral("rotationZ"), m_rotationZ, value);
}

void KVRCGItem::setTranslationX(float value)
{
    setAtomicAndNotify(QStringLiteral("translationX"), m_translationX, value);
}

void KVRCGItem::setTranslationY(float value)
{
    setAtomicAndNotify(QStringLiteral("translationY"), m_translationY, value);
}

void KVRCGItem::setTranslationZ(float value)
{
    setAtomicAndNotify(QStringLiteral("translationZ"), m_translationZ, value);
}

void KVRCGItem::setScalingX(float value)
{
    setAtomicAndNotify(QStringLiteral("scalingX"), m_scalingX, value);
}

void KVRCGItem::setScalingY(float value)
{
    setAtomicAndNotify(QStringLiteral("scalingY"), m_scalingY, value);
}

void KVRCGItem::setScalingZ(float value)
{
    setAtomicAndNotify(QStringLiteral("scalingZ"), m_scalingZ, value);
}

void KVRCGItem::setPrimitiveType(GLenum value)
{
    // Records the GL constant and makes no GL call itself, so the setter needs no current context.
    // This also goes for the polygon mode and the blend settings below.
    setAtomicAndNotify(QStringLiteral("primitiveType"), m_primitiveType, value);
}

void KVRCGItem::setPolygonMode(GLenum value)
{
    setAtomicAndNotify(QStringLiteral("polygonMode"), m_polygonMode, value);
}

void KVRCGItem::setSFactorRGB(GLenum value)
{
    setAtomicAndNotify(QStringLiteral("sFactorRGB"), m_sFactorRGB, value);
}

void KVRCGItem::setDFactorRGB(GLenum value)
{
    setAtomicAndNotify(QStringLiteral("dFactorRGB"), m_dFactorRGB, value);
}

void KVRCGItem::setSFactorAlpha(GLenum value)
{
    setAtomicAndNotify(QStringLiteral("sFactorAlpha"), m_sFactorAlpha, value);
}

void KVRCGItem::setDFactorAlpha(GLenum value)
{
    setAtomicAndNotify(QStringLiteral("dFactorAlpha"), m_dFactorAlpha, value);
}

void KVRCGItem::setBlendFunc(GLenum value)
{
    setAtomicAndNotify(QStringLiteral("blendFunc"), m_blendFunc, value);
}

void KVRCGItem::setShaderID(KVRShaderID value)
{
    // KVRCGImageSequenceItem overrides this setter to exchange the plain texture shader for the
    // texture array one, so code that sets a shader through the base class reaches that override.
    setAtomicAndNotify(QStringLiteral("shaderID"), m_shaderID, value);
}

void KVRCGItem::setAssetsBytesCount(uint64_t count)
{
    setAtomicAndNotify(QStringLiteral("assetsBytesCount"), m_assetsBytesCount, count);
}

// --- Class-level settings --------------------------------------------------------------------------

int KVRCGItem::overriddenScissor()
{
    return s_overriddenScissor.load();
}

void KVRCGItem::setOverriddenScissor(int value)
{
    // Applies to all items from their next read of the value. Items are not told of the change.
    s_overriddenScissor.store(value);
}

bool KVRCGItem::showOfflineFiles()
{
    return s_showOfflineFiles.load();
}

void KVRCGItem::setShowOfflineFiles(bool show)
{
    s_showOfflineFiles.store(show);
}

void KVRCGItem::setAllowMipMap(bool)
{
}

const Color &KVRCGItem::defaultSelectionStrokeColor()
{
    // Built on the first call, so it can be used from other static initialisers, and the returned
    // reference stays valid while the program runs. The parts are 8-bit values scaled to 0..1: 33,
    // 125 and 235 become about 0.13, 0.49 and 0.92.
    static const Color color = Color::calibratedRGB(33.0 / 255.0, 125.0 / 255.0, 235.0 / 255.0, 1.0);
    return color;
}

const Color &KVRCGItem::defaultSelectionFillColor()
{
    // Derived from the stroke colour, so changing that one changes the fill too; only the alpha
    // differs, 0.1 in place of 1.0.
    static const Color color = defaultSelectionStrokeColor().colorWithAlphaComponent(0.1);
    return color;
}

Gradient KVRCGItem::defaultFillGradient()
{
    // Both stops are the same blue, fading from alpha 1.0 at position 0.0 to alpha 0.1 at position
    // 1.0.
    return Gradient({defaultSelectionStrokeColor(), defaultSelectionFillColor()}, {0.0, 1.0});
}

// --- Observation ------------------------------------------------------------------------------------------

QVariant KVRCGItem::valueForKey(const QString &key) const
{
    using Getter = std::function<QVariant(const KVRCGItem &)>;
    // One table serves every item: the functions capture nothing and receive the item as an
    // argument. It is built once, on the first call. Each entry goes through the item's getter, so
    // that getter's locking applies. Color and the shared pointers need fromValue, because
    // QVariant has no constructor for them. A new property that is to be read by key needs an
    // entry here.
    static const QHash<QString, Getter> getters = {
        {QStringLiteral("displayName"), [](const KVRCGItem &i) { return QVariant(i.displayName()); }},
        {QStringLiteral("uniqueID"), [](const KVRCGItem &i) { return QVariant(i.uniqueID()); }},
        {QStringLiteral("color"), [](const KVRCGItem &i) { return QVariant::fromValue(i.color()); }},
        {QStringLiteral("fillColor"), [](const KVRCGItem &i) { return QVariant::fromValue(i.fillColor()); }},
        {QStringLiteral("selectionColor"), [](const KVRCGItem &i) { return QVariant::fromValue(i.selectionColor()); }},
        {QStringLiteral("isUserItem"), [](const KVRCGItem &i) { return QVariant(i.isUserItem()); }},
        {QStringLiteral("isSelectable"), [](const KVRCGItem &i) { return QVariant(i.isSelectable()); }},
        {QStringLiteral("shouldRender"), [](const KVRCGItem &i) { return QVariant(i.shouldRender()); }},
        {QStringLiteral("isHidden"), [](const KVRCGItem &i) { return QVariant(i.isHidden()); }},
        {QStringLiteral("isLocked"), [](const KVRCGItem &i) { return QVariant(i.isLocked()); }},
        {QStringLiteral("keepAspectRatio"), [](const KVRCGItem &i) { return QVariant(i.keepAspectRatio()); }},
        {QStringLiteral("ignoreUndoChanges"), [](const KVRCGItem &i) { return QVariant(i.ignoreUndoChanges()); }},
        {QStringLiteral("isPublished"), [](const KVRCGItem &i) { return QVariant(i.isPublished()); }},
        {QStringLiteral("stayForever"), [](const KVRCGItem &i) { return QVariant(i.stayForever()); }},
        {QStringLiteral("shouldUpdateTexture"), [](const KVRCGItem &i) { return QVariant(i.shouldUpdateTexture()); }},
        {QStringLiteral("performingCGDrawing"), [](const KVRCGItem &i) { return QVariant(i.performingCGDrawing()); }},
        {QStringLiteral("flipTextureHorizontally"),
         [](const KVRCGItem &i) { return QVariant(i.flipTextureHorizontally()); }},
        {QStringLiteral("flipTextureVertically"),
         [](const KVRCGItem &i) { return QVariant(i.flipTextureVertically()); }},
        {QStringLiteral("opacity"), [](const KVRCGItem &i) { return QVariant(i.opacity()); }},
        {QStringLiteral("rotationX"), [](const KVRCGItem &i) { return QVariant(i.rotationX()); }},
        {QStringLiteral("rotationY"), [](const KVRCGItem &i) { return QVariant(i.rotationY()); }},
        {QStringLiteral("rotationZ"), [](const KVRCGItem &i) { return QVariant(i.rotationZ()); }},
        {QStringLiteral("translationX"), [](const KVRCGItem &i) { return QVariant(i.translationX()); }},
        {QStringLiteral("translationY"), [](const KVRCGItem &i) { return QVariant(i.translationY()); }},
        {QStringLiteral("translationZ"), [](const KVRCGItem &i) { return QVariant(i.translationZ()); }},
        {QStringLiteral("scalingX"), [](const KVRCGItem &i) { return QVariant(i.scalingX()); }},
        {QStringLiteral("scalingY"), [](const KVRCGItem &i) { return QVariant(i.scalingY()); }},
        {QStringLiteral("scalingZ"), [](const KVRCGItem &i) { return QVariant(i.scalingZ()); }},
        {QStringLiteral("primitiveType"), [](const KVRCGItem &i) { return QVariant(i.primitiveType()); }},
        {QStringLiteral("polygonMode"), [](const KVRCGItem &i) { return QVariant(i.polygonMode()); }},
        {QStringLiteral("sFactorRGB"), [](const KVRCGItem &i) { return QVariant(i.sFactorRGB()); }},
        {QStringLiteral("dFactorRGB"), [](const KVRCGItem &i) { return QVariant(i.dFactorRGB()); }},
        {QStringLiteral("sFactorAlpha"), [](const KVRCGItem &i) { return QVariant(i.sFactorAlpha()); }},
        {QStringLiteral("dFactorAlpha"), [](const KVRCGItem &i) { return QVariant(i.dFactorAlpha()); }},
        {QStringLiteral("blendFunc"), [](const KVRCGItem &i) { return QVariant(i.blendFunc()); }},
        {QStringLiteral("shaderID"), [](const KVRCGItem &i) { return QVariant::fromValue(quint64(i.shaderID())); }},
        {QStringLiteral("verticeCount"), [](const KVRCGItem &i) { return QVariant(i.verticeCount()); }},
        {QStringLiteral("frame"), [](const KVRCGItem &i) { return QVariant(i.frame()); }},
        {QStringLiteral("x"), [](const KVRCGItem &i) { return QVariant(i.x()); }},
        {QStringLiteral("y"), [](const KVRCGItem &i) { return QVariant(i.y()); }},
        {QStringLiteral("width"), [](const KVRCGItem &i) { return QVariant(i.width()); }},
        {QStringLiteral("height"), [](const KVRCGItem &i) { return QVariant(i.height()); }},
        {QStringLiteral("minX"), [](const KVRCGItem &i) { return QVariant(i.minX()); }},
        {QStringLiteral("minY"), [](const KVRCGItem &i) { return QVariant(i.minY()); }},
        {QStringLiteral("anchorPoint"), [](const KVRCGItem &i) { return QVariant(i.anchorPoint()); }},
        {QStringLiteral("outerFrame"), [](const KVRCGItem &i) { return QVariant(i.outerFrame()); }},
        {QStringLiteral("naturalScissorBox"), [](const KVRCGItem &i) { return QVariant(i.naturalScissorBox()); }},
        {QStringLiteral("scissorBox"), [](const KVRCGItem &i) { return QVariant(i.scissorBox()); }},
        {QStringLiteral("naturalSize"), [](const KVRCGItem &i) { return QVariant(i.naturalSize()); }},
        {QStringLiteral("textureSize"), [](const KVRCGItem &i) { return QVariant(i.textureSize()); }},
        {QStringLiteral("tileSize"), [](const KVRCGItem &i) { return QVariant(i.tileSize()); }},
        {QStringLiteral("textureRect"), [](const KVRCGItem &i) { return QVariant(i.textureRect()); }},
        {QStringLiteral("selectionRect"), [](const KVRCGItem &i) { return QVariant(i.selectionRect()); }},
        {QStringLiteral("beginTime"), [](const KVRCGItem &i) { return QVariant(i.beginTime()); }},
        {QStringLiteral("holdDuration"), [](const KVRCGItem &i) { return QVariant(i.holdDuration()); }},
        {QStringLiteral("projectStoppingHoldDuration"),
         [](const KVRCGItem &i) { return QVariant(i.projectStoppingHoldDuration()); }},
        {QStringLiteral("stayForeverDelay"), [](const KVRCGItem &i) { return QVariant(i.stayForeverDelay()); }},
        {QStringLiteral("assetsBytesCount"),
         [](const KVRCGItem &i) { return QVariant::fromValue(quint64(i.assetsBytesCount())); }},
        {QStringLiteral("isReadyForPlayback"), [](const KVRCGItem &i) { return QVariant(i.isReadyForPlayback()); }},
        {QStringLiteral("inAnimation"), [](const KVRCGItem &i) { return QVariant::fromValue(i.inAnimation()); }},
        {QStringLiteral("outAnimation"), [](const KVRCGItem &i) { return QVariant::fromValue(i.outAnimation()); }},
    };
    // The table is consulted first, and a key it does not hold goes on to Observable. Keys of a
    // subclass, such as "loop", are handled in that subclass's own override.
    const auto getter = getters.constFind(key);
    if (getter != getters.cend())
        return (*getter)(*this);
    return Observable::valueForKey(key);
}

std::shared_ptr<platform::Observable> KVRCGItem::observableForKey(const QString &key) const
{
    // Hands out the animation object itself, where valueForKey wraps it in a QVariant. The object
    // is the one in use at the time of the call, so after setInAnimation a new call is needed to
    // reach the new one.
    if (key == kInAnimationKey)
        return inAnimation();
    if (key == kOutAnimationKey)
        return outAnimation();
    return Observable::observableForKey(key);
}

QStringList KVRCGItem::keyPathsAffectingKey(const QString &key) const
{
    // fillColor is the colour under the name item kinds use.
    if (key == QStringLiteral("fillColor"))
        return {kColorKey};
    // The four sides of the frame are never announced on their own: they
    // change only through the frame.
    static const QStringList frameSides = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                                           QStringLiteral("height")};
    // "x" answers with the frame and the frame, just below, answers with "x", "y", "width" and
    // "height". The two answers point at each other, so following them repeatedly leads back to
    // the starting key.
    if (frameSides.contains(key))
        return {kFrameKey};
    if (key == kFrameKey)
        return frameSides;
    // One key an editor watches to hear of every change of the item's timing.
    if (key == QStringLiteral("timing")) {
        // The key paths come from a collection that need not have a fixed order; sorting gives the
        // same list at each call.
        QStringList paths = keypathsForValuesAffectingTiming().values();
        paths.sort();
        return paths;
    }
    return Observable::keyPathsAffectingKey(key);
}
