// The graphic item's data model without GL: defaults, creation, geometry
// setters, colours, identity, references, class-level settings and the
// kinds' icons.

#include "GraphicsTestSupport.h"

#include "tests/doubles/RecordingCGItemDelegate.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGLiveItem.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/render/KVRCoreGraphicOpenGLTexture.h"
#include "platform/Observer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace vantelo::test;

namespace {

// Counts the key-frame rebuilds the frame setters ask for.
class CountingItem : public KVRCGItem
{
public:
    // The ConstructionKey is only handed on to KVRCGItem. The tests make these items through
    // create and createWithFrame, which return the shared pointer that the ownership checks depend
    // on.
    explicit CountingItem(ConstructionKey key) : KVRCGItem(key) {}
    // Replaces the base rebuild altogether, so a test sees how often a setter asks for one without
    // any key frames being built.
    void updateKeyFrameAnimations() override { ++rebuilds; }
    int rebuilds = 0;
};

// A kind without textures and with its own name, as outline items are.
class TexturelessItem : public KVRCGItem
{
public:
    explicit TexturelessItem(ConstructionKey key) : KVRCGItem(key) {}
    // An empty texture class means the item gets no textures: texture() and textureToUpdate() both
    // return null, and the base setters have to cope with that.
    KVRTextureClass textureClass() const override { return {}; }
    QString defaultDisplayName() const override { return QStringLiteral("Untitled Outline"); }
};

// Counts the changes announced for each key.
class ChangeCounter : public platform::Observer
{
public:
    // Stops observing while counts and the observeValue override still exist. Once this body has
    // ended, counts is destroyed and the object is only a platform::Observer, so a later
    // notification would not arrive here.
    ~ChangeCounter() override { stopObserving(); }
    void observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &,
                      const void *) override
    {
        // The first change for a key inserts a zero and then raises it to 1. The tests read with
        // value(), which gives 0 for a key that was never announced and inserts nothing.
        ++counts[keyPath];
    }
    QHash<QString, int> counts;
};

