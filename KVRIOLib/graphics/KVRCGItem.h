#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/Utilities/Gradient.h"
#include "KVRIOLib/graphics/ConditionItem.h"
#include "KVRIOLib/graphics/GLVertex3D.h"
#include "KVRIOLib/graphics/KVRTextureClass.h"
#include "KVRIOLib/render/KVRCoreGraphicOpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "platform/Error.h"
#include "platform/Observable.h"
#include "platform/XmlElement.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtGui/qopengl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class KVRBasicAnimation;
class KVRCGAssetItem;
struct KVRUniqueIDSpecifier;
class QMimeData;
class KVRCGDrawableObject;
class KVRCGItemDelegate;
class KVRCGProjectInterface;
class KVRCondition;
class KVRKeyFrameAnimation;
class KVRGLTimeStamp;
class KVRGraphicContext;
class KVROpenGLContext;
class KVROpenGLTexture;

// One vertex position relative to the item's anchor point, and one texture
// coordinate, as the item keeps them between buffer rewrites.
struct KVRVertexPosition
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    friend bool operator==(const KVRVertexPosition &, const KVRVertexPosition &) = default;
};

struct KVRTextureCoordinate
{
    float s = 0.0f;
    float t = 0.0f;
    friend bool operator==(const KVRTextureCoordinate &, const KVRTextureCoordinate &) = default;
};

