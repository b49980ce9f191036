// The graphics-project document's format and its match with the output,
// its preview, the errors and warnings gathered from its items, the start
// and stop conditions its items offer, its closed-caption item and the
// content sources of its tickers.

#include "ConditionTestKinds.h"
#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "TestSupport.h"

#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGRendererInterface.h"
#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/CallbackObserver.h"
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

using ItemPtr = KVRCGProjectDocument::ItemPtr;
using ItemList = KVRCGProjectDocument::ItemList;
using Conditions = QList<KVRCondition::Ptr>;
using platform::IndexSet;
using vantelo::test::ConditionTestItem;
using vantelo::test::ItemRenderHarness;

// Encodes a one-coloured image in memory, so the preview tests need no file on disk. PNG is
// lossless, which lets a test compare a decoded pixel with the colour it asked for.
QByteArray pngData(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Records the list changes of one key: kind, indexes, and what the test
// wants to know at the moment of the notice.
struct ListChange
{
    // Insertion or Removal in the notices these tests look at.
    platform::ChangeKind kind;
    IndexSet indexes;
    // True for the notice sent ahead of a change and false for the one that follows it. An
    // observer registered with the Prior option therefore gets two entries for one change.
    bool prior;
    // Read from the document inside the callback, so it shows the selection at that very moment.
    // Reading it after the edit could not tell which of the two, selection or list, changed first.
    KVRCondition::Ptr selectedAtNotice;
};

// A plain item that offers no conditions and has nothing to load. The tests use it as a neighbour
// in the list, to show that positions and notices come from the other items.
ItemPtr shape()
{
    return KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 40, 30));
}

// Each test gets a new document with an empty undo history, so undo counts can be compared with
// plain numbers such as 0, 1 and 2.
class ProjectModelTest : public ::testing::Test
{
protected:
    void SetUp() override { document = std::make_shared<KVRCGProjectDocument>(); }
    platform::UndoManager &undo() { return document->undoManager(); }
    // Puts all that the edit registers into one undo group, so that a single undo() takes it back
    // as a whole. A group in which nothing was registered must leave undoCount() as it was; the
    // tests that set the same value twice count on this.
    template <class F>
    void inGroup(F &&edit)
    {
        undo().beginUndoGrouping();
        edit();
        undo().endUndoGrouping();
    }
    std::shared_ptr<KVRCGProjectDocument> document;
};

// --- Format ----------------------------------------------------------------------

TEST_F(ProjectModelTest, TheProjectMatchesItsOutputOnlyWithTheSameFormatAndSaysSoInTheLog)
{
    // The two formats agree in everything but the rate, 50 against 59.94, so a mismatch found
    // below can only come from the rate.
    const auto p50 = KVRDisplayMode::displayModeWithWidth(1280, 1280, 720, 50, false);
    const auto p5994 = KVRDisplayMode::displayModeWithWidth(1280, 1280, 720, 59.94, false);
    ASSERT_NE(p50->name(), p5994->name());
    document->setDisplayName(QStringLiteral("Scores"));
    document->setDisplayMode(p50);
    // With no output format set there is nothing to differ from, and the project counts as
    // matching.
    EXPECT_TRUE(document->displayModeMatchOutputDisplayMode()) << "no output format";

    int told = 0;
    platform::CallbackObserver observer(
        [&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) { ++told; });
    // The observed key is derived from two settings. The count shows that it is announced from
    // both sides: once when the output format changes (told is 1) and once more when the project's
    // own format follows it (told is 2).
    document->addObserver(observer, QStringLiteral("displayModeMatchOutputDisplayMode"));
    document->setOutputDisplayMode(p5994);
    EXPECT_FALSE(document->displayModeMatchOutputDisplayMode());
    EXPECT_EQ(told, 1);
    document->setDisplayMode(p5994);
    EXPECT_TRUE(document->displayModeMatchOutputDisplayMode());
    EXPECT_EQ(told, 2);
    // The observer is a local, while the document belongs to the fixture and outlives it.
    // Detaching here keeps the document from calling an observer that is gone.
    document->removeObserver(observer, QStringLiteral("displayModeMatchOutputDisplayMode"));

    document->setDisplayMode(p50);
    // The capture has to exist before the log call, as it takes what is written to stderr from
    // here on. Two lines are expected: a heading with the display name, then the one complaint
    // about the format.
    vantelo::test::StderrCapture console;
    document->logErrorsAndWarnings();
    EXPECT_EQ(console.lines(), (QStringList{QStringLiteral("! Project 'Scores' errors/warnings:"),
                                            QStringLiteral("The project uses a different format than the "
                                                           "selected video output")}));

    // Nothing to say: nothing written.
    document->setDisplayMode(p5994);
    // A second capture, begun once the formats agree again. Even the heading must be missing when
    // there are no errors, no warnings and no mismatch.
    vantelo::test::StderrCapture quiet;
    document->logErrorsAndWarnings();
    EXPECT_TRUE(quiet.lines().isEmpty());
}