// Compares the four numbers exactly. Rounding is part of what these tests check, so they avoid
// QRectF's own ==, which is a fuzzy comparison.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// Returns a std::string because that prints directly in a gtest failure message.
std::string text(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

// Pins the state of an untouched item. Other tests build on these values, for example the white
// colour, the unset scissor box and the false readiness flag.
TEST(GraphicItem, NewItemDefaults)
{
    const auto item = KVRCGItem::create();
    EXPECT_TRUE(sameRect(item->frame(), QRectF()));
    EXPECT_EQ(item->anchorPoint(), QPointF(0, 0));
    EXPECT_TRUE(sameRect(item->outerFrame(), QRectF()));
    EXPECT_EQ(item->holdDuration(), 10.0);
    EXPECT_EQ(item->beginTime(), 0.0);
    EXPECT_EQ(item->stayForeverDelay(), 0.0);
    EXPECT_TRUE(item->stayForever());
    EXPECT_EQ(item->opacity(), 1.0f);
    EXPECT_EQ(item->scalingX(), 1.0f);
    EXPECT_EQ(item->scalingY(), 1.0f);
    EXPECT_EQ(item->scalingZ(), 1.0f);
    EXPECT_EQ(item->rotationZ(), 0.0f);
    EXPECT_EQ(item->shaderID(), KVRShaderTexture);
    EXPECT_EQ(item->displayName(), QStringLiteral("Untitled Item"));
    EXPECT_EQ(item->sFactorRGB(), 1u);
    EXPECT_EQ(item->dFactorRGB(), 771u);
    EXPECT_EQ(item->sFactorAlpha(), 1u);
    EXPECT_EQ(item->dFactorAlpha(), 771u);
    EXPECT_EQ(item->blendFunc(), 0x8006u);
    EXPECT_EQ(item->polygonMode(), 0x1B02u);
    EXPECT_EQ(item->primitiveType(), 6u);
    // Four vertices match the four entries that vertexPositions() returns once a frame has been
    // set.
    EXPECT_EQ(item->verticeCount(), 4u);
    EXPECT_TRUE(item->isUserItem());
    EXPECT_TRUE(item->isSelectable());
    EXPECT_TRUE(item->shouldRender());
    EXPECT_FALSE(item->isHidden());
    EXPECT_FALSE(item->isLocked());
    EXPECT_FALSE(item->keepAspectRatio());
    EXPECT_FALSE(item->isReadyForPlayback());
    // The box of four -1 values stands for "not set". While it is in place, animationBox() answers
    // with the frame instead, as NaturalSizeAndAnimationBox checks.
    EXPECT_TRUE(sameRect(item->naturalScissorBox(), QRectF(-1, -1, -1, -1)));
    EXPECT_TRUE(sameRect(item->scissorBox(), QRectF(-1, -1, -1, -1)));
    // The natural size does not follow the frame: it is 50 by 50 here although the frame is empty.
    EXPECT_EQ(item->naturalSize(), QSizeF(50, 50));
    EXPECT_TRUE(sameRect(item->textureRect(), QRectF(0, 0, 1, 1)));
    EXPECT_EQ(item->tileSize(), QSizeF(0, 0));
    EXPECT_EQ(item->textureSize(), QSizeF(0, 0));
    EXPECT_EQ(item->color(), Color::calibratedRGB(1, 1, 1, 1));
    EXPECT_EQ(item->selectionColor(), KVRCGItem::defaultSelectionStrokeColor());
    // Creation leaves no flag raised. The setter tests need this, because they read a raised flag
    // as the effect of the one setter they called.
    EXPECT_EQ(item->pendingUpdates(), KVRCGItem::PendingUpdates{});
    // The extra parentheses around the array are needed: the preprocessor does not treat braces as
    // grouping and would split the macro arguments at each comma.
    EXPECT_EQ(item->modelViewMatrixValues(),
              (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(item->animations().isEmpty());

    // No GL objects until the rendering thread builds the buffer.
    EXPECT_FALSE(item->isGLInitialized());
    EXPECT_EQ(item->vertexArrayObject(), 0u);
    EXPECT_EQ(item->vertexBufferObject(), 0u);
    EXPECT_EQ(item->openGLContext(), nullptr);

    // Identity: a new UUID per item.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    // The pattern takes upper-case hexadecimal only, in groups of 8, 4, 4, 4 and 12 digits. It is
    // anchored at both ends, so surrounding braces or lower-case letters fail.
    EXPECT_TRUE(uuid.match(item->uniqueID()).hasMatch()) << item->uniqueID().toStdString();
    EXPECT_NE(KVRCGItem::create()->uniqueID(), item->uniqueID());
    // This has to be a copy taken before the call, since the ID is replaced inside the item.
    const QString before = item->uniqueID();
    item->regenerateUniqueID();
    EXPECT_NE(item->uniqueID(), before);

    // Two drawn textures, and two transitions of type none owned by the item.
    EXPECT_EQ(item->textureClass(), KVRTextureClass::of<KVRCoreGraphicOpenGLTexture>());
    // ASSERT rather than EXPECT, because the loop below dereferences both textures and a null one
    // has to end the test first.
    ASSERT_TRUE(item->texture());
    ASSERT_TRUE(item->textureToUpdate());
    EXPECT_NE(item->texture(), item->textureToUpdate());
    for (const auto &texture : {item->texture(), item->textureToUpdate()}) {
        // The cast succeeds for the class itself and for anything derived from it, so this checks
        // the real type of the object and not just what textureClass() reports.
        EXPECT_NE(dynamic_cast<KVRCoreGraphicOpenGLTexture *>(texture.get()), nullptr);
        EXPECT_TRUE(texture->uploadUsingAppleHint());
    }
    for (const auto &transition : {item->inAnimation(), item->outAnimation()}) {
        ASSERT_TRUE(transition);
        EXPECT_EQ(transition->type(), 0);
        EXPECT_EQ(transition->option(), 0);
        EXPECT_EQ(transition->duration(), 0.0);
        EXPECT_EQ(transition->item(), item);
    }
    // The two transitions start with equal values, so only their identity shows that the item did
    // not share one object between both ends.
    EXPECT_NE(item->inAnimation(), item->outAnimation());
}

TEST(GraphicItem, KindsChooseTheirTexturesAndNameAtCreation)
{
    // A virtual call made inside the KVRCGItem constructor would not reach the overrides of
    // TexturelessItem. The expectations below therefore hold only if the item asks for its texture
    // class and name after that constructor has run.
    const auto item = KVRCGItem::create<TexturelessItem>();
    EXPECT_FALSE(item->textureClass());
    EXPECT_EQ(item->texture(), nullptr);
    EXPECT_EQ(item->textureToUpdate(), nullptr);
    EXPECT_EQ(item->displayName(), QStringLiteral("Untitled Outline"));
    // Nothing to name, nothing to tile.
    item->setDisplayName(QStringLiteral("Box"));
    // No expectation follows for the tile size. The call only has to get through with both
    // textures null.
    item->setTileSize(QSizeF(8, 8));
    EXPECT_EQ(item->displayName(), QStringLiteral("Box"));
}

TEST(GraphicItem, Initialisers)
{
    // Fractions are chosen on purpose: setFrame would round this rectangle up to (-2, 8, 41, 30),
    // while the create functions keep it as it is.
    const QRectF rect(-2.5, 7.25, 40.5, 30);
    const auto withFrame = KVRCGItem::createWithFrame(rect);
    EXPECT_TRUE(sameRect(withFrame->frame(), rect)) << "kept as given until the vertices are built";
    // Without an explicit anchor the centre is used: -2.5 + 40.5 / 2 = 17.75 and 7.25 + 30 / 2 =
    // 22.25.
    EXPECT_EQ(withFrame->anchorPoint(), QPointF(17.75, 22.25));

    const auto withAnchor = KVRCGItem::createWithFrameAnchorPoint(rect, QPointF(1, 2));
    EXPECT_TRUE(sameRect(withAnchor->frame(), rect));
    // A given anchor is taken as it stands and is not replaced by the centre.
    EXPECT_EQ(withAnchor->anchorPoint(), QPointF(1, 2));

    // The colour is kept as given, grey included (setColor would convert it).
    const Color grey = Color::calibratedWhite(0.5, 0.75);
    const auto withColor = KVRCGItem::createWithFrameColor(rect, grey);
    EXPECT_EQ(withColor->color(), grey);
    EXPECT_TRUE(sameRect(withColor->frame(), rect));
    EXPECT_EQ(withColor->anchorPoint(), QPointF(17.75, 22.25));
    // A colour given at creation is part of the starting state, so it raises no flag, unlike the
    // same colour passed to setColor later.
    EXPECT_EQ(withColor->pendingUpdates(), KVRCGItem::PendingUpdates{});
}

TEST(GraphicItem, SetFrameRoundsUpMovesTheAnchorAndRebuildsKeyFramesOfUserItems)
{
    const QRectF start(10, 20, 100, 50);
    // Both passes expect the same geometry and the same notifications. Only the number of
    // key-frame rebuilds differs between user items and built-in ones.
    for (const bool userItem : {true, false}) {
        SCOPED_TRACE(userItem ? "user item" : "built-in item");
        const auto item = KVRCGItem::createWithFrame<CountingItem>(start);
        // Has to come before the setFrame calls, as the item's kind decides whether they ask for a
        // rebuild.
        item->setIsUserItem(userItem);
        ChangeCounter changes;
        item->addObserver(changes, QStringLiteral("frame"));

        // Rounds up to the current frame: nothing at all.
        item->setFrame(QRectF(9.2, 19.5, 99.1, 49.01));
        // Each number is rounded up on its own: 9.2 to 10, 19.5 to 20, 99.1 to 100 and 49.01 to
        // 50. That is the starting frame, so the setter has to compare after rounding, not before.
        EXPECT_TRUE(sameRect(item->frame(), start)) << text(item->frame());
        // Still the centre of the starting frame: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
        EXPECT_EQ(item->anchorPoint(), QPointF(60, 45));
        EXPECT_EQ(item->pendingUpdates(), KVRCGItem::PendingUpdates{});
        EXPECT_EQ(item->rebuilds, 0);
        EXPECT_EQ(changes.counts.value(QStringLiteral("frame")), 0);

        // Moved by (+7, +2): the anchor moves with it.
        item->setFrame(QRectF(16.5, 21.5, 100, 50));
        // 16.5 rounds up to 17 and 21.5 to 22, which makes the shift from (10, 20) exactly (+7,
        // +2).
        EXPECT_TRUE(sameRect(item->frame(), QRectF(17, 22, 100, 50))) << text(item->frame());
        // The rounded shift is added to the old anchor: 60 + 7 = 67 and 45 + 2 = 47. Using the
        // unrounded 6.5 and 1.5 would let the anchor drift away from the frame.
        EXPECT_EQ(item->anchorPoint(), QPointF(67, 47));
        EXPECT_TRUE(sameRect(item->outerFrame(), item->frame()));
        // The translation carries the anchor's position, which is why the vertices below can be
        // given relative to the anchor.
        EXPECT_EQ(item->translationX(), 67.0f);
        EXPECT_EQ(item->translationY(), 47.0f);
        EXPECT_TRUE(item->pendingUpdates().positions);
        // Built-in items take the new frame too but never ask for a rebuild.
        EXPECT_EQ(item->rebuilds, userItem ? 1 : 0);
        EXPECT_EQ(changes.counts.value(QStringLiteral("frame")), 1);
        const std::vector<KVRVertexPosition> positions = item->vertexPositions();
        // Guards the indexing below, which would read past the end of a shorter vector.
        ASSERT_EQ(positions.size(), 4u);
        // Positions are measured from the anchor. With the anchor in the centre of a 100 by 50
        // frame the corners lie at plus or minus 50 and 25, and entries 0 and 2 are opposite
        // corners.
        EXPECT_EQ(positions[0], (KVRVertexPosition{-50, 25, 0}));
        EXPECT_EQ(positions[2], (KVRVertexPosition{50, -25, 0}));

        // The same rectangle and anchor again: nothing.
        item->setFrameAnchorPoint(QRectF(17, 22, 100, 50), QPointF(67, 47));
        EXPECT_EQ(item->rebuilds, userItem ? 1 : 0);
        EXPECT_EQ(changes.counts.value(QStringLiteral("frame")), 1);
        // The counter is taken off explicitly while both objects are alive. It is declared after
        // the item and so is destroyed before it.
        item->removeObserver(changes, QStringLiteral("frame"));
    }
}

TEST(GraphicItem, WidthAndHeightKeepTheAspectWhenAsked)
{
    struct Case {
        QRectF start;
        bool keepAspect;
        bool width; // setWidth, else setHeight
        double value;
        QSizeF expected;
    };
    // The other side is scaled by new value / old value. Width 200 on 100 by 50 gives 50 * 200 /
    // 100 = 100. With an old width of 0 the divisor becomes 1, so width 30 gives 50 * 30 / 1 =
    // 1500 and no division by zero.
    const Case cases[] = {
        {{5, 6, 100, 50}, true, true, 200, {200, 100}},
        {{5, 6, 100, 50}, true, false, 25, {50, 25}},
        {{5, 6, 0, 50}, true, true, 30, {30, 1500}}, // the divisor is at least 1
        {{5, 6, 100, 0}, true, false, 30, {3000, 30}},
        {{5, 6, 100, 50}, false, true, 200, {200, 50}},
        {{5, 6, 100, 50}, false, false, 25, {100, 25}},
    };
    for (const Case &c : cases) {
        const auto item = KVRCGItem::createWithFrame(c.start);
        item->setKeepAspectRatio(c.keepAspect);
        if (c.width)
            item->setWidth(c.value);
        else
            item->setHeight(c.value);
        // The origin stays at (5, 6) in every case: the item grows or shrinks from there and not
        // around its centre.
        EXPECT_TRUE(sameRect(item->frame(), QRectF(QPointF(5, 6), c.expected)))
            << (c.width ? "width " : "height ") << c.value << " on " << text(c.start) << " gives "
            << text(item->frame());
    }
}

TEST(GraphicItem, EdgeSettersMoveTheFrameAndKeepItsSize)
{
    struct Case {
        const char *edge;
        // A pointer to member lets one table drive all six setters, so they must keep the same
        // signature.
        void (KVRCGItem::*setter)(double);
        double value;
        QPointF origin;
    };
    // The origin follows from the edge and the fixed size of 100 by 50: midX 100 gives 100 - 50 =
    // 50, maxY 100 gives 100 - 50 = 50. In the last case 0.5 - 50 = -49.5 is rounded up to -49,
    // towards zero, as setFrame rounds.
    const Case cases[] = {
        {"minX", &KVRCGItem::setMinX, 30, {30, 20}},   {"minY", &KVRCGItem::setMinY, 30, {10, 30}},
        {"midX", &KVRCGItem::setMidX, 100, {50, 20}},  {"midY", &KVRCGItem::setMidY, 100, {10, 75}},
        {"maxX", &KVRCGItem::setMaxX, 100, {0, 20}},   {"maxY", &KVRCGItem::setMaxY, 100, {10, 50}},
        {"midX half", &KVRCGItem::setMidX, 0.5, {-49, 20}},
    };
    for (const Case &c : cases) {
        const auto item = KVRCGItem::createWithFrame(QRectF(10, 20, 100, 50));
        (item.get()->*c.setter)(c.value);
        EXPECT_TRUE(sameRect(item->frame(), QRectF(c.origin, QSizeF(100, 50)))) << c.edge << ": " << text(item->frame());
        EXPECT_EQ(item->x(), c.origin.x()) << c.edge;
        EXPECT_EQ(item->minY(), c.origin.y()) << c.edge;
    }
}

TEST(GraphicItem, NaturalSizeAndAnimationBox)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 40));
    item->setNaturalSize(QSizeF(20.2, 9.5));
    // The natural size is rounded up like a frame: 20.2 to 21 and 9.5 to 10.
    EXPECT_EQ(item->naturalSize(), QSizeF(21, 10));
    item->revertToNaturalSize();
    // The frame shrinks around its old centre (50, 20). That gives x = 50 - 21 / 2 = 39.5, rounded
    // up to 40, and y = 20 - 10 / 2 = 15.
    EXPECT_TRUE(sameRect(item->frame(), QRectF(40, 15, 21, 10))) << text(item->frame());

    EXPECT_TRUE(sameRect(item->animationBox(), item->frame()));
    item->setNaturalScissorBox(QRectF(1, 2, 3, 4));
    // Once a natural scissor box is set it takes the place of the frame as the animation box.
    EXPECT_TRUE(sameRect(item->animationBox(), QRectF(1, 2, 3, 4)));
}