// The base of everything the compositor draws with OpenGL: one textured
// quad with a frame in output pixels, an anchor point about which it is
// translated, scaled and rotated, an opacity, a colour multiplied into its
// vertices, blend factors, a shader chosen by id, and a texture drawn on
// the CPU and uploaded on the rendering thread. Item kinds (queue player,
// movie, live, image, image sequence, shape, outline, selection, text)
// derive from it. The per-frame path (prepare, draw) and the stored forms
// build on what is here: the data model, the creation, the vertex buffer
// and the geometry (KVRCGItem.cpp, KVRCGItemGeometry.cpp), and the timing in
// the project with the key frames of the two preset transitions and the
// item defaults (KVRCGItemTiming.cpp). The stored forms (item element,
// copy, dictionary, pasteboard) are in KVRCGItemPersistence.cpp; remote
// control, the undo keys and names, setting by key and scripting in
// KVRCGItemKeyValueCoding.cpp.
//
// Timing: times are seconds of project time; beginTime and holdDuration
// are stored rounded to hundredths, the transitions' durations to
// thousandths; key-frame times are local to the item (project time -
// beginTime). An item that stays forever has no end while its project
// plays; when the project stops, its out transition runs after
// projectStoppingHoldDuration.
//
// Creation: items are shared (std::shared_ptr): a project, the undo
// history, the clipboard and the compositor hold them. They are made by
// create... below, which runs the overridable init / initWithFrame... on
// the finished object, so that an item kind's textureClass and
// defaultDisplayName take part. A kind declares a constructor taking
// ConstructionKey and is made with create<Kind>().
//
// Geometry: positions are relative to the anchor point, so frame is the
// anchor point plus the bounding box of the positions (32-bit floats). The
// frame setters store rectangles through validRectWithRect (the base rounds
// each component up); until the vertex buffer exists, the frame given to
// initWithFrame is kept as it is.
//
// The vertex buffer: made once, by setVertices (through
// setFrameColorAnchorPoint, which the per-frame path calls the first time it
// prepares the item), on the thread holding the item's KVROpenGLContext. It
// holds verticeCount vertices (GLVertex3D, drawn as primitiveType), and for
// an item that is selectable at that moment 4 more: the selection frame, in
// output coordinates, in the selection colour. Later geometry and colour
// changes only update the item's own arrays and raise pending-update flags;
// the rendering thread rewrites the buffer regions from them before the
// next draw. Nothing here deletes a GL object: the names go to the GL
// context's deferred-deletion lists when the item goes.
//
// Observable keys: every property with a setter here ("frame" also changes
// through the frame setters and the vertex set-up; "fillColor" follows
// "color"); "inAnimation" and "outAnimation" lead on to the transitions'
// own keys. "x", "y", "width" and "height" follow "frame" and are never
// announced on their own; "timing" follows every timing key path.
//
// Threads. Items are edited on the main thread and prepared and drawn on
// the rendering queue (holding the GL context); the drawn texture is
// prepared on a background queue.
// - The property lock (recursive, itemPropertyLock()) guards the colours,
//   the geometry (frame, anchor point, outer frame, selection rectangle,
//   texture rectangle, boxes and sizes), the position, texture-coordinate
//   and selection arrays with their pending-update flags, the display name,
//   the vertex-buffer names and the model-view matrix. Setters take it only
//   for their short writes (and setVertices for its GL calls), never while
//   calling observers or the delegate; every getter of those values takes
//   it, so they may be read on any thread. The per-frame path holds it while it prepares and
//   draws the item; never across a texture drawing job.
// - The references that are read and replaced whole (uniqueID, the two
//   textures, the GL context, the drawing block, the tile size) share a
//   lock of their own; the dictionary of animations has its own mutex.
// - Scalars (flags, transform, GL state, times, counts) are atomics, so any
//   thread may read them.
// - Observers are called on the thread that made the change.
class KVRCGItem : public platform::Observable,
                  public std::enable_shared_from_this<KVRCGItem>,
                  public ConditionItem
{
protected:
    // Only the create functions make items: an item kind's constructor
    // takes this key.
    struct ConstructionKey
    {
        explicit ConstructionKey() = default;
    };

public:
    using DrawingBlock = KVRCoreGraphicOpenGLTexture::DrawingBlock;

    // What the rendering thread still has to write into the vertex buffer.
    struct PendingUpdates
    {
        bool color = false;
        bool selectionColor = false;
        bool positions = false;
        bool textureCoordinates = false;
        bool selectionPositions = false;
        friend bool operator==(const PendingUpdates &, const PendingUpdates &) = default;
    };

    // Observable keys used across the item model.
    static inline const QString kFrameKey = QStringLiteral("frame");
    static inline const QString kAnchorPointKey = QStringLiteral("anchorPoint");
    static inline const QString kColorKey = QStringLiteral("color");
    static inline const QString kDisplayNameKey = QStringLiteral("displayName");
    static inline const QString kInAnimationKey = QStringLiteral("inAnimation");
    static inline const QString kOutAnimationKey = QStringLiteral("outAnimation");

    // A rectangle that stands for "no box" (natural scissor box, scissor box).
    static inline const QRectF kNoBox = QRectF(-1.0, -1.0, -1.0, -1.0);
    static constexpr double kDefaultHoldDuration = 10.0;
    static constexpr double kNotReadyForTime = -666.0;

    // --- Creation ------------------------------------------------------------

    // init: every default (see the fields below).
    template <class Item = KVRCGItem>
    static std::shared_ptr<Item> create()
    {
        auto item = std::make_shared<Item>(ConstructionKey{});
        static_cast<KVRCGItem &>(*item).init();
        return item;
    }
    // initWithFrame: init, then the frame as given and the anchor point at
    // its centre.
    template <class Item = KVRCGItem>
    static std::shared_ptr<Item> createWithFrame(const QRectF &frame)
    {
        auto item = std::make_shared<Item>(ConstructionKey{});
        static_cast<KVRCGItem &>(*item).initWithFrame(frame);
        return item;
    }
    // initWithFrame:anchorPoint: init, then frame and anchor point as given.
    template <class Item = KVRCGItem>
    static std::shared_ptr<Item> createWithFrameAnchorPoint(const QRectF &frame, const QPointF &anchorPoint)
    {
        auto item = std::make_shared<Item>(ConstructionKey{});
        static_cast<KVRCGItem &>(*item).initWithFrameAnchorPoint(frame, anchorPoint);
        return item;
    }
    // initWithFrame:color: init, the colour stored as given, then as
    // initWithFrame.
    template <class Item = KVRCGItem>
    static std::shared_ptr<Item> createWithFrameColor(const QRectF &frame, const Color &color)
    {
        auto item = std::make_shared<Item>(ConstructionKey{});
        static_cast<KVRCGItem &>(*item).initWithFrameColor(frame, color);
        return item;
    }

    // initWithXMLElement:CGProject:outError: an item of the kind read from
    // its element (KVRCGItemPersistence.cpp). Null when the kind reports an
    // error (then in *outError when given; the base never does).
    template <class Item = KVRCGItem>
    static std::shared_ptr<Item> createWithXMLElement(const platform::XmlElement &element,
                                                      const std::weak_ptr<KVRCGProjectInterface> &project,
                                                      platform::Error *outError = nullptr)
    {
        auto item = std::make_shared<Item>(ConstructionKey{});
        if (!static_cast<KVRCGItem &>(*item).initWithXMLElement(element, project, outError))
            return nullptr;
        return item;
    }

    // An object with no textures, identity or transitions yet: only the
    // create functions use it, and they run init at once.
    explicit KVRCGItem(ConstructionKey);
    // Hands the textures and the vertex-buffer names to the GL context's
    // deferred deletion (any thread).
    ~KVRCGItem() override;

    KVRCGItem(const KVRCGItem &) = delete;
    KVRCGItem &operator=(const KVRCGItem &) = delete;

    // --- What item kinds override ---------------------------------------------

    // The class of the item's two textures: the drawn texture
    // (KVRCoreGraphicOpenGLTexture); empty for kinds that draw none.
    virtual KVRTextureClass textureClass() const;
    // "Untitled Item".
    virtual QString defaultDisplayName() const;
    // The rectangle every frame setter stores: each of x, y, width and
    // height rounded up to a whole number.
    virtual QRectF validRectWithRect(const QRectF &rect) const;
    // Whether the item can play a transition type: every type.
    virtual bool acceptAnimationType(int32_t type) const;
    // The object that draws the texture when there is no drawing block:
    // none.
    virtual std::shared_ptr<KVRCGDrawableObject> drawer() const;
    // Replaces the key-frame animations with those of the two transitions
    // (KVRBasicAnimation::keyFrameAnimationsFromBasicInAnimation) for the
    // project's display size (1920 x 1080 without a project or a display
    // mode). setFrameAnchorPoint calls it for user items, the mark
    // operations and project status changes below too. Main thread.
    virtual void updateKeyFrameAnimations();
    // The moment an editor shows when it previews the item: the end of the
    // in transition.
    virtual double previewTime() const;
    // Sent by the project on each status change (KVRPlaybackStatus
    // numbering): a stay-forever item rebuilds its key frames when either
    // status is Stopping, since its out transition moves then. Main thread.
    virtual void projectChangedFromStatus(int32_t oldStatus, int32_t newStatus);
    // Whether the item clips its expand and push transitions with a
    // scissor box that slides with it (text items do): no.
    virtual bool clipsTransitionsWithScissorBox() const { return false; }
    virtual void stop() {}
    virtual void cleanup() {}
    // A looping project restarts: only dynamic tickers answer (they start
    // their crawl and source again); nothing here.
    virtual void resetDynamicTicker() {}
    virtual bool isPublishable() const { return false; }
    virtual QStringList publishedKeys() const { return {}; }
    // The start and stop conditions the item offers its project; none here.
    virtual QList<std::shared_ptr<KVRCondition>> possibleStartConditions() const { return {}; }
    virtual QList<std::shared_ptr<KVRCondition>> possibleStopConditions() const { return {}; }
    virtual QImage iconImage() const { return {}; }
    virtual QImage selectedIconImage() const { return {}; }
    // The application's image of that name (":/images/<name>.png"), looked
    // up once per name and kept; a null image when there is none. Any thread.
    static QImage applicationImage(const QString &name);
    virtual QString errorDescription() const { return {}; }
    virtual QString warningDescription() const { return {}; }

    // --- Geometry -------------------------------------------------------------

    QRectF frame() const;
    QPointF anchorPoint() const;
    // The last rectangle given to setFrameAnchorPoint; equal to frame after
    // every vertex rebuild.
    QRectF outerFrame() const;
    void setOuterFrame(const QRectF &rect);

    // v = validRectWithRect(rect); nothing when v is the frame. Else the
    // anchor point moves with the frame's origin and setFrameAnchorPoint
    // places v there.
    virtual void setFrame(const QRectF &rect);
    // v = validRectWithRect(rect); nothing when v is the outer frame and the
    // point the anchor point. Else the translation goes to the point, the
    // positions are rebuilt from v around it, frame follows, and a user item
    // rebuilds its key frames.
    virtual void setFrameAnchorPoint(const QRectF &rect, const QPointF &anchorPoint);
    // The one-time vertex set-up: the anchor point is stored, and the item's
    // vertices from v = validRectWithRect(rect) (the texture rectangle, the
    // colour, the anchor point) followed by the selection vertices (v, the
    // selection colour, anchor (0, 0)) go to setVertices with the count 4.
    // Rendering thread, holding the item's GL context.
    void setFrameColorAnchorPoint(const QRectF &rect, const Color &color, const QPointF &anchorPoint);
    // Before the vertex set-up: frame = validRectWithRect(rect) and the
    // colour set. After it: setFrameColorAnchorPoint with the anchor point,
    // which refuses ("already initialized").
    void setFrameColor(const QRectF &rect, const Color &color);

    // Makes the vertex array and buffer: verticeCount records, and for a
    // selectable item the 4 selection records after them (so the span
    // holds count + 4 records then). Refused, with nothing changed, when
    // the buffer exists ("already initialized"), when the item's GL context
    // is not held by this thread, or when the span is too short (console
    // notes). Rendering thread, holding the item's GL context.
    void setVertices(std::span<const GLVertex3D> vertices, uint32_t count, GLenum primitiveType);

    // The four records of a rectangle (positions relative to the anchor
    // point, z 0; texture coordinates of the texture rectangle with the
    // flips; the colour's red, green, blue and alpha in RGB), in drawing
    // order. The rectangle is used as it is: the frame setters have made it
    // valid already.
    std::array<GLVertex3D, 4> verticesFromRect(const QRectF &rect, const QRectF &textureRect, const Color &color,
                                               const QPointF &anchorPoint) const;
    std::array<KVRVertexPosition, 4> verticesPositionsFromRect(const QRectF &rect, const QPointF &anchorPoint) const;
    // With the flips: horizontal exchanges vertices 0 and 1 and 2 and 3;
    // exactly one of the texture's shouldFlipVertically and
    // flipTextureVertically exchanges 0 and 3 and 1 and 2.
    std::array<KVRTextureCoordinate, 4> verticesTexturePositionsFromRect(const QRectF &textureRect) const;

    // frame = anchor point + bounding box of the positions (announced as
    // "frame"); outer frame = frame; the selection rectangle follows.
    void updateFrameRect();
    // Copies the positions (verticeCount of them) and raises the positions
    // flag, unless x and y of every one are unchanged.
    void setPositions(std::span<const KVRVertexPosition> positions);
    // The same for texture coordinates.
    void setTexCoord(std::span<const KVRTextureCoordinate> coordinates);
    // Ignored for an unselectable item and when unchanged; else stored, and
    // its corners (anchor (0, 0)) go to setSelectionPositions.
    void setSelectionRect(const QRectF &rect);
    QRectF selectionRect() const;
    // Copies the 4 positions and raises their flag unless x and y of all
    // four are unchanged.
    void setSelectionPositions(std::span<const KVRVertexPosition, 4> positions);

    // The part of the texture mapped onto the quad, (0, 0, 1, 1) at first;
    // setting it recomputes the texture coordinates with the flips.
    QRectF textureRect() const;
    void setTextureRect(const QRectF &rect);
    bool flipTextureHorizontally() const { return m_flipTextureHorizontally.load(); }
    void setFlipTextureHorizontally(bool flip);
    bool flipTextureVertically() const { return m_flipTextureVertically.load(); }
    void setFlipTextureVertically(bool flip);

    // Edges: each ends in setFrame with the size unchanged.
    void setMinX(double x);
    void setMinY(double y);
    void setMidX(double x);
    void setMidY(double y);
    void setMaxX(double x);
    void setMaxY(double y);
    double minX() const { return frame().x(); }
    double minY() const { return frame().y(); }
    double x() const { return frame().x(); }
    double y() const { return frame().y(); }
    double width() const { return frame().width(); }
    double height() const { return frame().height(); }
    // The origin stays; with keepAspectRatio the other side scales by
    // new / max(1, old), else it stays.
    void setWidth(double width);
    void setHeight(double height);

    // Each component rounded up to a whole number.
    QSizeF naturalSize() const;
    void setNaturalSize(const QSizeF &size);
    // setFrame with naturalSize centred on the frame's centre.
    virtual void revertToNaturalSize();
    void handleRevertToNaturalSizeScriptCommand() { revertToNaturalSize(); }

    // naturalScissorBox, or frame when the natural box is kNoBox.
    QRectF animationBox() const;
    QRectF naturalScissorBox() const;
    void setNaturalScissorBox(const QRectF &box);
    virtual QRectF scissorBox() const;
    void setScissorBox(const QRectF &box);
    QSizeF textureSize() const;
    void setTextureSize(const QSizeF &size);

    // The size of one texture tile, (0, 0) when the texture is not tiled.
    // A new size that is not (0, 0) goes to both textures with GL_REPEAT
    // wrapping; (0, 0) leaves the textures as they are.
    QSizeF tileSize() const;
    void setTileSize(const QSizeF &size);

    // --- Colour and identity ----------------------------------------------------

    Color color() const;
    // Raises the colour flag when the colour differs and stores it as
    // rgbaColor().
    void setColor(const Color &color);
    virtual Color fillColor() const { return color(); }
    virtual void setFillColor(const Color &color) { setColor(color); }
    Color selectionColor() const;
    // Stored as given; raises the selection-colour flag when it differs.
    void setSelectionColor(const Color &color);

    QString displayName() const override;
    // A null name counts as empty; an unchanged name does nothing; else both
    // textures take it too.
    void setDisplayName(const QString &name);
    QString uniqueID() const override;
    void setUniqueID(const QString &uniqueID);
    void regenerateUniqueID();
    // The class name of the item's kind ("KVRShapeItem").
    QString conditionKindName() const override;
    std::shared_ptr<platform::Observable> conditionObservable() override { return shared_from_this(); }

    bool isUserItem() const { return m_isUserItem.load(); }
    // NO also makes the item unselectable (YES does not make it selectable).
    void setIsUserItem(bool isUserItem);
    // Tells the delegate when the value changes.
    virtual bool isReadyForPlayback() const { return m_readyForPlayback.load(); }
    virtual void setIsReadyForPlayback(bool ready);

    std::shared_ptr<KVRCGItemDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<KVRCGItemDelegate> &delegate);
    std::shared_ptr<KVRCGProjectInterface> CGProject() const override;
    virtual void setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project);
    std::shared_ptr<KVRCGItem> superItem() const;
    void setSuperItem(const std::weak_ptr<KVRCGItem> &superItem);

    // --- Transitions and key frames ------------------------------------------------

    // Never null: a null transition is replaced by a new one of type none;
    // the item becomes the owner of every transition set.
    std::shared_ptr<KVRBasicAnimation> inAnimation() const;
    void setInAnimation(std::shared_ptr<KVRBasicAnimation> animation);
    std::shared_ptr<KVRBasicAnimation> outAnimation() const;
    void setOutAnimation(std::shared_ptr<KVRBasicAnimation> animation);
    // setType and setOption on both transitions with the item defaults
    // "KVRDefaultBeginAnimationTypeKey", "KVRDefaultBeginAnimationOptionKey",
    // "KVRDefaultEndAnimationTypeKey" and "KVRDefaultEndAnimationOptionKey"
    // (read as integers).
    void applyDefaultAnimations();

    // A copy of the key-frame animations in force, by key.
    QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> animations() const;
    // Swaps the whole dictionary in. The rendering thread reads the
    // animations, so one is never changed once it is given here: rebuild
    // and swap instead.
    void setAnimations(const QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> &animations);
    // Stores one animation under its key (replacing the one there).
    void addAnimation(const std::shared_ptr<KVRKeyFrameAnimation> &animation);

    // --- Timing (seconds of project time; main thread) ------------------------------

    // The duration of an item that stays forever while its project is not
    // stopping.
    static constexpr double kStayForeverDuration = 9999999999.0;

    // Stored rounded to hundredths, halves away from zero.
    void setBeginTime(double beginTime);
    void setHoldDuration(double holdDuration);
    // Stored as max(0, delay).
    void setStayForeverDelay(double delay);
    // Stored as given.
    void setProjectStoppingHoldDuration(double holdDuration);

    // kStayForeverDuration for a stay-forever item whose project is not
    // stopping (no project counts as not stopping); else in + hold + out,
    // the hold being projectStoppingHoldDuration while the project stops.
    double duration() const;
    // kStayForeverDuration under the same condition, else holdDuration.
    double realHoldDuration() const;
    // -1 for a stay-forever item, else beginTime + duration.
    double endTime() const;
    double startOfInTransition() const;  // beginTime
    double endOfInTransition() const;    // beginTime + in duration
    double startOfOutTransition() const; // endOfOutTransition - out duration
    double endOfOutTransition() const;   // beginTime + duration

    // Timeline editing, t in project seconds. The mark operations rebuild
    // the key frames; the move operations leave that to their caller.
    // setBeginTime(t).
    void markStartOfInTransition(double t);
    // Before the start, beginTime becomes t as it is (not rounded); the in
    // duration becomes max(0, t - beginTime).
    void markEndOfInTransition(double t);
    // Ends staying forever; t is raised to the end of the in transition (the
    // out duration then 0 first); the hold ends at t and the out duration
    // keeps the end where it was.
    void markStartOfOutTransition(double t);
    // Ends staying forever; t is raised to the end of the in transition; the
    // out duration reaches t.
    void markEndOfOutTransition(double t);
    // The end of the in transition stays.
    void moveStartOfInTransition(double t);
    // The start of the out transition stays (unless the item stays forever).
    void moveInTransitionTo(double t);
    // The end of the item stays (unless the item stays forever).
    void moveEndOfInTransitionTo(double t);
    void moveStartOfOutTransition(double t);
    // The hold ends at t (unless the item stays forever).
    void moveOutTransitionTo(double t);
    // The out duration reaches t.
    void moveEndOfOutTransitionTo(double t);

    // --- Item defaults (process-wide, KVRCGItemDefaults::shared(); any thread) ---

    static QVariantMap defaultsDictionary();
    // Fills in a value absent from the dictionary, without writing it to
    // the user defaults.
    static void registerDefaultValue(const QVariant &value, const QString &key);
    // Stores the value; with synchronize writes the whole dictionary to
    // "KVRCGItemDefaults" (false when that write is refused).
    static bool setDefaultValue(const QVariant &value, const QString &key, bool synchronize);
    static QVariant defaultValueForKey(const QString &key);
    // Empties the dictionary and the stored one.
    static bool resetItemsDefaults();

    // --- Stored forms (KVRCGItemPersistence.cpp; main thread) -------------------------
    //
    // The item element: named after the kind (CGItemTypeKey), children in
    // this order: "uniqueID", "displayName", "origin" (attributes "x", "y")
    // and "size" ("width", "height") truncated to whole numbers, "beginTime",
    // "holdDuration", "stayForever", "stopDelay" (stayForeverDelay),
    // "inAnimation" and "outAnimation" (the transitions' elements),
    // "locked", "hidden", "published" (only for a publishable kind),
    // "flipHorizontal", "flipVertical". Numbers in the C locale ("%f",
    // "%i"), Booleans "true" / "false". Anchor point, 3-D transform,
    // opacity, colour and shader are not stored. A kind calls the base's
    // XMLElement and appends its own children; the registry of element
    // names (KVRCGItemRegistry) reads them back.

    static inline const QString kXMLCGItemPasteboardType = QStringLiteral("KVRXMLCGItemPasteboardType");
    // The file-names form beside it: an XML property list (array) of the
    // items' asset paths. No kind has one, so the array is empty.
    static inline const QString kFileNamesPasteboardType = QStringLiteral("application/x-kvr-filenames+plist");
    static inline const QString kPasteboardRootName = QStringLiteral("root");
    static inline const QString kAbsolutePathName = QStringLiteral("absolutePath");

    // The kind's element name: "item" for the base (which no registry reads
    // back).
    virtual QString CGItemTypeKey() const;
    virtual platform::XmlElement XMLElement() const;
    // A new item of this kind read from this item's element, with the same
    // project and the same unique ID (regenerateUniqueID when the copy is to
    // live beside this item). Null when the kind fails to read its own
    // element.
    std::shared_ptr<KVRCGItem> newItemCopy() const;
    // The item's file, for kinds that show one (image, movie); empty when
    // the kind has none. Pasteboard elements carry its path ("absolutePath").
    virtual QUrl fileURL() const { return {}; }
    // The item as one whose files a project collects into its "Assets"
    // folder, or null. Kinds that show files answer themselves; a kind
    // derived from one of them that has no file (the live item) answers
    // null again, so asset collection asks this rather than the class.
    virtual KVRCGAssetItem *asAssetItem() { return nullptr; }
    // "<display name>:\t<frame as rectangle text>\t<unique ID>".
    QString pasteboardDescription() const;
    // A rectangle as text: "{{x, y}, {width, height}}", each number in its
    // shortest exact form, C locale.
    static QString rectText(const QRectF &rect);
    // "type", "uniqueID", "displayName", "frame" (rectangle text),
    // "beginTime", "holdDuration" (doubles), "stayForever", "locked",
    // "hidden", "published" (Booleans), "defaultValue" (empty text).
    virtual QVariantMap dictionaryRepresentation() const;

    // Nothing for an empty list (the data is left untouched). Else the three
    // forms, in this order: kXMLCGItemPasteboardType (UTF-8 XML, root "root",
    // one element per item in list order, "absolutePath" appended for items
    // with a fileURL), kFileNamesPasteboardType, and plain text (the items'
    // pasteboardDescription lines joined by "\n").
    static void copyItems(const QList<std::shared_ptr<KVRCGItem>> &items, QMimeData &pasteboard);
    // New items, in document order, from the kXMLCGItemPasteboardType form
    // (none without it) through the element-name registry, with no project.
    // Pasted data comes from outside: a document that does not parse, or
    // whose root is not "root", gives nothing and one console note; an
    // element whose kind reports an error is skipped with "Failed to paste
    // item: <description>"; an unknown element name is skipped.
    static QList<std::shared_ptr<KVRCGItem>> itemsFromPasteboard(const QMimeData &pasteboard);

    // --- Remote control, undo keys and scripting (KVRCGItemKeyValueCoding.cpp) ---------

    // Whether every key of the dictionary may be applied. The base's keys,
    // in this order: "displayName" (text), "hidden", "originX", "originY",
    // "width", "height" (numbers; a Boolean is a number, a text never). The
    // first value of a wrong kind answers no with "Wrong type for '<key>'
    // property. Expected type '<string|number>'"; keys left over answer no
    // with "'<CGItemTypeKey>' error: '<key>' ... property is invalid or not
    // yet updatable" ("properties are" for several). Kinds check and remove
    // their own keys first, then ask the base with the rest.
    virtual bool canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const;
    // Applies the base's keys present, in the order above (so "width" before
    // "height" when both keep the aspect ratio); values of the wrong kind are
    // left out. Yes.
    virtual bool applyValuesFromRESTDictionary(const QVariantMap &dictionary);
    // The keys and values offered to remote control: none in the base.
    virtual QVariantMap publishedDictionary() const { return {}; }

    // The keys the project observes to record undo actions: "frame",
    // "keepAspectRatio", "isLocked", "isHidden", "isPublished",
    // "displayName", the two flips and the transition key paths. Kinds add
    // theirs.
    virtual QSet<QString> keysForValuesToObserveForUndo() const;
    // "beginTime", "stayForever", "stayForeverDelay", "holdDuration",
    // "inAnimation.duration", "outAnimation.duration".
    static const QSet<QString> &keypathsForValuesAffectingTiming();
    // Those and the transitions' "type" and "option".
    static const QSet<QString> &keypathsForValuesAffectingTransitions();
    // The undo action name of a key; null for a key without one. Kinds add
    // theirs and fall back on the base.
    virtual QString presentablePropertyNameForKey(const QString &key) const;

    // Sets a key the item knows (the undo keys, the timing keys, "width",
    // "height", "minX", "minY"); anything else goes to
    // setValueForUndefinedKey. A value of the wrong kind changes nothing and
    // writes the console note. Never throws.
    bool setValueForKey(const QString &key, const QVariant &value) override;
    // A dotted path whose first step leads to an object of the item
    // ("inAnimation.duration") is set along the path; anything else writes
    // "can't setValue:<value> forKey:<key>" to the console and changes
    // nothing.
    virtual bool setValueForUndefinedKey(const QString &key, const QVariant &value);

    static inline const QString kErrorDomain = QStringLiteral("KVRCGItemErrorDomain");
    enum ErrorCode {
        NoScriptableContainerError = 1, // the project gives no specifier of the item
    };
    // The project's specifier of the item; an error (NoScriptableContainerError)
    // when the item has no project or the project gives none.
    platform::Result<KVRUniqueIDSpecifier> objectSpecifier() const;

    // --- Textures and GL --------------------------------------------------------------

    std::shared_ptr<KVROpenGLTexture> texture() const;
    std::shared_ptr<KVROpenGLTexture> textureToUpdate() const;
    std::shared_ptr<KVROpenGLContext> openGLContext() const;
    virtual void setOpenGLContext(std::shared_ptr<KVROpenGLContext> context);
    DrawingBlock drawingBlock() const;
    void setDrawingBlock(DrawingBlock block);

    // The vertex array and buffer (0 until setVertices).
    GLuint vertexArrayObject() const;
    GLuint vertexBufferObject() const;
    bool isGLInitialized() const;
    uint32_t verticeCount() const { return m_verticeCount.load(); }
    // Copies of the arrays the buffer is rewritten from.
    std::vector<KVRVertexPosition> vertexPositions() const;
    std::vector<KVRTextureCoordinate> textureCoordinates() const;
    std::array<KVRVertexPosition, 4> selectionPositions() const;
    PendingUpdates pendingUpdates() const;
    // The scratch model-view matrix (16 floats, column-major).
    std::array<float, 16> modelViewMatrixValues() const;

    std::recursive_mutex &itemPropertyLock() const { return m_itemPropertyLock; }

    // --- Per-frame path (KVRCGItemRendering.cpp) ------------------------------------
    //
    // The compositor's contract, for every item and every frame: on the
    // rendering queue, holding the item's KVROpenGLContext (locked and
    // current), setOpenGLContext, then prepareForTime with the project's
    // time (or the compositor's own when that is negative), then, with the
    // scissor test on and the default blending in force, render for every
    // item that is not hidden (renderSelection for selected items in
    // editors), and at the end of the pass the context's cleanup(). Both
    // calls hold the property lock, so one thread at a time prepares or
    // draws an item. Called without the context held, they refuse with a
    // console note (debug builds assert).
    //
    // The texture is redrawn on the default-priority global queue (the
    // drawing job touches only textureToUpdate, the drawing block, the
    // drawer, tileSize, frame and shouldUpdateTexture, never GL; at most one
    // job per item is in flight; it reads the item when it starts and does
    // not keep it alive while the texture prepares) and uploaded and
    // swapped in by a later prepareForTime on the rendering queue.

    // Makes the vertex buffer when there is none (setFrameColorAnchorPoint
    // with the present frame, colour and anchor point). Rendering thread.
    virtual void glInitialize();
    // t below -0.001 stands for previewTime. Makes the buffer if needed,
    // runs the texture pipeline, applies the animations at t - beginTime
    // and stores t as readyForTime. Rendering thread.
    virtual void prepareForTime(double time);
    // Draws the item once (nothing when hidden or outside its time span at
    // readyForTime). Rendering thread.
    virtual void render(KVRGraphicContext &context);
    // How a render call ended: stopped because the item is hidden or
    // outside its time span, the draw skipped (shouldRender off), or drawn.
    // Text runs write console notes for the first three; nothing here.
    enum class RenderStep { Hidden, NotInTime, NotDrawn, Drawn };
    virtual void noteRenderStep(RenderStep) {}
    // startOfInTransition <= t <= endOfOutTransition, or t within 0.001 of
    // previewTime.
    virtual bool shouldRenderAtTime(double time) const;
    // Prepares a requested texture's data on the calling thread (no GL), as
    // the drawing job would, so that the next prepareForTime uploads it at
    // once; nothing when no update is requested or a job has it already.
    // For an item that must be ready by a known frame (a logo loaded ahead).
    void prepareTextureDataNow();
    // The time of the last prepareForTime (kNotReadyForTime before any).
    double readyForTime() const { return m_readyForTime.load(); }
    // The set-up around the draw call: vertex array, texture, scissor,
    // shader, pending buffer rewrites, polygon mode; and the tear-down:
    // the view's scissor back, the vertex array unbound. Kinds extend them.
    // Rendering thread, inside render.
    virtual void beforeRender(KVRGraphicContext &context);
    virtual void afterRender(KVRGraphicContext &context);
    // For the shaders that sample the item's texture (3, 10, 11, 18):
    // binds it on unit 0, or, without a GL name, switches drawing off and
    // unbinds GL_TEXTURE_2D. Other shaders: nothing.
    virtual void setupTexture();
    // MVP = projection x modelViewMatrix, then setupShader(context, mvp).
    virtual void setupShader(KVRGraphicContext &context);
    // KVRShaderManager::useShader with shaderID, the matrix and opacity.
    virtual void setupShader(KVRGraphicContext &context, const float *mvp);
    // (superItem's matrix or identity) x T(translation) x S(scaling) x
    // Rx x Ry x Rz (degrees), built in the item's own storage; valid while
    // the caller holds the property lock and until the next call.
    const float *modelViewMatrix();
    // The super item's, else the selection rectangle's origin minus the
    // frame's.
    QPointF selectionTranslation() const;
    // modelViewMatrix x T(selectionTranslation, 0), in storage of its own.
    const float *selectionModelViewMatrix();
    // Overridden scissor 1: yes; -1: when scissorBox is a box; else no.
    bool shouldApplyScissor() const;

    // The texture pipeline, run by prepareForTime in this order.
    // performCoreGraphicUpdates prepares a requested texture's data on a
    // global queue.
    virtual void performCoreGraphicUpdates();
    // The texture to prepare, claimed (state PreparingData), when an update
    // is requested and no job has it; else null.
    std::shared_ptr<KVROpenGLTexture> claimTextureUpdate();
    // The drawing job's body: the item's drawing settings, then the data.
    static void prepareTextureData(const std::weak_ptr<KVRCGItem> &weakSelf,
                                   const std::shared_ptr<KVROpenGLTexture> &target);
    virtual void performNewTextureUpload();
    virtual void updateLastTextureVersion();
    // The drawn texture; the texture rectangle is applied again (the new
    // texture may flip differently).
    void setTexture(std::shared_ptr<KVROpenGLTexture> texture);
    // Both textures to the GL context's deferred deletion.
    virtual void cleanTexture();

    // Buffer rewrites (rendering thread, holding the context): the colour
    // into the item's vertices, the selection colour into the selection
    // vertices, positions, texture coordinates (also into the selection
    // vertices when the buffer has them), selection positions. Rewrites of
    // selection vertices do nothing on a buffer made without them.
    void updateColor(const Color &color);
    void updateSelectionColor(const Color &color);
    void updatePositions(std::span<const KVRVertexPosition> positions);
    void updateTexCoords(std::span<const KVRTextureCoordinate> coordinates);
    void updateSelectionPositions(std::span<const KVRVertexPosition, 4> positions);

    // The selection frame of editing views: the outline of the selection
    // rectangle in the selection colour and, while the rectangle has moved
    // away from the frame, the texture once more at 0.7 over it. An item
    // whose buffer has no selection vertices draws nothing. Rendering
    // thread.
    virtual void renderSelection(KVRGraphicContext &context);
    virtual void beforeRenderSelection(KVRGraphicContext &context);
    virtual void afterRenderSelection(KVRGraphicContext &context);
    // The translucent copy drawn over the selection vertices, and whether the
    // item has a texture for it (kinds with a texture of another kind answer
    // for theirs). Rendering thread, under the item's property lock.
    virtual void renderSelectionTextureInGraphicContext(KVRGraphicContext &context, double opacity);
    virtual bool hasSelectionPreviewTexture() const;
    // Movie items show no translucent copy of their texture while their
    // selection is dragged: they answer yes.
    virtual bool isMovieItem() const { return false; }

    // Passed to both textures with the item's GL context held (applied at
    // once to an uploaded texture). Any thread not holding another context.
    void setMinFilter(GLint filter);
    void setMagFilter(GLint filter);
    // The drawn texture's.
    GLint minFilter() const;
    GLint magFilter() const;

    // A GPU timer started now, described by the display name, kept by the
    // item; none for a screen preview. elapsed() sums the kept timers'
    // nanoseconds and lets them go; the caller has ended each (markOut).
    // Rendering thread, holding the context.
    KVRGLTimeStamp *GLTimeStampWithGraphicContext(const KVRGraphicContext &context);
    uint64_t elapsed();

    // "<KVRCGItem: 0x...> <display name>".
    virtual QString description() const;

    // --- Plain properties ----------------------------------------------------------------

    bool shouldRender() const { return m_shouldRender.load(); }
    void setShouldRender(bool value);
    bool isHidden() const { return m_isHidden.load(); }
    void setIsHidden(bool value);
    bool isLocked() const { return m_isLocked.load(); }
    void setIsLocked(bool value);
    bool keepAspectRatio() const { return m_keepAspectRatio.load(); }
    void setKeepAspectRatio(bool value);
    bool ignoreUndoChanges() const { return m_ignoreUndoChanges.load(); }
    void setIgnoreUndoChanges(bool value);
    bool isSelectable() const { return m_isSelectable.load(); }
    void setIsSelectable(bool value);
    bool isPublished() const { return m_isPublished.load(); }
    void setIsPublished(bool value);
    bool stayForever() const { return m_stayForever.load(); }
    void setStayForever(bool value);
    bool shouldUpdateTexture() const { return m_shouldUpdateTexture.load(); }
    virtual void setShouldUpdateTexture(bool value);
    bool performingCGDrawing() const { return m_performingCGDrawing.load(); }
    void setPerformingCGDrawing(bool value);

    float opacity() const { return m_opacity.load(); }
    void setOpacity(float value);
    float rotationX() const { return m_rotationX.load(); }
    void setRotationX(float value);
    float rotationY() const { return m_rotationY.load(); }
    void setRotationY(float value);
    float rotationZ() const { return m_rotationZ.load(); }
    void setRotationZ(float value);
    float translationX() const { return m_translationX.load(); }
    void setTranslationX(float value);
    float translationY() const { return m_translationY.load(); }
    void setTranslationY(float value);
    float translationZ() const { return m_translationZ.load(); }
    void setTranslationZ(float value);
    float scalingX() const { return m_scalingX.load(); }
    void setScalingX(float value);
    float scalingY() const { return m_scalingY.load(); }
    void setScalingY(float value);
    float scalingZ() const { return m_scalingZ.load(); }
    void setScalingZ(float value);

    GLenum primitiveType() const { return m_primitiveType.load(); }
    void setPrimitiveType(GLenum value);
    GLenum polygonMode() const { return m_polygonMode.load(); }
    void setPolygonMode(GLenum value);
    GLenum sFactorRGB() const { return m_sFactorRGB.load(); }
    void setSFactorRGB(GLenum value);
    GLenum dFactorRGB() const { return m_dFactorRGB.load(); }
    void setDFactorRGB(GLenum value);
    GLenum sFactorAlpha() const { return m_sFactorAlpha.load(); }
    void setSFactorAlpha(GLenum value);
    GLenum dFactorAlpha() const { return m_dFactorAlpha.load(); }
    void setDFactorAlpha(GLenum value);
    // Stored only: the blend equation is never set from it.
    GLenum blendFunc() const { return m_blendFunc.load(); }
    void setBlendFunc(GLenum value);
    virtual KVRShaderID shaderID() const { return m_shaderID.load(); }
    virtual void setShaderID(KVRShaderID value);

    // Seconds of project time; their setters are with the timing above.
    double beginTime() const { return m_beginTime.load(); }
    double holdDuration() const { return m_holdDuration.load(); }
    double projectStoppingHoldDuration() const { return m_projectStoppingHoldDuration.load(); }
    double stayForeverDelay() const { return m_stayForeverDelay.load(); }

    uint64_t assetsBytesCount() const { return m_assetsBytesCount.load(); }
    void setAssetsBytesCount(uint64_t count);

    // --- Class-level settings (process-wide; any thread) --------------------------------

    // -1 (default) lets each item decide whether it clips; 1 forces clipping
    // for every item; any other value turns it off.
    static int overriddenScissor();
    static void setOverriddenScissor(int value);
    static bool showOfflineFiles();
    static void setShowOfflineFiles(bool show);
    // Kept for callers; it changes nothing.
    static void setAllowMipMap(bool allow);
    // Calibrated RGB (33, 125, 235) / 255, alpha 1; the fill the same with
    // alpha 0.1; made once.
    static const Color &defaultSelectionStrokeColor();
    static const Color &defaultSelectionFillColor();
    // A new gradient from the stroke colour to the fill colour.
    static Gradient defaultFillGradient();

    // --- Observation ------------------------------------------------------------------------

    QVariant valueForKey(const QString &key) const override;
    std::shared_ptr<platform::Observable> observableForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