TEST_F(ProjectModelTest, SettingTheFormatIsUndoableEvenWhenItIsTheSame)
{
    const auto original = document->displayMode();
    const auto other = KVRDisplayMode::displayModeWithWidth(720, 720, 576, 25, true);
    // Setting the format that is already set still registers an undo action, so the count goes to
    // 1. The selected conditions and the closed-caption item behave differently: there the same
    // value registers nothing.
    inGroup([&] { document->setDisplayMode(original); });
    EXPECT_EQ(undo().undoCount(), 1);
    inGroup([&] { document->setDisplayMode(other); });
    EXPECT_EQ(undo().undoCount(), 2);
    // Takes back the second group alone, from the 720 by 576 format to the original one. The first
    // group, which changed nothing visible, stays on the undo stack.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->displayMode(), original);
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(document->displayMode(), other);
}

TEST_F(ProjectModelTest, SafeAndTitleAreasAreTheFormatsAndZeroWithoutOne)
{
    const auto hd = KVRDisplayMode::displayModeWithWidth(1920, 1920, 1080, 25, true);
    document->setDisplayMode(hd);
    // The format returns its areas as optionals, and they must hold a value before they are
    // dereferenced below. The document itself returns plain rectangles.
    ASSERT_TRUE(hd->safeAreaRect().has_value());
    EXPECT_EQ(document->safeAreaRect(), *hd->safeAreaRect());
    EXPECT_EQ(document->titleAreaRect(), *hd->titleAreaRect());
    EXPECT_FALSE(document->safeAreaRect().isEmpty());
    EXPECT_EQ(document->displaySize(), QSizeF(1920, 1080));

    // A null format is accepted. Both areas then come back as default rectangles, so callers need
    // no check for a missing format before they use them.
    document->setDisplayMode(nullptr);
    EXPECT_EQ(document->safeAreaRect(), QRectF());
    EXPECT_EQ(document->titleAreaRect(), QRectF());
}

// The smallest renderer the document will take: an output format, with no audio description and no
// GL context. The mode is a public member, so a test can change the output behind the document's
// back.
class RendererDouble : public KVRCGRendererInterface
{
public:
    KVRDisplayMode::Ptr outputDisplayMode() const override { return mode; }
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    std::shared_ptr<KVROpenGLContext> openGLContext() const override { return {}; }
    KVRDisplayMode::Ptr mode = KVRDisplayMode::displayModeWithWidth(1280, 1280, 720, 50, false);
};

TEST_F(ProjectModelTest, NewOutputSettingsCopyTheRenderersFormatAgain)
{
    const auto renderer = std::make_shared<RendererDouble>();
    // From here the document holds the output format that the renderer reports at this moment,
    // 1280 by 720 at 50.
    document->setCGCompositionRenderer(renderer);
    document->addItem(KVRCGItem::create<KVRCGMovieItem>());
    renderer->mode = KVRDisplayMode::displayModeWithWidth(1920, 1920, 1080, 25, true);
    // The renderer has moved on to 1920 by 1080, but the document still answers with its copy. A
    // change in the renderer reaches it through resetProjectsForNewOutputSettings(), which must
    // also renew the format used for movies.
    EXPECT_NE(document->outputDisplayMode(), renderer->mode);
    document->resetProjectsForNewOutputSettings();
    EXPECT_EQ(document->outputDisplayMode(), renderer->mode);
    EXPECT_EQ(document->displayModeForMovies(), renderer->mode);
}