TEST(GraphicItem, TransitionsAreNeverEmptyAndBelongToTheItem)
{
    // Not const, because the test drops this reference at the end to destroy the item.
    auto item = KVRCGItem::create();
    // Holding the first transition keeps its memory in use. Otherwise a replacement could be
    // allocated at the same address, and the comparison below would say nothing.
    const auto firstIn = item->inAnimation();
    item->setInAnimation(nullptr);
    ASSERT_TRUE(item->inAnimation());
    // Passing null does not clear the transition: the item puts in a new one of type 0 and makes
    // itself its owner.
    EXPECT_NE(item->inAnimation(), firstIn);
    EXPECT_EQ(item->inAnimation()->type(), 0);
    EXPECT_EQ(item->inAnimation()->item(), item);

    item->setOutAnimation(nullptr);
    ASSERT_TRUE(item->outAnimation());
    EXPECT_EQ(item->outAnimation()->item(), item);

    const auto given = std::make_shared<KVRBasicAnimation>();
    EXPECT_EQ(given->item(), nullptr);
    item->setOutAnimation(given);
    EXPECT_EQ(item->outAnimation(), given);
    // The setter also links the transition back to the item. Before the call the transition had no
    // item.
    EXPECT_EQ(given->item(), item);

    // The transition does not keep its item alive.
    const std::weak_ptr<KVRCGItem> weak = item;
    // Keeps the transition alive beyond its item, so that its back reference can be checked
    // afterwards.
    const auto transition = item->inAnimation();
    item.reset();
    // Expires only if nothing else owns the item. A strong reference in any transition still held
    // here, given included, would form a cycle and keep it alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(transition->item(), nullptr);
}

