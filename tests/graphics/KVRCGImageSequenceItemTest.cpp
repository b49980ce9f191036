// The image-sequence item on numbered PNG files written here with QImage:
// finding a sequence in a folder, the file and memory caps, the layer
// chosen for a time, the loop duration, the stored element, the layers
// appearing one upload per frame on a real GL context with the pixels read
// back, and relinking while the rendering queue draws.

#include "ItemRenderHarness.h"
#include "TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/render/KVROpenGLTextureArray.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/CallbackObserver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using vantelo::test::ItemRenderHarness;
using vantelo::test::RecordingCGProjectDocument;

namespace {

// The order matters: file n gets colour n - 1, so the layer with index 3 is yellow and the one
// with index 4 magenta, as the drawing test expects.
const QList<QColor> kColours = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan, Qt::white};

// A solid PNG of that size and colour.
QString writeImage(const QString &folder, const QString &name, QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = QDir(folder).filePath(name);
    // Reported without stopping, because a function that returns a value cannot use the fatal
    // form.
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

// "<prefix>1.png" ... "<prefix><count>.png", image n of the n-th colour.
void writeSequence(const QString &folder, const QString &prefix, int count, QSize size = QSize(4, 4))
{
    // Files count from 1 and colours from 0. After the seventh the colours start again, so file 8
    // is red like file 1.
    for (int n = 1; n <= count; ++n)
        writeImage(folder, QStringLiteral("%1%2.png").arg(prefix).arg(n), size, kColours.at((n - 1) % kColours.size()));
}

// Only builds the URL and does not look at the disk, so tests can also name files that are
// missing.
QUrl urlOf(const QTemporaryDir &folder, const QString &name)
{
    return QUrl::fromLocalFile(folder.filePath(name));
}

std::shared_ptr<RecordingCGProjectDocument> projectAt(int framesPerSecond)
{
    // One over framesPerSecond is the duration of a frame. That rate is what turns an item's time
    // into a frame number in the tests below.
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->setDisplayMode(std::make_shared<KVRDisplayMode>(QString(), 1, framesPerSecond, 1280, 720,
                                                             KVRFieldDominanceProgressive));
    return project;
}

// Drops the folder, which differs from run to run, so lists can be compared by name and order
// alone.
QStringList fileNames(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names.append(QFileInfo(url.toLocalFile()).fileName());
    return names;
}

} // namespace

TEST(KVRCGImageSequenceItemNames, TheEndNumberIsTheWholeFinalRunOfDigits)
{
    struct Case
    {
        QString name;
        QString base;
        int64_t number;
    };
    // The edge cases: a digit inside the name stays ("take2_"), leading zeros do not count (0042
    // is 42), a name of digits only leaves an empty base, only the last extension is cut, and no
    // digits give the number 0.
    const Case cases[] = {
        {QStringLiteral("shot_12.png"), QStringLiteral("shot_"), 12},
        {QStringLiteral("shot_5.png"), QStringLiteral("shot_"), 5},
        {QStringLiteral("take2_0042.tiff"), QStringLiteral("take2_"), 42},
        {QStringLiteral("logo.png"), QStringLiteral("logo"), 0},
        {QStringLiteral("0007.png"), QStringLiteral(""), 7},
        {QStringLiteral("frame 9"), QStringLiteral("frame "), 9},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar"), 0},
    };
    for (const Case &each : cases) {
        // Starts at -1, a value no case expects, so a call that failed to write the number would
        // be noticed even where 0 is right.
        int64_t number = -1;
        EXPECT_EQ(KVRCGImageSequenceItem::fileNameByDeletingEndNumber(each.name, &number), each.base)
            << each.name.toStdString();
        EXPECT_EQ(number, each.number) << each.name.toStdString();
    }
}

