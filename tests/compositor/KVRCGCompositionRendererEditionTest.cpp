// The compositor of an editing view: its built-in items laid out for the
// editing format, which of them each kind of context draws, and the
// thumbnails of the active project.

#include "CompositorTestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "tests/graphics/ItemRenderHarness.h"

#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRRectangleGL.h"
#include "KVRIOLib/graphics/KVRSelectionItem.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace compositortest;
using vantelo::test::ItemRenderHarness;
using vantelo::test::RecordingCGProjectDocument;

namespace {

// Keeps the order of the list, so comparing the names also checks the order of the items.
QStringList namesOf(const QList<std::shared_ptr<KVRCGItem>> &items)
{
    QStringList names;
    for (const auto &item : items)
        names.append(item->displayName());
    return names;
}

// A guide sits at the format's rectangle: as given when it is made from
// it, or as the outline item makes any frame it is given valid (edges on
// whole pixels, lines on pixel centres).
testing::AssertionResult sitsAt(const KVRCGItem &guide, const QRectF &rect)
{
    const QRectF frame = guide.frame();
    // The second form asks the guide itself for its adjusted rectangle, so the check does not
    // repeat the rounding rules.
    if (frame == rect || frame == guide.validRectWithRect(rect))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << frame.x() << ", " << frame.y() << ", " << frame.width() << ", "
                                       << frame.height() << ") is not at (" << rect.x() << ", " << rect.y() << ", "
                                       << rect.width() << ", " << rect.height() << ")";
}

// The default is 1000/25000 of a second a frame, which is 25 frames per second. Another duration,
// such as 1001, gives a different format of the same size.
KVRDisplayMode::Ptr format1080(int64_t frameDuration = 1000, int32_t fieldDominance = KVRFieldDominanceProgressive)
{
    return std::make_shared<KVRDisplayMode>(QString(), frameDuration, 25000, 1920, 1080, fieldDominance);
}

// Gives each test a new compositor in edition mode on one OpenGL context shared by the suite.
// Neither initGL nor setDisplayMode is called here, because their order is part of what is tested.
class CompositorEditionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    // Released here rather than with the other statics at exit, so the context goes while the rest
    // of the program is still up.
    static void TearDownTestSuite() { s_context.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // unusable context.
        ASSERT_TRUE(s_context->isValid());
        compositor = std::make_shared<KVRCGCompositionRenderer>(s_context);
        compositor->setEditionMode(true);
    }

    static inline std::shared_ptr<KVROpenGLContext> s_context;
    std::shared_ptr<KVRCGCompositionRenderer> compositor;
};