TEST(GraphicItem, AnItemMadeBuiltInStaysUnselectable)
{
    const auto item = KVRCGItem::create();
    item->setIsUserItem(false);
    // Making the item built-in clears the selectable flag as a side effect, and the way back to
    // user item does not restore it.
    EXPECT_FALSE(item->isSelectable());
    item->setIsUserItem(true);
    EXPECT_TRUE(item->isUserItem());
    EXPECT_FALSE(item->isSelectable());

    // An unselectable item keeps no selection rectangle.
    item->setFrame(QRectF(0, 0, 10, 10));
    EXPECT_TRUE(sameRect(item->selectionRect(), QRectF()));
    // The frame did change, so the ordinary positions are due for an update, but no selection
    // vertices are requested for an item that cannot be selected.
    EXPECT_FALSE(item->pendingUpdates().selectionPositions);
}

TEST(GraphicItem, TileSizeReachesTheTexturesUnlessItIsZero)
{
    const auto item = KVRCGItem::create();
    item->setTileSize(QSizeF(48, 48));
    EXPECT_EQ(item->tileSize(), QSizeF(48, 48));
    // Both textures have to agree, whether they are currently shown or waiting for an update.
    for (const auto &texture : {item->texture(), item->textureToUpdate()}) {
        EXPECT_EQ(texture->size(), QSizeF(48, 48));
        EXPECT_EQ(texture->wrapMode(), GL_REPEAT);
    }

    // Zero resets the sizes kept by the item but is not passed on. The textures therefore keep 48
    // by 48 and their repeat mode, as the loop below checks.
    item->setTileSize(QSizeF(0, 0));
    EXPECT_EQ(item->tileSize(), QSizeF(0, 0));
    EXPECT_EQ(item->textureSize(), QSizeF(0, 0));
    for (const auto &texture : {item->texture(), item->textureToUpdate()}) {
        EXPECT_EQ(texture->size(), QSizeF(48, 48));
        EXPECT_EQ(texture->wrapMode(), GL_REPEAT);
    }
}