// --- Preview ------------------------------------------------------------------------

TEST_F(ProjectModelTest, PreviewDataThatDecodesBecomesTheImageAndGarbageKeepsTheOldImage)
{
    // A new document has a preview image before any data was set: 16 by 9 and black. The pixel
    // looked at, (8, 4), is the one in the middle.
    const QImage blank = document->previewImage();
    EXPECT_EQ(blank.size(), QSize(16, 9));
    EXPECT_EQ(blank.pixelColor(8, 4), QColor(Qt::black));

    // 32 by 18 differs from the 16 by 9 of the blank image, so the size alone tells which of the
    // two pictures is shown.
    const QByteArray png = pngData(QSize(32, 18), Qt::green);
    document->setPreviewData(png);
    EXPECT_EQ(document->previewData(), png);
    EXPECT_EQ(document->previewImage().size(), QSize(32, 18));
    EXPECT_EQ(document->previewImage().pixelColor(3, 3), QColor(Qt::green));

    const QByteArray garbage("not a picture");
    // Data and image may part here: the bytes are stored as given, while the image changes only if
    // they decode. previewData() can therefore return something that previewImage() does not show.
    document->setPreviewData(garbage);
    EXPECT_EQ(document->previewData(), garbage) << "the data is kept";
    EXPECT_EQ(document->previewImage().size(), QSize(32, 18)) << "the image stays";

    // An empty array is ignored altogether and does not clear the preview, so the bytes set before
    // it are still there.
    document->setPreviewData(QByteArray());
    EXPECT_EQ(document->previewData(), garbage) << "none does nothing";
}

TEST_F(ProjectModelTest, TheCompositorWritesThePreviewWhileTheMainThreadReadsIt)
{
    const QByteArray red = pngData(QSize(16, 9), Qt::red);
    const QByteArray blue = pngData(QSize(16, 9), Qt::blue);
    std::atomic<bool> done{false};
    // Raised by the main thread after its first read and awaited by the writer. Without it the 200
    // writes could be over before the first read, and the test would pass without any overlap.
    std::atomic<bool> reading{false};
    std::thread compositor([&] {
        // Writes only once the main thread reads, so that the two overlap.
        while (!reading.load())
            std::this_thread::yield();
        // Even steps write blue and odd ones red, so the data changes at each of the 200 steps.
        // Both pictures are 16 by 9, the size of the blank image as well, so a reader may expect
        // that size at whatever moment it looks.
        for (int i = 0; i < 200; ++i) {
            document->setPreviewData(i % 2 ? red : blue);
            document->setIsPreviewDirty(false);
        }
        done = true;
    });
    int reads = 0;
    // The body has to run at least once, because it sets the flag the writer waits for. A loop
    // that tested first would still enter here, but this form makes the order plain: read, release
    // the writer, then ask whether it is done.
    do {
        // Data and image are fetched by two calls, and a write may fall between them. They need
        // not belong together, so each is checked by itself: the data is empty, all red or all
        // blue, and never a mixture.
        const QByteArray data = document->previewData();
        const QImage image = document->previewImage();
        reading = true;
        EXPECT_TRUE(data.isEmpty() || data == red || data == blue);
        EXPECT_EQ(image.size(), QSize(16, 9));
        ++reads;
    } while (!done.load());
    // The thread uses the document and the two local arrays by reference, so it has to end before
    // the test does. A std::thread destroyed while still joinable would also end the program.
    compositor.join();
    EXPECT_GT(reads, 0);
}

// --- Errors and warnings --------------------------------------------------------------