// Runs the same checks for both orders of setDisplayMode and initGL. The compositor of the last
// round, which got its format after initGL, then serves for the changes of format below.
TEST_F(CompositorEditionTest, BuiltInItemsFollowTheEditingFormatWhicheverComesFirst)
{
    const QStringList background = {QStringLiteral("Colored Background Item"), QStringLiteral("Tiled Background Item")};
    const QStringList foreground = {QStringLiteral("Safe Area"), QStringLiteral("Title Area"),
                                    QStringLiteral("Current SelectionItem"), QStringLiteral("Dragging Selection"),
                                    QStringLiteral("Dragging Creation Item")};
    for (const bool formatFirst : {true, false}) {
        SCOPED_TRACE(formatFirst ? "format before initGL" : "format after initGL");
        // Replaces the fixture's compositor so that both rounds start without built-in items.
        compositor = std::make_shared<KVRCGCompositionRenderer>(s_context);
        compositor->setEditionMode(true);
        const auto format = format1080();
        if (formatFirst)
            compositor->setDisplayMode(format);
        compositor->initGL();
        if (!formatFirst)
            compositor->setDisplayMode(format);

        EXPECT_EQ(namesOf(compositor->backgroundItems()), background);
        EXPECT_EQ(namesOf(compositor->foregroundItems()), foreground);
        // The queue player and the logo are not among the items of an editing compositor, even
        // after initGL.
        EXPECT_FALSE(compositor->queuePlayerItem());
        EXPECT_FALSE(compositor->overlayLogoItem());
        EXPECT_EQ(compositor->outputRect(), QRectF(0, 0, 1920, 1080));

        EXPECT_TRUE(sitsAt(*compositor->safeAreaItem(), format->safeAreaRect().value()));
        EXPECT_TRUE(sitsAt(*compositor->titleAreaItem(), format->titleAreaRect().value()));
        const auto tiled = compositor->tiledBackgroundItem();
        EXPECT_EQ(tiled->frame(), QRectF(0, 0, 1920, 1080));
        EXPECT_EQ(tiled->tileSize(), QSizeF(48, 48));
        // The texture rectangle is counted in tiles, not pixels: 1920 / 48 = 40 across and 1080 /
        // 48 = 22.5 down.
        EXPECT_EQ(tiled->textureRect(), QRectF(0, 0, 40, 22.5)) << "the tile repeats 40 x 22.5 times";
        const auto colored = compositor->coloredBackgroundItem();
        EXPECT_EQ(colored->frame(), QRectF(0, 0, 1920, 1080));
        EXPECT_EQ(colored->shaderID(), KVRShaderColor);
        EXPECT_EQ(colored->color(), Color::calibratedRGB(0, 0, 0, 1));
        EXPECT_EQ(compositor->safeAreaItem()->color(), Color::calibratedRGB(1, 0, 0, 0.4));
        EXPECT_EQ(compositor->titleAreaItem()->color(), Color::calibratedRGB(0, 1, 0, 0.4));
        EXPECT_TRUE(compositor->currentSelectionItem()->renderTracker());
        for (const auto &item : compositor->backgroundItems() + compositor->foregroundItems())
            EXPECT_FALSE(item->isSelectable()) << item->displayName().toStdString();

        // A second initGL makes no second item.
        const auto safeArea = compositor->safeAreaItem();
        compositor->initGL();
        EXPECT_EQ(compositor->backgroundItems().size(), 2);
        EXPECT_EQ(compositor->foregroundItems().size(), 5);
        // Comparing the pointers shows that the item was kept; the counts alone would also fit an
        // item replaced by a new one.
        EXPECT_EQ(compositor->safeAreaItem(), safeArea);
    }

    // An editing format of the same size keeps the guides where they are
    // and only becomes the current format.
    const QRectF safeFrame = compositor->safeAreaItem()->frame();
    auto sameSize = format1080(1001);
    // The odd safe area gives a new layout away: if the compositor laid the guides out again for
    // this format, the safe area would move to (1, 1) and the next comparison would fail. The cast
    // is needed because the pointer is to a const format; the object itself was not made const.
    const_cast<KVRDisplayMode &>(*sameSize).setSafeAreaRect(QRectF(1, 1, 10, 10));
    compositor->setDisplayMode(sameSize);
    EXPECT_EQ(compositor->displayMode(), sameSize);
    EXPECT_EQ(compositor->safeAreaItem()->frame(), safeFrame);

    // A smaller one moves everything.
    auto small = smallFormat(640, 360);
    compositor->setDisplayMode(small);
    EXPECT_TRUE(sitsAt(*compositor->safeAreaItem(), small->safeAreaRect().value()));
    // The number of tiles follows the size: 640 / 48 is about 13.33 across and 360 / 48 = 7.5
    // down, so tiles are cut off at the edge and not stretched.
    EXPECT_EQ(compositor->tiledBackgroundItem()->textureRect(), QRectF(0, 0, 640.0 / 48, 360.0 / 48));
    EXPECT_EQ(compositor->coloredBackgroundItem()->frame(), QRectF(0, 0, 640, 360));
}