TEST(GraphicItem, ColoursRaiseTheirFlagsOnlyWhenTheyChange)
{
    struct Case {
        const char *what;
        Color given;
        bool flagRaised;
        Color stored;
    };
    // The first case equals the default of a new item, so it must not raise the flag. The grey is
    // converted before it is stored, 0.5 becoming 0.5 in each of red, green and blue, with alpha
    // left at 1.
    const Case cases[] = {
        {"the same white", Color::calibratedRGB(1, 1, 1, 1), false, Color::calibratedRGB(1, 1, 1, 1)},
        {"red", Color::deviceRGB(1, 0, 0, 1), true, Color::deviceRGB(1, 0, 0, 1)},
        {"a grey, stored as RGB", Color::calibratedWhite(0.5, 1), true, Color::genericRGB(0.5, 0.5, 0.5, 1)},
    };
    for (const Case &c : cases) {
        const auto item = KVRCGItem::create();
        ChangeCounter changes;
        item->addObserver(changes, QStringLiteral("fillColor"));
        item->setColor(c.given);
        EXPECT_EQ(item->pendingUpdates().color, c.flagRaised) << c.what;
        EXPECT_EQ(item->color(), c.stored) << c.what;
        EXPECT_EQ(item->fillColor(), c.stored) << c.what;
        // Observers are told once in each case, even for the unchanged white. Only the update flag
        // depends on a real change, so the two must not be tied together.
        EXPECT_EQ(changes.counts.value(QStringLiteral("fillColor")), 1) << c.what;
        item->removeObserver(changes, QStringLiteral("fillColor"));
    }

    const auto item = KVRCGItem::create();
    item->setSelectionColor(KVRCGItem::defaultSelectionStrokeColor());
    // The default stroke colour is what a new item already has, so setting it again requests no
    // update.
    EXPECT_FALSE(item->pendingUpdates().selectionColor);
    const Color grey = Color::calibratedWhite(0.25, 1);
    item->setSelectionColor(grey);
    EXPECT_TRUE(item->pendingUpdates().selectionColor);
    // Unlike setColor, the setter for the selection colour does no conversion to RGB.
    EXPECT_EQ(item->selectionColor(), grey) << "kept as given";
    // The fill and selection colours have separate flags, so changing one does not request an
    // update of the other.
    EXPECT_FALSE(item->pendingUpdates().color);
}