class ProjectErrorsGLTest : public ::testing::Test
{
protected:
    // One GL context serves all tests of the suite. What must not carry over from one test to the
    // next, the shader manager, the harness and the document, is renewed in SetUp().
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // The shader manager is reset before the context is given up, so that it lets go of its GL
        // objects while there is still a context they belong to.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        // A fatal assertion in SetUp() keeps the test body from running, so a machine without a
        // usable context reports this message instead of failing later inside the harness.
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(folder.isValid());
        KVRShaderManager::resetShaderManager();
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(16, 8));
        document = std::make_shared<KVRCGProjectDocument>();
    }
    // Dropping the harness here puts its end before that of the document. Left to the members'
    // destructors, the document would go first, as it is declared after the harness.
    void TearDown() override { harness.reset(); }

    // Frames until the image's load has settled (loaded or failed).
    void settle(const std::shared_ptr<KVRCGImageItem> &item)
    {
        // Starts false and is set by frameUntil(), so a load that does not settle within the
        // harness's limit is reported as a failure.
        bool held = false;
        harness->frameUntil(
            {item}, 0.0,
            [&] {
                // The state is read anew for each check, since it changes as frames are drawn. A
                // settled item wants no further texture update and has either failed or is Empty
                // and ready for playback. Empty alone is not enough; the item must report itself
                // ready too.
                const auto state = item->textureToUpdate()->state();
                return !item->shouldUpdateTexture()
                       && (state == KVRTextureState::LoadFailed
                           || (state == KVRTextureState::Empty && item->isReadyForPlayback()));
            },
            &held);
        EXPECT_TRUE(held) << "the load never settled";
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    QTemporaryDir folder;
    std::unique_ptr<ItemRenderHarness> harness;
    std::shared_ptr<KVRCGProjectDocument> document;
};
// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite() fills it.
std::shared_ptr<KVROpenGLContext> ProjectErrorsGLTest::s_context;

TEST_F(ProjectErrorsGLTest, ItemsThatFailToLoadListTheirErrorsUntilTheyAreFixed)
{
    // Neither file exists yet, so both loads must fail. The first one is written further down,
    // which makes it the file that gets fixed.
    const QString first = folder.filePath(QStringLiteral("first.png"));
    const QString second = folder.filePath(QStringLiteral("second.png"));
    auto a = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(0, 0, 8, 4));
    auto b = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(0, 0, 8, 4));
    a->setFileURL(QUrl::fromLocalFile(first));
    b->setFileURL(QUrl::fromLocalFile(second));
    document->setDisplayName(QStringLiteral("Lineup"));
    // Each item goes in at index 0 and pushes the earlier ones back: [b], then [a, b], then
    // [shape, a, b]. The list order is thus the reverse of the order given, and the error texts
    // below must follow the list.
    document->insertItems({b, a, shape()}, 0); // list [shape, a, b]

    int told = 0;
    platform::CallbackObserver observer(
        [&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) { ++told; });
    document->addObserver(observer, QStringLiteral("hasErrors"));
    settle(a);
    settle(b);
    // The errors reach the document some time after the loads have settled, so the test lets the
    // event loop run until both are there.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return document->itemsErrors().size() == 2; }));
    const QString errorA = QStringLiteral("Image Loading Error (%1)").arg(first);
    const QString errorB = QStringLiteral("Image Loading Error (%1)").arg(second);
    EXPECT_EQ(document->itemsErrors(), (QStringList{errorA, errorB})) << "in list order";
    EXPECT_EQ(document->errorsString(), errorA + QStringLiteral("\n") + errorB);
    EXPECT_TRUE(document->hasErrors());
    EXPECT_FALSE(document->hasWarnings());
    // How many notices two failing items cause is left open. What counts is that the observer of
    // hasErrors hears of the change at all.
    EXPECT_GT(told, 0);

    // Errors, warnings and the format line make one text.
    document->setItemsWarnings({QStringLiteral("Low resolution")});
    document->setOutputDisplayMode(KVRDisplayMode::displayModeWithWidth(720, 720, 576, 25, true));
    vantelo::test::StderrCapture console;
    document->logErrorsAndWarnings();
    // The order within the text is fixed: heading, format line, the errors in list order, then the
    // warnings. The warning was set directly on the document, as no item here produces one.
    EXPECT_EQ(console.lines().join(QLatin1Char('\n')),
              QStringLiteral("! Project 'Lineup' errors/warnings:\n"
                             "The project uses a different format than the selected video output\n")
                  + errorA + QStringLiteral("\n") + errorB + QStringLiteral("\nLow resolution"));

    // The file appears and the item loads: it drops out at the next update.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::yellow);
    // The picture has to be on disk before the URL is set again, because the new load reads it
    // from there.
    ASSERT_TRUE(picture.save(first));
    a->setFileURL(KVRCGImageItem::fileURLOfPath(first));
    settle(a);
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return document->itemsErrors().size() == 1; }));
    // Only the repaired item drops out. The second file is still missing, and its error must
    // survive the update.
    EXPECT_EQ(document->itemsErrors(), QStringList{errorB});
    document->removeObserver(observer, QStringLiteral("hasErrors"));
}