TEST_F(CompositorEditionTest, TheAnchorPointIsMadeOnRequestOnlyAndShowsItsMarker)
{
    compositor->initGL();
    EXPECT_FALSE(compositor->anchorPointItem()) << "initGL never makes it";
    compositor->createAndAddAnchorPointItem();
    // The second request must leave the first item in place, which the count of six below checks:
    // the five built-in foreground items and one anchor point.
    compositor->createAndAddAnchorPointItem();
    const auto anchor = compositor->anchorPointItem();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(compositor->foregroundItems().size(), 6);
    EXPECT_EQ(compositor->foregroundItems().last(), anchor);
    EXPECT_EQ(anchor->displayName(), QStringLiteral("AnchorPoint"));
    // A 16 x 16 square from -8 to 8 has its centre on the origin, where the anchor point is. The
    // size equals the picture's natural size checked at the end, so the marker is shown unscaled.
    EXPECT_EQ(anchor->frame(), QRectF(-8, -8, 16, 16));
    EXPECT_EQ(anchor->anchorPoint(), QPointF(0, 0));
    EXPECT_FALSE(anchor->isUserItem());

    // Its picture is the program's own resource, and it loads.
    ItemRenderHarness harness(s_context, QSize(32, 32));
    // Starts false, so the expectation below holds only if the harness reports that the marker
    // became ready.
    bool loaded = false;
    harness.frameUntil({anchor}, 0.0, [&] { return anchor->isReadyForPlayback(); }, &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(anchor->errors().isEmpty()) << anchor->errorDescription().toStdString();
    EXPECT_EQ(anchor->naturalSize(), QSizeF(16, 16));
}

// Asks the compositor for its lists directly and draws nothing. The table shows that the
// chessboard depends on its flag alone, while the coloured background also needs an opaque
// preview.
TEST_F(CompositorEditionTest, EachKindOfContextGetsItsBackgroundsGuidesAndSelections)
{
    compositor->setDisplayMode(format1080());
    compositor->initGL();
    struct Case
    {
        const char *name;
        // The order of these flags is the order of the values in the rows below; swapping two
        // would still compile.
        bool screenPreview, transparent, tiled, selections, guides;
        QStringList background, foreground;
    };
    const QString colored = QStringLiteral("Colored Background Item");
    const QString chess = QStringLiteral("Tiled Background Item");
    const QStringList selections = {QStringLiteral("Current SelectionItem"), QStringLiteral("Dragging Selection"),
                                    QStringLiteral("Dragging Creation Item")};
    const QStringList guides = {QStringLiteral("Safe Area"), QStringLiteral("Title Area")};
    // In the second row the preview is opaque and the chessboard is off, so the coloured
    // background takes its place; with selections on and guides off, only the three selection
    // items are in front. Where both groups are drawn, the guides come before the selections.
    const Case cases[] = {
        {"opaque preview with the chessboard", true, false, true, true, true, {chess}, guides + selections},
        {"opaque preview without the chessboard", true, false, false, true, false, {colored}, selections},
        {"transparent preview without the chessboard", true, true, false, false, true, {}, guides},
        {"transparent preview with the chessboard", true, true, true, false, false, {chess}, {}},
        {"output without the chessboard", false, false, false, false, false, {}, {}},
        {"output with the chessboard", false, false, true, true, true, {chess}, guides + selections},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each row keeps a flag from carrying over to the next.
        KVRGraphicContext context;
        context.setIsScreenPreview(c.screenPreview);
        context.setIsTransparent(c.transparent);
        context.setShouldRenderTiledBackground(c.tiled);
        context.setShouldRenderSelections(c.selections);
        context.setShouldRenderTitleAndSafeArea(c.guides);
        EXPECT_EQ(namesOf(compositor->backGroundItemsForContext(context)), c.background);
        EXPECT_EQ(namesOf(compositor->foregroundItemsForContext(context)), c.foreground);
    }
}

// The stroke colour is set during a render pass, so each step changes the selection, runs a pass
// and then reads the colour.
TEST_F(CompositorEditionTest, TheCurrentSelectionTakesTheColourOfASingleSelectedItem)
{
    compositor->setDisplayMode(smallFormat(64, 36));
    compositor->initGL();
    auto first = KVRCGItem::createWithFrame<KVRCGItem>(QRectF(4, 4, 10, 10));
    // Green is set on the first item only, so a stroke taken from it can be told from the default
    // one.
    first->setSelectionColor(Color::calibratedRGB(0, 1, 0, 1));
    auto second = KVRCGItem::createWithFrame<KVRCGItem>(QRectF(20, 4, 10, 10));
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->draw = {first, second};
    compositor->setDataSource(source);
    ItemRenderHarness harness(s_context, QSize(64, 36));
    auto pass = [&] {
        harness.pass([&](ItemRenderHarness::Pass &pass) { compositor->renderAtTime(0.0, 0, *pass.graphicContext); });
    };
    const auto current = compositor->currentSelectionItem();

    struct Step
    {
        const char *name;
        bool contextDrawsSelections;
        QList<std::shared_ptr<KVRCGItem>> selected;
        Color stroke;
    };
    // The order of the steps matters. The last one selects the green item again but with
    // selections switched off, so it must still find the default colour left by the step before;
    // an update would turn it green.
    const Step steps[] = {
        {"one item selected", true, {first}, first->selectionColor()},
        {"two items selected", true, {first, second}, KVRCGItem::defaultSelectionStrokeColor()},
        {"a context without selections leaves it", false, {first}, KVRCGItem::defaultSelectionStrokeColor()},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        {
            // The data source reads its answers under this mutex during a pass, so the test
            // changes them under it too.
            std::lock_guard lock(source->mutex);
            source->selected = step.selected;
        }
        harness.graphicContext().setShouldRenderSelections(step.contextDrawsSelections);
        pass();
        EXPECT_EQ(current->strokeColor(), step.stroke);
    }
}

TEST_F(CompositorEditionTest, PreviewFrameBuffersRefuseSizesATextureCannotHave)
{
    ItemRenderHarness harness(s_context, QSize(16, 16));
    // One more than the largest texture side, so the sizes below are refused for the width alone,
    // then for the height alone, besides the empty and the negative one.
    const double tooLong = KVROpenGLTexture::textureMaxWidthHeight() + 1;
    const QSizeF sizes[] = {QSizeF(0, 0), QSizeF(tooLong, 10), QSizeF(10, tooLong), QSizeF(-4, 10)};
    for (const QSizeF &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        // Made anew for each size, so the count of one below belongs to this size only.
        vantelo::test::StderrCapture console;
        // Starts with values that are not zero: a refusal has to return an empty pair, and a pair
        // left untouched would fail the comparison.
        KVRCGCompositionRenderer::PreviewFrameBuffer pair{1, 1};
        harness.onRenderingQueue([&](QOpenGLFunctions_3_3_Core *) { pair = compositor->previewFrameBufferWithSize(size); });
        EXPECT_EQ(pair, KVRCGCompositionRenderer::PreviewFrameBuffer{});
        EXPECT_EQ(console.count(QStringLiteral("Invalid Size for Preview Buffer")), 1);
    }

    // A valid size is made once and kept.
    KVRCGCompositionRenderer::PreviewFrameBuffer first, second, other;
    // The first two calls ask for the same size and must share one pair; the third asks for
    // another size and must get a frame buffer of its own.
    harness.onRenderingQueue([&](QOpenGLFunctions_3_3_Core *) {
        first = compositor->previewFrameBufferWithSize(QSizeF(64, 36));
        second = compositor->previewFrameBufferWithSize(QSizeF(64, 36));
        other = compositor->previewFrameBufferWithSize(QSizeF(32, 18));
    });
    EXPECT_NE(first.frameBuffer, 0u);
    EXPECT_NE(first.renderBuffer, 0u);
    EXPECT_EQ(second, first);
    EXPECT_NE(other.frameBuffer, first.frameBuffer);
    // Done on the rendering queue while the harness still exists, as deleting OpenGL objects needs
    // their context.
    harness.onRenderingQueue([&](QOpenGLFunctions_3_3_Core *) { compositor->cleanPreviewFrameBuffer(); });
}

// The thumbnail comes out of an ordinary render pass: the pass finds the active project dirty,
// draws its items into a picture and hands the bytes to the project. The project's display size
// equals the format's, so positions in the thumbnail are those of the items.
TEST_F(CompositorEditionTest, ADirtyProjectGetsAJPEGThumbnailOfItsItemsAndIsNoLongerDirty)
{
    compositor->setDisplayMode(smallFormat(64, 36));
    compositor->initGL();
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->displaySizeAnswer = QSizeF(64, 36);
    // The flag that makes the pass draw a thumbnail; it has to be set before the first pass.
    project->previewDirty.store(true);
    // One red square in the left half of the project's picture.
    auto square = KVRCGItem::createWithFrameColor<KVRCGItem>(QRectF(4, 4, 24, 28), Color::calibratedRGB(1, 0, 0, 1));
    square->setShaderID(KVRShaderColor);
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->active = project;
    source->draw = {square};
    compositor->setDataSource(source);
    // The pass below renders at 0.0, so a composition time still at 2.0 afterwards shows that
    // drawing the thumbnail did not leave its own time behind.
    compositor->setCurrentTime(2.0, false);

    ItemRenderHarness harness(s_context, QSize(64, 36));
    // The chessboard's tile is drawn on another thread once prepared; kept
    // out of the pass it is first prepared by the thumbnail itself, which
    // then draws before the tile can be there: the picture stays the same.
    harness.graphicContext().setShouldRenderTiledBackground(false);
    harness.pass([&](ItemRenderHarness::Pass &pass) { compositor->renderAtTime(0.0, 0, *pass.graphicContext); });

    EXPECT_FALSE(project->previewDirty.load());
    const QByteArray jpeg = project->lastPreviewData();
    // Fatal, like the decoding check below, since the pixel checks mean nothing without a picture.
    ASSERT_FALSE(jpeg.isEmpty());
    QImage thumbnail;
    ASSERT_TRUE(thumbnail.loadFromData(jpeg, "JPEG"));
    EXPECT_EQ(thumbnail.size(), QSize(64, 36));
    // JPEG is lossy: compare loosely, inside the square and well outside.
    const QColor inside = thumbnail.pixelColor(16, 18);
    // The square covers columns 4 to 28 and rows 4 to 32, so (16, 18) is its centre, and column 52
    // lies 24 pixels beyond its right edge, clear of the blur that JPEG leaves around an edge.
    const QColor outside = thumbnail.pixelColor(52, 18);
    EXPECT_GT(inside.red(), 200);
    EXPECT_LT(inside.green(), 60);
    EXPECT_LT(outside.red(), 60) << "the rest is the black the thumbnail starts from";
    EXPECT_EQ(compositor->currentTime(), 2.0) << "the composition time is put back";

    // Not dirty: no second thumbnail.
    harness.pass([&](ItemRenderHarness::Pass &pass) { compositor->renderAtTime(0.0, 0, *pass.graphicContext); });
    // The count covers both passes: one thumbnail from the first and none from the second.
    EXPECT_EQ(project->recorder.count(QStringLiteral("setPreviewData")), 1);
    harness.onRenderingQueue([&](QOpenGLFunctions_3_3_Core *) { compositor->cleanPreviewFrameBuffer(); });
}

// Calls renderPreviewForProject directly instead of running a pass, because a pass could prepare
// the items for its own time and hide what the thumbnail did.
TEST_F(CompositorEditionTest, AThumbnailPreparesEveryItemButTickersAtThePreviewTime)
{
    compositor->setDisplayMode(smallFormat(64, 36));
    compositor->initGL();
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->displaySizeAnswer = QSizeF(64, 36);
    auto square = KVRCGItem::createWithFrameColor<KVRCGItem>(QRectF(4, 4, 24, 28), Color::calibratedRGB(1, 0, 0, 1));
    square->setShaderID(KVRShaderColor);
    auto ticker = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 0, 64, 12));
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->active = project;
    // Both items are in the same draw list, so a difference between them comes from the kind of
    // item and not from where it is listed.
    source->draw = {square, ticker};
    compositor->setDataSource(source);

    ItemRenderHarness harness(s_context, QSize(64, 36));
    harness.onRenderingQueue([&](QOpenGLFunctions_3_3_Core *) { compositor->renderPreviewForProject(project); });
    // Shows that a thumbnail was really made; without it the ticker's check below would also hold
    // if nothing had been drawn.
    EXPECT_EQ(project->recorder.count(QStringLiteral("setPreviewData")), 1);
    // The square is ready for its own preview time, not for the compositor's current time.
    EXPECT_EQ(square->readyForTime(), square->previewTime());
    EXPECT_EQ(ticker->readyForTime(), KVRCGItem::kNotReadyForTime) << "a thumbnail moved the ticker's crawl";
    harness.onRenderingQueue([&](QOpenGLFunctions_3_3_Core *) { compositor->cleanPreviewFrameBuffer(); });
}

} // namespace