TEST(GraphicItem, DisplayNameReachesBothTextures)
{
    const auto item = KVRCGItem::create();
    ChangeCounter changes;
    item->addObserver(changes, QStringLiteral("displayName"));
    item->setDisplayName(QStringLiteral("Logo"));
    EXPECT_EQ(item->displayName(), QStringLiteral("Logo"));
    EXPECT_EQ(item->texture()->displayName(), QStringLiteral("Logo"));
    EXPECT_EQ(item->textureToUpdate()->displayName(), QStringLiteral("Logo"));
    item->setDisplayName(QStringLiteral("Logo"));
    // Two calls with the same name have been made by now, and only the first one counts.
    EXPECT_EQ(changes.counts.value(QStringLiteral("displayName")), 1) << "an unchanged name changes nothing";

    item->setDisplayName(QString());
    EXPECT_TRUE(item->displayName().isEmpty());
    // A null string is stored as an empty one that is not null. isNull() has to be asked
    // separately, because == treats the two alike.
    EXPECT_FALSE(item->displayName().isNull());
    EXPECT_EQ(item->texture()->displayName(), QString(""));
    item->removeObserver(changes, QStringLiteral("displayName"));
}

TEST(GraphicItem, ReadinessIsToldToTheDelegateOncePerChange)
{
    const auto item = KVRCGItem::create();
    auto delegate = std::make_shared<RecordingCGItemDelegate>();
    item->setDelegate(delegate);
    // A new item is already not ready, so this call changes nothing. Of the four calls only the
    // second and the fourth are real changes, which gives the two recorded notifications.
    item->setIsReadyForPlayback(false);
    item->setIsReadyForPlayback(true);
    item->setIsReadyForPlayback(true);
    item->setIsReadyForPlayback(false);
    const QList<RecordedCall> calls = delegate->recorder.calls();
    // Has to stop the test on a wrong count, as calls[0] and calls[1] are read next.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].arguments, (QVariantList{item->uniqueID(), true}));
    EXPECT_EQ(calls[1].arguments, (QVariantList{item->uniqueID(), false}));

    // The item does not keep its delegate.
    delegate.reset();
    // The test held the only strong reference, so a null delegate here shows that the item refers
    // to it weakly.
    EXPECT_EQ(item->delegate(), nullptr);
    // With the delegate gone the change still has to be stored, just without anybody being told.
    item->setIsReadyForPlayback(true);
    EXPECT_TRUE(item->isReadyForPlayback());
}