TEST(KVRCGImageSequenceItemFinding, ThePickedFilesNumberedImageSiblingsInNumericOrder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Twelve files make the order visible: sorted as text, shot_10 would come before shot_2.
    writeSequence(folder.path(), QStringLiteral("shot_"), 12, QSize(1, 1));
    // Shares the base name and a number with the sequence but is no image, so it must neither join
    // the sequence nor start one.
    QFile text(folder.filePath(QStringLiteral("shot_7.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("not an image") > 0);
    text.close();
    writeImage(folder.path(), QStringLiteral("other_3.png"), QSize(1, 1), Qt::red);
    // A file whose name starts with a dot must stay out, although the rest of its name would fit.
    writeImage(folder.path(), QStringLiteral(".shot_4.png"), QSize(1, 1), Qt::red);
    // A folder that carries the next name in the sequence; being named like an image is not
    // enough.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("shot_13.png")));
    writeImage(folder.path(), QStringLiteral("logo.png"), QSize(1, 1), Qt::red);

    QStringList expected;
    for (int n = 1; n <= 12; ++n)
        expected.append(QStringLiteral("shot_%1.png").arg(n));
    // File 5 was picked, yet the list starts at 1: the picked file only names the sequence and
    // does not set where it begins.
    EXPECT_EQ(fileNames(KVRCGImageSequenceItem::urlsForImageSequenceWithFileURL(urlOf(folder, "shot_5.png"))),
              expected);
    EXPECT_EQ(fileNames(KVRCGImageSequenceItem::urlsForImageSequenceWithFileURL(urlOf(folder, "logo.png"))),
              QStringList{QStringLiteral("logo.png")});
    // A folder, a text file and a missing file each give an empty list, not a list of one as the
    // lone logo does.
    for (const char *none : {"shot_13.png", "shot_7.txt", "missing_1.png"})
        EXPECT_TRUE(KVRCGImageSequenceItem::urlsForImageSequenceWithFileURL(urlOf(folder, none)).isEmpty()) << none;
    EXPECT_TRUE(KVRCGImageSequenceItem::urlsForImageSequenceWithFileURL(QUrl::fromLocalFile(folder.path())).isEmpty());

    // The item: its layers in order, a folder keeps them, the display name.
    auto item = KVRCGItem::create<KVRCGImageSequenceItem>();
    item->setFileURL(urlOf(folder, "shot_5.png"));
    EXPECT_EQ(fileNames(item->fileURLs()), expected);
    EXPECT_EQ(item->imageCount(), 12u);
    EXPECT_FALSE(item->assetUniqueID().isEmpty());
    EXPECT_EQ(item->naturalSize(), QSizeF(1, 1));
    // Kept to compare by identity. The same pointer afterwards proves that the array was not
    // rebuilt, which equal file names alone would not show.
    const auto array = item->textureArray();
    item->setFileURL(urlOf(folder, "shot_13.png"));
    EXPECT_EQ(item->textureArray(), array) << "a folder gives no sequence and keeps the array";
    item->setFileURL(urlOf(folder, "shot_7.txt"));
    EXPECT_EQ(item->textureArray(), array) << "a text file gives no sequence and keeps the array";
    EXPECT_EQ(fileNames(item->fileURLs()), expected);

    item->setFileURL(urlOf(folder, "shot_2.png"));
    item->updateDisplayNameBasedOnPath();
    // The end number and the extension are dropped, and the underscore left in "shot_" becomes a
    // space.
    EXPECT_EQ(item->displayName(), QStringLiteral("shot "));
    item->setFileURL(urlOf(folder, "logo.png"));
    EXPECT_EQ(item->imageCount(), 1u) << "a lone image is a sequence of one";
}

TEST(KVRCGImageSequenceItemFinding, TheItemTakesAtMost2048FilesAndTheArraysCutBecomesAWarning)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A single pixel is saved 3000 times, which keeps the test quick and the total far below the
    // memory cap, so only the file cap can act.
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    for (int n = 1; n <= 3000; ++n)
        ASSERT_TRUE(pixel.save(folder.filePath(QStringLiteral("f%1.png").arg(n)), "PNG"));
    auto item = KVRCGItem::create<KVRCGImageSequenceItem>();
    item->setFileURL(urlOf(folder, "f1.png"));
    EXPECT_EQ(item->imageCount(), 2048u);
    // The lowest numbers are kept, counted in numeric order. This cut is silent, as the null
    // warning just after shows.
    EXPECT_EQ(QFileInfo(item->fileURLs().last().toLocalFile()).fileName(), QStringLiteral("f2048.png"));
    EXPECT_TRUE(item->warningDescription().isNull());

    // Four 4096 x 4096 images are 256 MiB: the array holds three.
    QTemporaryDir large;
    ASSERT_TRUE(large.isValid());
    // One such image takes 4096 x 4096 x 4 bytes, which is 64 MiB, so the three that are kept come
    // to 192 MiB.
    writeSequence(large.path(), QStringLiteral("big"), 4, QSize(4096, 4096));
    item->setFileURL(urlOf(large, "big2.png"));
    EXPECT_EQ(item->imageCount(), 3u);
    const QString warning = item->textureArray()->sizeErrorString();
    EXPECT_FALSE(warning.isEmpty());
    // The item passes on the array's own text and nothing else.
    EXPECT_EQ(item->warningDescription(), warning);
}

TEST(KVRCGImageSequenceItemSettings, ShaderFramesPerImageAndTheStoredElement)
{
    auto item = KVRCGItem::create<KVRCGImageSequenceItem>();
    EXPECT_EQ(item->shaderID(), KVRShaderTextureArray);
    EXPECT_TRUE(item->loop());
    EXPECT_EQ(item->framesPerImage(), 1u);
    EXPECT_FALSE(item->textureClass());
    // The plain texture shader cannot take hold on this item, which goes on reporting the array
    // shader. Other shader IDs, like the next one, are accepted.
    item->setShaderID(KVRShaderTexture);
    EXPECT_EQ(item->shaderID(), KVRShaderTextureArray);
    item->setShaderID(KVRShaderID(9));
    EXPECT_EQ(item->shaderID(), KVRShaderID(9));
    // Zero must never stick, because the number of frames per image divides the frame number when
    // the layer is chosen.
    item->setFramesPerImage(0);
    EXPECT_EQ(item->framesPerImage(), 1u);

    EXPECT_TRUE(item->keysForValuesToObserveForUndo().contains(QStringLiteral("loop")));
    EXPECT_TRUE(item->keysForValuesToObserveForUndo().contains(QStringLiteral("framesPerImage")));
    EXPECT_TRUE(item->keysForValuesToObserveForUndo().contains(QStringLiteral("fileURL")));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("loop")), QStringLiteral("Image Sequence Loop"));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("framesPerImage")),
              QStringLiteral("Image Sequence fpi"));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("fileURL")), QStringLiteral("Image Relink"));
    // The call reports success even though the value it was given ends up as 1.
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("framesPerImage"), QVariant(0)));
    EXPECT_EQ(item->framesPerImage(), 1u) << "undo goes through the same setter";

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeSequence(folder.path(), QStringLiteral("clip_"), 5, QSize(2, 2));
    // Any file of the sequence can be picked; the item still gets all five, as the count after
    // reading shows.
    item->setURL(urlOf(folder, "clip_3.png"));
    item->setLoop(false);
    item->setFramesPerImage(4);
    const platform::XmlElement element = item->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("imageSequence"));
    EXPECT_EQ(element.childText(QStringLiteral("loop")), QStringLiteral("false"));
    EXPECT_EQ(element.childText(QStringLiteral("framesPerImage")), QStringLiteral("4"));

    platform::Error error;
    // Read without a project, so the files have to be found from the stored element alone.
    const auto read = std::dynamic_pointer_cast<KVRCGImageSequenceItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(element, {}, &error));
    ASSERT_TRUE(read) << error.description().toStdString();
    EXPECT_FALSE(read->loop());
    EXPECT_EQ(read->framesPerImage(), 4u);
    // The same files in the same order, not just the same number of them.
    EXPECT_EQ(read->fileURLs(), item->fileURLs());
    EXPECT_EQ(read->imageCount(), 5u);
}