// --- Conditions -------------------------------------------------------------------------

TEST_F(ProjectModelTest, OfferedConditionsFollowTheirItemAndTheSelectionFallsBackToNoneAndIsUndone)
{
    const auto none = KVRCondition::noneCondition();
    const auto ticker = ConditionTestItem::make(QStringLiteral("Ticker"));
    // A condition names an item, one of its keys, the value to wait for and the text shown to the
    // user. idle and ended test the same key for the same value and differ in their text alone, so
    // a list that mixed them up would be noticed.
    const auto running = KVRCondition::create(ticker, QStringLiteral("isLive"), 1, QStringLiteral("Running"));
    const auto idle = KVRCondition::create(ticker, QStringLiteral("isLive"), 0, QStringLiteral("Not Running"));
    const auto ended = KVRCondition::create(ticker, QStringLiteral("isLive"), 0, QStringLiteral("Ended"));
    // The first list is offered for starting, the second for stopping. The document puts the none
    // condition ahead of each, which gives three start and two stop conditions once the ticker is
    // in the project.
    ticker->offer({running, idle}, {ended});

    QList<ListChange> startChanges;
    platform::CallbackObserver observer([&](const QString &keyPath, platform::Observable &,
                                            const platform::ObservedChange &change, const void *) {
        // The selection is recorded together with the change, inside the callback. This is what
        // later shows that the selection fell back before the list was touched.
        if (keyPath == QLatin1String("possibleStartConditions"))
            startChanges.append({change.kind, change.indexes, change.isPrior, document->selectedStartCondition()});
    });
    document->addObserver(observer, QStringLiteral("possibleStartConditions"), platform::ObservingOption::Prior);

    inGroup([&] { document->addItem(shape()); });
    EXPECT_TRUE(startChanges.isEmpty()) << "a kind that offers nothing";
    inGroup([&] { document->addItem(ticker); });
    EXPECT_EQ(document->possibleStartConditions(), (Conditions{none, running, idle}));
    EXPECT_EQ(document->possibleStopConditions(), (Conditions{none, ended}));
    ASSERT_EQ(startChanges.size(), 2); // prior and after
    EXPECT_EQ(startChanges.last().kind, platform::ChangeKind::Insertion);
    // Index 0 belongs to the none condition, which is there from the start, so the ticker's two
    // conditions arrive at 1 and 2.
    EXPECT_EQ(startChanges.last().indexes, (IndexSet{1, 2}));

    inGroup([&] { document->setSelectedStartCondition(running); });
    inGroup([&] { document->setSelectedStopCondition(ended); });
    // Taken after both selections were made. Choosing the running condition again must not add to
    // it, otherwise the user would meet an undo step that changes nothing.
    const int before = undo().undoCount();
    inGroup([&] { document->setSelectedStartCondition(running); });
    EXPECT_EQ(undo().undoCount(), before) << "the same condition registers nothing";

    startChanges.clear();
    // One removal does three things: it takes out the item, withdraws its conditions from both
    // lists and puts both selections back to none. All of it lands in the same undo group.
    inGroup([&] { document->removeItems({ticker}); });
    EXPECT_EQ(document->possibleStartConditions(), Conditions{none});
    EXPECT_EQ(document->possibleStopConditions(), Conditions{none});
    EXPECT_EQ(document->selectedStartCondition(), none);
    EXPECT_EQ(document->selectedStopCondition(), none);
    ASSERT_EQ(startChanges.size(), 2);
    EXPECT_TRUE(startChanges.first().prior);
    EXPECT_EQ(startChanges.first().kind, platform::ChangeKind::Removal);
    EXPECT_EQ(startChanges.first().indexes, (IndexSet{1, 2}));
    EXPECT_EQ(startChanges.first().selectedAtNotice, none) << "selected none before the removal was announced";

    // A single undo restores the item, the offered conditions and both selections. Redo then has
    // to reset the selection once more, so the fallback is part of the recorded action.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->possibleStartConditions(), (Conditions{none, running, idle}));
    EXPECT_EQ(document->selectedStartCondition(), running);
    EXPECT_EQ(document->selectedStopCondition(), ended);
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(document->selectedStartCondition(), none);
    document->removeObserver(observer, QStringLiteral("possibleStartConditions"));
}