TEST(GraphicItem, ProjectAndSuperItemAreNotKeptAlive)
{
    const auto item = KVRCGItem::create();
    auto project = std::make_shared<RecordingCGProjectDocument>();
    // The double returns this prepared answer, so the specifier checked below shows that the call
    // reached the project through the item.
    project->objectSpecifierAnswer = KVRUniqueIDSpecifier{QStringLiteral("items"), item->uniqueID()};
    item->setCGProject(project);
    ASSERT_EQ(item->CGProject(), project);
    const auto specifier = item->CGProject()->objectSpecifierForGraphic(*item);
    ASSERT_TRUE(specifier);
    EXPECT_EQ(specifier->uniqueID, item->uniqueID());
    // The list must match in full, so attaching the project to the item has to leave no recorded
    // call of its own.
    EXPECT_EQ(project->recorder.callNames(), QStringList{QStringLiteral("objectSpecifierForGraphic")});
    project.reset();
    EXPECT_EQ(item->CGProject(), nullptr);

    auto parent = KVRCGItem::create();
    item->setSuperItem(parent);
    EXPECT_EQ(item->superItem(), parent);
    parent.reset();
    // The link to the parent is weak like the one to the project: dropping the last outside
    // reference clears it.
    EXPECT_EQ(item->superItem(), nullptr);
}

// These settings belong to the class and outlive the test. The scissor and offline settings are
// put back after use, because the test expects their defaults at the start and other tests in the
// same process share them.
TEST(GraphicItem, ClassLevelSettings)
{
    EXPECT_EQ(KVRCGItem::overriddenScissor(), -1);
    KVRCGItem::setOverriddenScissor(1);
    EXPECT_EQ(KVRCGItem::overriddenScissor(), 1);
    KVRCGItem::setOverriddenScissor(-1);
    EXPECT_FALSE(KVRCGItem::showOfflineFiles());
    KVRCGItem::setShowOfflineFiles(true);
    EXPECT_TRUE(KVRCGItem::showOfflineFiles());
    KVRCGItem::setShowOfflineFiles(false);
    KVRCGItem::setAllowMipMap(true);

    // The divisor is written as 255.0 to get a floating-point division. With integers 33 / 255
    // would be 0.
    EXPECT_EQ(KVRCGItem::defaultSelectionStrokeColor(), Color::calibratedRGB(33 / 255.0, 125 / 255.0, 235 / 255.0, 1));
    EXPECT_EQ(KVRCGItem::defaultSelectionFillColor(), Color::calibratedRGB(33 / 255.0, 125 / 255.0, 235 / 255.0, 0.1));
    // Compares addresses and not values: both calls have to return a reference to the same object.
    EXPECT_EQ(&KVRCGItem::defaultSelectionStrokeColor(), &KVRCGItem::defaultSelectionStrokeColor()) << "made once";
    const Gradient gradient = KVRCGItem::defaultFillGradient();
    // Guards the access to both stops below.
    ASSERT_EQ(gradient.numberOfColorStops(), 2);
    EXPECT_EQ(gradient.stops()[0].location, 0.0);
    EXPECT_EQ(gradient.stops()[1].location, 1.0);
    EXPECT_DOUBLE_EQ(gradient.stops()[1].color.alphaComponent(), 0.1);
}