// One GL context serves the whole suite, with a new folder, harness and shader manager state for
// each test. prepare() is for tests that only need the chosen layer; the drawing tests use the
// harness directly.
class ImageSequenceItemGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // As long as the context exists the shader manager can still be reset, so it goes first.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(folder.isValid());
        KVRShaderManager::resetShaderManager();
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(100, 60));
    }
    void TearDown() override { harness.reset(); }

    // Prepares the item for the time on the rendering queue.
    void prepare(const std::shared_ptr<KVRCGItem> &item, double time)
    {
        harness->pass([&](ItemRenderHarness::Pass &pass) { pass.prepare(*item, time); });
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    QTemporaryDir folder;
    std::unique_ptr<ItemRenderHarness> harness;
};

std::shared_ptr<KVROpenGLContext> ImageSequenceItemGLTest::s_context;

TEST_F(ImageSequenceItemGLTest, TheLayerFollowsProjectTimeFramesPerImageAndLoop)
{
    writeSequence(folder.path(), QStringLiteral("s"), 7, QSize(1, 1));
    auto project = projectAt(25);
    auto item = KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(QRectF(0, 0, 10, 10));
    item->setCGProject(project);
    item->setFileURL(urlOf(folder, "s1.png"));
    item->setBeginTime(1.0);
    item->setFramesPerImage(3);
    // 2 s at 25 fps is frame 50, image 16: layer 2 of 7 looping, the last not.
    prepare(item, 3.0);
    // 50 frames at 3 per image are 16 whole images, and 16 modulo 7 layers leaves 2.
    EXPECT_EQ(item->currentIndex(), 2u);
    item->setLoop(false);
    prepare(item, 3.0);
    // Without looping, image 16 is past the end and is held at the last index, 6.
    EXPECT_EQ(item->currentIndex(), 6u);
    item->setLoop(true);
    // Four frames after the begin time, and 4 / 3 gives image 1. The extra millisecond keeps
    // floating-point rounding from landing just below frame 4, where 3 / 3 would give the same
    // image only by luck.
    prepare(item, 1.0 + 4.0 / 25.0 + 0.001);
    EXPECT_EQ(item->currentIndex(), 1u);
    // Outside the item's span the layer stays.
    prepare(item, 0.5);
    EXPECT_EQ(item->currentIndex(), 1u);
    // The time is after the out transition, as the one before was ahead of the begin time. A layer
    // worked out from either would replace the 1 left by the last valid time.
    prepare(item, item->endOfOutTransition() + 1.0);
    EXPECT_EQ(item->currentIndex(), 1u);
}