protected:
    // Run once, by the create functions, on the finished object. Kinds
    // extend them (calling the base first). No initialiser touches GL.
    virtual void init();
    virtual void initWithFrame(const QRectF &frame);
    void initWithFrameAnchorPoint(const QRectF &frame, const QPointF &anchorPoint);
    void initWithFrameColor(const QRectF &frame, const Color &color);
    // Reads the item element: initWithFrame with the whole-number origin and
    // size, then the project, the unique ID (a missing or empty one keeps
    // the new one init gave), display name, user item, times, transitions,
    // key frames and flags. Kinds extend it (calling the base first) and
    // answer false, with *outError when given, when they cannot read their
    // part. The base always succeeds.
    virtual bool initWithXMLElement(const platform::XmlElement &element,
                                    const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError);
    // An item of this kind on which no initialiser has run yet (newItemCopy
    // runs initWithXMLElement on it). Each kind answers its own class.
    virtual std::shared_ptr<KVRCGItem> newBlankItem() const;

    // Stores and announces a scalar.
    template <typename T, typename U>
    void setAtomicAndNotify(const QString &key, std::atomic<T> &field, U value)
    {
        willChange(key);
        field.store(T(value));
        didChange(key);
    }
    // Stores and announces a value guarded by the property lock (held only
    // for the store).
    template <typename T>
    void setLockedAndNotify(const QString &key, T &field, const T &value)
    {
        willChange(key);
        {
            std::lock_guard lock(m_itemPropertyLock);
            field = value;
        }
        didChange(key);
    }

    // Fields grouped by the lock that guards them.

    // --- Under m_itemPropertyLock --------------------------------------------------------------
    mutable std::recursive_mutex m_itemPropertyLock;
    QString m_displayName;
    Color m_color = Color::calibratedRGB(1.0, 1.0, 1.0, 1.0);
    Color m_selectionColor;
    std::vector<KVRVertexPosition> m_positions;         // verticeCount of them
    std::vector<KVRTextureCoordinate> m_texCoords;      // verticeCount of them
    std::array<float, 16> m_modelViewMatrix{};          // identity at init
    QRectF m_frame;
    QRectF m_naturalScissorBox = kNoBox;
    QRectF m_outerFrame;
    QPointF m_anchorPoint;
    QSizeF m_textureSize{0.0, 0.0}; // QSizeF() would be (-1, -1)
    QSizeF m_naturalSize{50.0, 50.0};
    QRectF m_scissorBox = kNoBox;
    QRectF m_textureRect{0.0, 0.0, 1.0, 1.0};
    std::array<KVRVertexPosition, 4> m_selectionPositions{};
    QRectF m_selectionRect;
    PendingUpdates m_pending;
    GLuint m_vertexArray = 0;
    GLuint m_vertexBuffer = 0;
    bool m_glInitialized = false;

    // --- Under m_referencesLock ("atomic" references) --------------------------------------------
    mutable std::mutex m_referencesLock;
    QString m_uniqueID;
    std::shared_ptr<KVROpenGLTexture> m_texture;
    std::shared_ptr<KVROpenGLTexture> m_textureToUpdate;
    std::shared_ptr<KVROpenGLContext> m_openGLContext;
    DrawingBlock m_drawingBlock;
    QSizeF m_tileSize{0.0, 0.0};
    std::weak_ptr<KVRCGProjectInterface> m_project;
    std::weak_ptr<KVRCGItem> m_superItem;
    std::weak_ptr<KVRCGItemDelegate> m_delegate;
    std::shared_ptr<KVRBasicAnimation> m_inAnimation;
    std::shared_ptr<KVRBasicAnimation> m_outAnimation;

    // --- Under m_animationsMutex --------------------------------------------------------------------
    mutable std::mutex m_animationsMutex;
    QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>> m_animations;

    // --- Atomics ------------------------------------------------------------------------------------------
    std::atomic<bool> m_isUserItem{true};
    std::atomic<bool> m_isSelectable{true};
    std::atomic<bool> m_shouldRender{true};
    std::atomic<bool> m_isHidden{false};
    std::atomic<bool> m_isLocked{false};
    std::atomic<bool> m_keepAspectRatio{false};
    std::atomic<bool> m_ignoreUndoChanges{false};
    std::atomic<bool> m_isPublished{false};
    std::atomic<KVRShaderID> m_shaderID{KVRShaderTexture};
    std::atomic<GLenum> m_polygonMode{GL_FILL};
    std::atomic<bool> m_flipTextureHorizontally{false};
    std::atomic<bool> m_flipTextureVertically{false};
    std::atomic<uint64_t> m_assetsBytesCount{0};
    std::atomic<double> m_beginTime{0.0};
    std::atomic<double> m_holdDuration{kDefaultHoldDuration};
    std::atomic<double> m_projectStoppingHoldDuration{0.0};
    std::atomic<bool> m_stayForever{true};
    std::atomic<double> m_readyForTime{kNotReadyForTime}; // the time of the last preparation
    std::atomic<double> m_stayForeverDelay{0.0};
    std::atomic<uint32_t> m_verticeCount{4};
    std::atomic<GLenum> m_primitiveType{GL_TRIANGLE_FAN};
    std::atomic<float> m_opacity{1.0f};
    std::atomic<float> m_rotationX{0.0f};
    std::atomic<float> m_rotationY{0.0f};
    std::atomic<float> m_rotationZ{0.0f};
    std::atomic<float> m_translationX{0.0f};
    std::atomic<float> m_translationY{0.0f};
    std::atomic<float> m_translationZ{0.0f};
    std::atomic<float> m_scalingX{1.0f};
    std::atomic<float> m_scalingY{1.0f};
    std::atomic<float> m_scalingZ{1.0f};
    std::atomic<bool> m_shouldUpdateTexture{false};
    std::atomic<bool> m_readyForPlayback{false};
    std::atomic<GLenum> m_sFactorRGB{GL_ONE};
    std::atomic<GLenum> m_dFactorRGB{GL_ONE_MINUS_SRC_ALPHA};
    std::atomic<GLenum> m_sFactorAlpha{GL_ONE};
    std::atomic<GLenum> m_dFactorAlpha{GL_ONE_MINUS_SRC_ALPHA};
    std::atomic<GLenum> m_blendFunc{GL_FUNC_ADD};
    std::atomic<bool> m_performingCGDrawing{false};

    // --- Rendering thread, under m_itemPropertyLock (KVRCGItemRendering.cpp) --------------
    std::array<float, 16> m_selectionModelViewMatrix{};
    std::array<float, 16> m_mvpMatrix{};
    int m_bufferRecordCount = -1; // records the vertex buffer holds; -1 until asked
    std::vector<std::shared_ptr<KVRGLTimeStamp>> m_timeStamps;

private:
    // Whether the item's project is Stopping (no project: no).
    bool isProjectStopping() const;
    // in + hold + out with the hold in force.
    double finiteDuration(bool projectStopping) const;

    static std::atomic<int> s_overriddenScissor;
    static std::atomic<bool> s_showOfflineFiles;
};