TEST(GraphicItem, EveryKindShowsItsOwnIconsAndAHighlightedOneWhenSelected)
{
    // The shape type can only be set through the derived class, so the lambda does that first and
    // then returns the base pointer that the table stores.
    const auto shape = [](uint64_t type) {
        auto item = KVRCGItem::create<KVRShapeItem>();
        item->setShapeType(type);
        return std::shared_ptr<KVRCGItem>(item);
    };
    // The same class as the folder-based ticker in the table. Having a web feed as its source is
    // what makes it show the RSS icon, so the icon depends on the state of the item as well as on
    // its class.
    auto feedTicker = KVRCGItem::create<KVRCGDynamicTickerItem>();
    auto feed = KVRCGWebFeedSource::create();
    feedTicker->setSource(feed);
    const struct
    {
        std::shared_ptr<KVRCGItem> item;
        QString name; // without "OffState" / "OnState"
    } cases[] = {
        {KVRCGItem::create<KVRCGTextItem>(), QStringLiteral("TextItem")},
        {KVRCGItem::create<KVRCGTickerItem>(), QStringLiteral("TickerItem")},
        {KVRCGItem::create<KVRCGDynamicTickerItem>(), QStringLiteral("FolderBasedTickerItem")},
        {feedTicker, QStringLiteral("RSSTickerItem")},
        {KVRCGItem::create<KVRCGDigitalClockItem>(), QStringLiteral("DigitalClockItem")},
        {KVRCGItem::create<KVRAnalogClockItem>(), QStringLiteral("ClockItem")},
        {KVRCGItem::create<KVRCGImageItem>(), QStringLiteral("ImageItem")},
        {KVRCGItem::create<KVRCGImageSequenceItem>(), QStringLiteral("ImageSequenceItem")},
        {KVRCGItem::create<KVRCGMovieItem>(), QStringLiteral("MovieItem")},
        {KVRCGItem::create<KVRCGLiveItem>(), QStringLiteral("LiveItem")},
        {shape(KVRShapeItem::Rectangle), QStringLiteral("ShapeRectangle")},
        {shape(KVRShapeItem::RoundedRectangle), QStringLiteral("ShapeRoundedRectangle")},
        {shape(KVRShapeItem::Ellipse), QStringLiteral("ShapeElipse")},
    };
    // Collects the plain icons met so far, so that each new one is compared with all earlier ones.
    QList<QImage> seen;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QImage off = c.item->iconImage();
        const QImage on = c.item->selectedIconImage();
        // A missing icon ends the whole test here, before pixels are read from a null image.
        ASSERT_FALSE(off.isNull());
        ASSERT_FALSE(on.isNull());
        EXPECT_EQ(off.size(), QSize(32, 32));
        EXPECT_EQ(on.size(), QSize(32, 32));
        EXPECT_EQ(off, KVRCGItem::applicationImage(c.name + QStringLiteral("OffState")));
        EXPECT_EQ(on, KVRCGItem::applicationImage(c.name + QStringLiteral("OnState")));
        EXPECT_NE(off, on);
        // The selected icon stands on an opaque tile; the plain one on a
        // clear ground.
        EXPECT_EQ(qAlpha(on.pixel(16, 1)), 255);
        EXPECT_EQ(qAlpha(off.pixel(0, 0)), 0);
        // QImage compares by content, so two kinds using copies of the same picture are found too.
        EXPECT_FALSE(seen.contains(off)) << "each kind has an icon of its own";
        seen.append(off);
    }
    EXPECT_TRUE(KVRCGItem::applicationImage(QStringLiteral("NoSuchItemOffState")).isNull());
    // The feed is shut down last, because feedTicker uses it as its source while the icons are
    // compared.
    feed->destroySource();
}