// Keeps the start and stop messages as short texts and ignores the other reports. The bool is
// formatted as a number, so a start condition that is met reads "start 1" and one that no longer
// holds "start 0".
class RecordingProjectDelegate : public KVRCGProjectDelegate
{
public:
    void CGProjectDocumentPlaybackStatusChangedTo(KVRCGProjectDocument &, int32_t) override {}
    void CGProjectDocumentLoadingStatusChangedTo(KVRCGProjectDocument &, uint64_t) override {}
    void CGProjectDocumentStartConditionValueChangedTo(KVRCGProjectDocument &, bool met) override
    {
        messages.append(QStringLiteral("start %1").arg(met));
    }
    void CGProjectDocumentStopConditionValueChangedTo(KVRCGProjectDocument &, bool met) override
    {
        messages.append(QStringLiteral("stop %1").arg(met));
    }
    void CGProjectDocumentDidFinishedPlaying(KVRCGProjectDocument &) override {}
    void CGProjectDocumentContentDidChanged(KVRCGProjectDocument &) override {}
    QStringList messages;
};

TEST_F(ProjectModelTest, OnlyTheSelectedConditionsReachTheDelegate)
{
    RecordingProjectDelegate delegate;
    // The delegate is a local and is handed over by address, while the document lives on until the
    // fixture is gone. It is therefore taken away again at the end of the test.
    document->setDelegate(&delegate);
    const auto ticker = ConditionTestItem::make(QStringLiteral("Ticker"));
    const auto running = KVRCondition::create(ticker, QStringLiteral("isLive"), 1, QStringLiteral("Running"));
    // Waits for a text value of another key. It is offered but not selected, so a message caused
    // by setMode() would show that the document listens to conditions nobody chose.
    const auto onAir =
        KVRCondition::create(ticker, QStringLiteral("mode"), QStringLiteral("Live"), QStringLiteral("On Air"));
    const auto idle = KVRCondition::create(ticker, QStringLiteral("isLive"), 0, QStringLiteral("Not Running"));
    ticker->offer({running, onAir}, {idle});
    document->addItem(ticker);
    document->setSelectedStartCondition(running);
    document->setSelectedStopCondition(idle);

    ticker->setMode(QStringLiteral("Live")); // offered, not selected
    ticker->setIsLive(true);                 // start met, stop no longer
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return delegate.messages.size() >= 2; }));
    // Two messages are enough to end the wait above. The extra 20 milliseconds give a third,
    // unwanted one time to arrive, and the exact comparison would then fail. That comparison also
    // rules out messages sent by the mere selection of a condition.
    vantelo::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(delegate.messages, (QStringList{QStringLiteral("start 1"), QStringLiteral("stop 0")}));
    document->setDelegate(nullptr);
}

// --- Closed captions ----------------------------------------------------------------------

TEST_F(ProjectModelTest, TheClosedCaptionItemIsUndoableAndGoesWithItsItem)
{
    const auto movie = KVRCGItem::create<KVRCGMovieItem>();
    inGroup([&] { document->addItem(movie); });
    const int before = undo().undoCount();
    // Two groups set the same movie, but the second finds it already in place and registers
    // nothing, so the count grows by one instead of two.
    inGroup([&] { document->setClosedCaptionItem(movie); });
    inGroup([&] { document->setClosedCaptionItem(movie); });
    EXPECT_EQ(undo().undoCount(), before + 1) << "the same item twice: one undo action";
    EXPECT_EQ(document->closedCaptionItem(), movie);

    inGroup([&] { document->removeItems({movie}); });
    EXPECT_EQ(document->closedCaptionItem(), nullptr);
    // Undoing the removal brings back the movie and its role as closed-caption item together. The
    // second undo takes back the choice alone, and the movie then stays in the list without the
    // role.
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->closedCaptionItem(), movie);
    EXPECT_EQ(document->items(), ItemList{movie});
    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(document->closedCaptionItem(), nullptr);
}