TEST_F(ImageSequenceItemGLTest, AnItemLetGoWhileItsImagesLoadGoesAtOnceAndNothingOfTheLoadingReachesItAfter)
{
    // The first image sets the layer size; every later one is smaller, so
    // each image prepared tells the item a size warning.
    writeImage(folder.path(), QStringLiteral("p1.png"), QSize(4, 4), Qt::red);
    for (int n = 2; n <= 40; ++n)
        writeImage(folder.path(), QStringLiteral("p%1.png").arg(n), QSize(2, 2), Qt::green);
    auto item = KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(QRectF(0, 0, 10, 10));
    item->setFileURL(urlOf(folder, "p1.png"));
    // The test's own hold on the array, so its state can still be looked at after the item is
    // gone.
    const std::shared_ptr<KVROpenGLTextureArray> array = item->textureArray();
    ASSERT_TRUE(array);
    ASSERT_EQ(array->textureCount(), 40u);

    // The loading thread is held inside the item's first warning (image 2).
    std::atomic<int> warnings{0};
    // The first promise says that the warning has been reached, the second lets it go on. Together
    // they fix the order of events between the threads without relying on timing.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &,
                                            const void *) {
        // fetch_add returns the count before the call, so only the first warning stops here. A
        // second set_value() on the same promise would throw.
        if (warnings.fetch_add(1) == 0) {
            entered.set_value();
            // The wait has a limit, so a test that fails before the release ends by itself and
            // does not hang.
            released.wait_for(std::chrono::seconds(10));
        }
    });
    item->addObserver(observer, KVRCGImageItem::kWarningsKey);
    prepare(item, 0.0); // starts the decoding
    // Going on only once the loading thread is inside the warning guarantees that the release
    // below meets a call under way.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The owner lets the item go meanwhile (a project closed, the program
    // quitting). Its release waits for the call under way, then the item is
    // gone: the loads do not keep it, nor through it the GL context.
    const std::weak_ptr<KVRCGImageSequenceItem> weakItem = item;
    // The release runs on a thread of its own because it blocks until the warning returns. On this
    // thread it would wait for a promise that only this thread can keep.
    std::thread releasing([&] { item.reset(); });
    // The release has begun once it called the loading off; it then waits
    // for the warning under way, which is let go only now.
    for (int wait = 0; wait < 10000 && !array->isPreparationCancelled(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(array->isPreparationCancelled()) << "the release did not call the loading off";
    release.set_value();
    // Joined before the weak pointer is looked at, so the release is complete and its result can
    // be relied on.
    releasing.join();
    EXPECT_TRUE(weakItem.expired()) << "the loading job kept the released item";

    // The job ends after the image it was reading; the rest never load.
    for (int wait = 0; wait < 10000 && array->state() == KVRTextureState::PreparingData; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(array->state(), KVRTextureState::Empty) << "the decoding was not called off";
    EXPECT_TRUE(array->isPreparationCancelled());
    // Index 39 is the last of the 40 layers. Being empty, it shows that the job stopped early and
    // did not run through the rest.
    EXPECT_EQ(array->stateForTextureAtIndex(39), KVRTextureState::Empty);
    EXPECT_EQ(array->delegate(), nullptr);
    // Images 3 to 40 are too small as well, so a job that carried on would have raised this count.
    EXPECT_EQ(warnings.load(), 1) << "the loading went on telling the released item";
}

TEST(KVRCGImageSequenceItemSettings, TheLoopDurationComesFromTheProjectsFrameRate)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeSequence(folder.path(), QStringLiteral("n"), 30, QSize(1, 1));
    auto item = KVRCGItem::create<KVRCGImageSequenceItem>();
    item->setFileURL(urlOf(folder, "n10.png"));
    item->setFramesPerImage(3);
    // Without a project there is no frame rate to reckon with, and the duration falls back to one
    // second.
    EXPECT_DOUBLE_EQ(item->loopDuration(), 1.0) << "no project";
    auto project = projectAt(50);
    item->setCGProject(project);
    // 30 images of 3 frames are 90 frames, and 90 / 50 is 1.8 seconds.
    EXPECT_DOUBLE_EQ(item->loopDuration(), 1.8);
    // A project that has lost its display mode is treated like no project at all. The duration is
    // worked out anew on each call, so the item needs no telling.
    project->setDisplayMode(nullptr);
    EXPECT_DOUBLE_EQ(item->loopDuration(), 1.0);
}

TEST_F(ImageSequenceItemGLTest, TheLayerShowsOnceItIsUploadedOneLayerPerFrame)
{
    writeSequence(folder.path(), QStringLiteral("c"), 5);
    auto project = projectAt(25);
    auto item = KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(QRectF(20, 20, 30, 30));
    item->setCGProject(project);
    item->setFileURL(urlOf(folder, "c1.png"));
    item->setFramesPerImage(2);
    const auto array = item->textureArray();
    ASSERT_TRUE(array);

    // 0.25 s is frame 6, image 3.
    const double showsLayer3 = 0.25;
    // -1 stands for no layer uploaded yet, so the first upload, index 0, also fits the rule of one
    // step per frame.
    int64_t lastUploaded = -1;
    bool sawLayer3 = false;
    // Decoding runs beside the frames and takes an unknown time, so frames are drawn until layer 3
    // shows, with a limit that makes a stuck load fail.
    for (int frame = 0; frame < 3000 && !sawLayer3; ++frame) {
        const QImage picture = harness->frame({item}, showsLayer3);
        const int64_t uploaded = array->lastUploadedTextureIndex();
        // A frame may upload nothing while decoding lags behind, so the index can stand still, but
        // it must never jump by two.
        ASSERT_LE(uploaded, lastUploaded + 1) << "one layer per frame at most";
        lastUploaded = uploaded;
        // The item covers 20 to 50 both ways, so (35, 35) is its centre.
        const QRgb centre = harness->at(picture, 35, 35);
        if (uploaded < 3) {
            ASSERT_EQ(centre, 0u) << "nothing drawn before layer 3 is uploaded (layer " << uploaded << ")";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            EXPECT_EQ(item->currentIndex(), 3u);
            // Building a QColor from the pixel leaves its alpha out, so only the colour is
            // compared.
            EXPECT_EQ(QColor(centre).rgb(), QColor(Qt::yellow).rgb()) << "image 3 from the frame that uploads it";
            sawLayer3 = true;
        }
    }
    ASSERT_TRUE(sawLayer3);

    // Decoding ends by marking the item ready; the time moves on to image 4.
    for (int wait = 0; wait < 3000 && !item->isReadyForPlayback(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(item->isReadyForPlayback());
    // 0.33 s at 25 frames per second is frame 8, and at 2 frames per image that is image 4. It is
    // the next layer after 3, so this one frame is enough to upload it.
    QImage picture = harness->frame({item}, 0.33);
    EXPECT_EQ(item->currentIndex(), 4u);
    EXPECT_EQ(QColor(harness->at(picture, 35, 35)).rgb(), QColor(Qt::magenta).rgb());

    // The selection preview: the current layer at 0.7 over the moved rectangle.
    item->setSelectionRect(QRectF(60, 20, 30, 30));
    // The item is prepared in the same pass, so the selection drawn is the layer for this time.
    // The moved rectangle lies right of the item's own frame, and (75, 35) is its centre.
    picture = harness->pass([&](ItemRenderHarness::Pass &pass) {
        pass.prepare(*item, 0.33);
        item->renderSelection(*pass.graphicContext);
    });
    const QRgb preview = harness->at(picture, 75, 35);
    // Magenta has red and blue at 255, and 0.7 of that is 178.5. The tolerance of 2 covers the
    // rounding, and green has to stay near zero.
    EXPECT_NEAR(qRed(preview), 178, 2);
    EXPECT_NEAR(qBlue(preview), 178, 2);
    EXPECT_LT(qGreen(preview), 10);
}

TEST_F(ImageSequenceItemGLTest, RelinkingWhileTheRenderingQueueDrawsNeverShowsHalfASequence)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    writeSequence(folder.path(), QStringLiteral("a"), 6);
    // The second sequence differs in both length and image size, so a mixture of old and new would
    // show in the count.
    writeSequence(other.path(), QStringLiteral("b"), 3, QSize(8, 8));
    auto project = projectAt(25);
    auto item = KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(QRectF(20, 20, 30, 30));
    item->setCGProject(project);
    item->setFileURL(urlOf(folder, "a1.png"));
    harness->frame({item}, 0.0); // gives the item its context

    std::atomic<bool> running{true};
    std::atomic<int> frames{0};
    // Draws without pause while the main thread relinks. Each step of 0.04 s is one frame at 25
    // frames per second, so the wanted layer keeps changing too.
    std::thread renderer([&] {
        double time = 0.0;
        while (running.load()) {
            harness->frame({item}, time);
            time += 0.04;
            frames.fetch_add(1);
        }
    });
    for (int relink = 0; relink < 20; ++relink) {
        item->setFileURL(relink % 2 == 0 ? urlOf(other, "b2.png") : urlOf(folder, "a4.png"));
        // Either sequence in full, 3 or 6; any other count would be one caught halfway through the
        // change.
        const uint32_t count = item->imageCount();
        EXPECT_TRUE(count == 3u || count == 6u) << count;
        // Gives the renderer time to draw with the new sequence before it is replaced again.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    running.store(false);
    // The renderer uses the item and the harness by reference, so it has to end before the test
    // goes on to its last checks and leaves the scope.
    renderer.join();
    EXPECT_GT(frames.load(), 0);
    // The last round is number 19, which is odd and therefore picks the six-image sequence.
    EXPECT_EQ(item->imageCount(), 6u);
    EXPECT_EQ(item->fileURLs().size(), 6);
}