// --- Sources ---------------------------------------------------------------------------------

TEST_F(ProjectModelTest, ASourceAddedTwiceIsListedTwiceAndRemovedEverywhere)
{
    const auto feed = std::make_shared<KVRCGSource>();
    const auto folder = std::make_shared<KVRCGSource>();
    document->addSource(feed);
    document->addSource(folder);
    // The same source may stand in the list more than once, while a null source is dropped without
    // a trace.
    document->addSource(feed);
    document->addSource(nullptr);
    EXPECT_EQ(document->sources(), (QList<std::shared_ptr<KVRCGSource>>{feed, folder, feed}));
    EXPECT_EQ(feed->CGProject(), document);
    EXPECT_EQ(folder->CGProject(), document);
    // None of these calls was wrapped in an undo group, and none opened one of its own.
    EXPECT_EQ(undo().undoCount(), 0) << "sources register no undo";

    // Takes out each occurrence, so [feed, folder, feed] becomes [folder]. The source's link to
    // its project is cleared at the same time, which is right because no entry for it is left.
    document->removeSource(feed);
    EXPECT_EQ(document->sources(), QList<std::shared_ptr<KVRCGSource>>{folder});
    EXPECT_EQ(feed->CGProject(), nullptr);
    document->removeSource(feed); // not listed: nothing
    document->insertSources({feed}, IndexSet{0});
    EXPECT_EQ(document->sources(), (QList<std::shared_ptr<KVRCGSource>>{feed, folder}));
    // Clears the project link of the sources it removes, just as the removal of a single one does.
    document->removeAllSources();
    EXPECT_TRUE(document->sources().isEmpty());
    EXPECT_EQ(folder->CGProject(), nullptr);
}

TEST(SourceTest, TheBaseSourceOffersNothingAndCountsItsEntries)
{
    const auto source = std::make_shared<KVRCGSource>();
    EXPECT_FALSE(source->contentAvailable());
    EXPECT_EQ(source->nextSourceItem(), nullptr);
    EXPECT_TRUE(source->url().isEmpty());
    EXPECT_TRUE(source->XMLElement().isNull());
    EXPECT_FALSE(source->dictionaryRepresentation().has_value());
    EXPECT_EQ(source->errorDescription(), QStringLiteral(""));
    // QString treats null and empty as equal when it compares them, so the line above would pass
    // for a null string too. This one makes sure that the text is empty but present.
    EXPECT_FALSE(source->errorDescription().isNull());
    EXPECT_EQ(source->warningDescription(), QStringLiteral(""));
    EXPECT_TRUE(source->keysForValuesToObserveForUndo().isEmpty());
    QVariantMap rest{{QStringLiteral("feedURL"), QStringLiteral("https://example.org")}};
    QString errorText = QStringLiteral("as set");
    // A source with nothing to apply must leave both arguments alone: the entry stays in the map
    // for others to handle, and the error text is not cleared.
    source->removeAppliableValuesFromRESTDictionary(rest, &errorText);
    EXPECT_EQ(rest.size(), 1);
    EXPECT_EQ(errorText, QStringLiteral("as set"));

    const auto one = std::make_shared<KVRCGSourceItem>();
    source->setSourceItems({one});
    EXPECT_TRUE(source->contentAvailable());
    source->setSourceItems({one, std::make_shared<KVRCGSourceItem>()});
    EXPECT_TRUE(source->contentAvailable());
    // Without a scriptable project there is no path to the source or its
    // entries; an entry of another source has none either.
    EXPECT_FALSE(source->objectSpecifierForSourceItem(*one).has_value());
    EXPECT_FALSE(source->objectSpecifierForSourceItem(KVRCGSourceItem()).has_value());
}

// A project that answers a path for its sources, as the scripting tree will.
class ScriptableProject : public KVRCGProjectDocument
{
public:
    // Compares addresses rather than contents, so two sources that look alike keep separate paths.
    // A source listed twice gets the index of its first place. The empty specifier as container
    // makes the path start at the root.
    std::optional<platform::ObjectSpecifier> objectSpecifierForSource(const KVRCGSource &source) const override
    {
        const auto list = sources();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).get() == &source)
                return platform::ObjectSpecifier(platform::ObjectSpecifier(), QStringLiteral("sources"), i);
        }
        return std::nullopt;
    }
};

TEST(SourceTest, AnEntryIsFoundByIdentityBelowItsSourcesPath)
{
    const auto project = std::make_shared<ScriptableProject>();
    const auto source = std::make_shared<KVRCGSource>();
    const auto other = std::make_shared<KVRCGSource>();
    // The other source goes in first, so that the one under test stands at index 1. A path that
    // wrongly used 0 for the source or the entry would then be visible.
    project->addSource(other);
    project->addSource(source);
    const auto first = std::make_shared<KVRCGSourceItem>();
    const auto second = std::make_shared<KVRCGSourceItem>();
    const auto stranger = std::make_shared<KVRCGSourceItem>();
    source->setSourceItems({first, second});
    other->setSourceItems({stranger});
    // Putting an entry into a source's list does not tell the entry about that source. Only second
    // gets the link here, and first, in the same list, therefore has no path.
    second->setSource(source);

    const auto path = second->objectSpecifier();
    ASSERT_TRUE(path.has_value());
    // The source adds its part below the path the project gave for it: /sources/1 and then
    // /sourceItems/1.
    EXPECT_EQ(path->path(QStringLiteral("")), QStringLiteral("/sources/1/sourceItems/1"));
    EXPECT_FALSE(source->objectSpecifierForSourceItem(*stranger).has_value());
    EXPECT_FALSE(first->objectSpecifier().has_value()) << "an entry without its source";
}

TEST(SourceItemTest, AnEntryKeepsItsFirstTimesWhileTheLatestFollowEachLayOut)
{
    KVRCGSourceItem entry;
    // Minus one means not laid out yet, which keeps it apart from a real start at time 0.
    EXPECT_EQ(entry.startTime(), -1.0);
    EXPECT_EQ(entry.firstStartTime(), -1.0);
    EXPECT_EQ(entry.endTime(), -1.0);
    EXPECT_EQ(entry.firstEndTime(), -1.0);
    EXPECT_EQ(entry.appearanceDuration(), 0.0);
    EXPECT_EQ(entry.textWidth(), 1.0);
    EXPECT_EQ(entry.title(), QStringLiteral(""));
    EXPECT_EQ(entry.string(), QStringLiteral(""));

    // The first pair of times sets both the first and the latest values. The second pair moves the
    // latest to 12.0 and 19.5, while 2.0 and 9.5 remain as the first.
    entry.setStartTime(2.0);
    entry.setEndTime(9.5);
    entry.setStartTime(12.0); // cycled and laid out again
    entry.setEndTime(19.5);
    EXPECT_EQ(entry.firstStartTime(), 2.0);
    EXPECT_EQ(entry.firstEndTime(), 9.5);
    EXPECT_EQ(entry.startTime(), 12.0);
    EXPECT_EQ(entry.endTime(), 19.5);

    entry.setTitle(QStringLiteral("Headline"));
    entry.setString(QStringLiteral("Rain later"));
    entry.setPlayed(true);
    // The text of the entry is not part of the dictionary, although it was set; it shows up at the
    // end of description() instead.
    EXPECT_EQ(entry.dictionaryRepresentation(),
              (QVariantMap{{QStringLiteral("Title"), QStringLiteral("Headline")},
                           {QStringLiteral("Played"), true},
                           {QStringLiteral("Playing"), false}}));
    EXPECT_TRUE(entry.description().endsWith(QStringLiteral(" - Rain later")));
}

} // namespace
