// The image item on generated PNG files (written with QImage here): loading
// through the per-frame path on a real GL context with the pixels read
// back, the load outcome and its errors, the offline outline, the asset
// identity, and the stored, dictionary and remote-control forms.

#include "ItemRenderHarness.h"
#include "TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/Observer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <latch>
#include <vector>
#include <thread>

using vantelo::test::ItemRenderHarness;
using vantelo::test::RecordingCGProjectDocument;
using namespace std::chrono_literals;

namespace {

// Counts the load outcomes the textures report.
class CountingImageItem : public KVRCGImageItem
{
public:
    // The key comes from the item factories, so a test builds this type through
    // KVRCGItem::createWithFrame and not with a plain constructor call.
    explicit CountingImageItem(ConstructionKey key) : KVRCGImageItem(key) {}
    // The base handles the outcome first and the count rises after it, so a test that sees the new
    // count also sees what the base did with the texture and the error. Each report raises just
    // one of the two counters.
    void openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad, const platform::Error &error) override
    {
        KVRCGImageItem::openGLImageTexture(texture, didLoad, error);
        (didLoad ? loads : failures).fetch_add(1);
    }
    // Atomic, so a test may read the counts whatever thread the report arrives on.
    std::atomic<int> loads{0};
    std::atomic<int> failures{0};
};

// Counts the notifications for each key path. The hash has no lock, so this observer suits tests
// that change the item from one thread only.
class ChangeCounter : public platform::Observer
{
public:
    // Observing must end here, in the destructor's body, because the counts are destroyed right
    // after it and a later notification would write into a dead hash.
    ~ChangeCounter() override { stopObserving(); }
    void observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &,
                      const void *) override
    {
        // The index operator inserts a zero for a key path not seen before. Tests read with
        // value(), which gives 0 for a key that was never reported.
        ++counts[keyPath];
    }
    QHash<QString, int> counts;
};

// Alpha counts too, so an opaque black pixel is lit. Only a pixel with all four channels at zero
// counts as untouched background.
bool isLit(QRgb pixel)
{
    return qRed(pixel) != 0 || qGreen(pixel) != 0 || qBlue(pixel) != 0 || qAlpha(pixel) != 0;
}

// The margins (above 200, below 30) accept small rounding or blending differences but still reject
// an even mix of red and blue, which would be near 128 in both channels.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 30 && qBlue(pixel) < 30;
}

bool isBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 30 && qGreen(pixel) < 30;
}

// Sets the file's modification time (the file is opened, not written).
bool setModificationTime(const QString &path, const QDateTime &time)
{
    // QFile can only set a file time while the file is open. ReadWrite also creates a missing
    // file, so callers write the image first. If opening fails, the time is not attempted and the
    // result is false.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// A PNG of that size whose upper half is red and lower half blue.
QString writeImage(const QTemporaryDir &folder, const QString &name, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // Blue goes over everything and red over the upper half after that. The height is halved in
    // whole numbers: 6 rows give 3 red and 3 blue, while an odd height would leave the extra row
    // blue.
    image.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is saved.
    QPainter(&image).fillRect(QRect(0, 0, size.width(), size.height() / 2), Qt::red);
    const QString path = folder.filePath(name);
    // EXPECT rather than ASSERT, since the fatal form can only be used in functions that return
    // nothing. A failed save is reported and the path is still returned.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Shares one GL context among the tests of the suite, while each test gets its own folder, shader
// manager state and 16 x 8 harness. Tests hand items to settle() and then look at the picture it
// returns.
class ImageItemGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // The shader manager is reset while the context still exists, and the suite's hold on the
        // context is dropped only after that.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs. It copes with a
        // harness that was never made, because resetting an empty unique_ptr does nothing.
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(folder.isValid());
        KVRShaderManager::resetShaderManager();
        // The picture is only 16 x 8, so the frames the tests use, such as (2, 1, 10, 5), are
        // chosen to fit inside with a free margin around them.
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(16, 8));
    }
    void TearDown() override
    {
        // The setting is shared by all items and outlives a test. Turning it off here keeps a test
        // that stopped early from making later ones draw outlines.
        KVRCGItem::setShowOfflineFiles(false);
        harness.reset();
    }

    // Frames until the item's texture to update has settled (loaded and
    // swapped in, or failed).
    QImage settle(const std::shared_ptr<KVRCGItem> &item)
    {
        // Set by frameUntil through the pointer below. It tells a condition that was met from a
        // wait that simply ran out.
        bool held = false;
        const QImage picture = harness->frameUntil(
            {item}, 0.0,
            [&] {
                // The state is read afresh after each frame, through textureToUpdate(), because a
                // successful load swaps the item's textures and a pointer kept from before would
                // then name the other one.
                const auto state = item->textureToUpdate()->state();
                // A failed load settles by its state alone. Empty is accepted only together with
                // isReadyForPlayback(), so a texture that merely holds nothing yet is not mistaken
                // for one whose picture has been swapped in.
                return !item->shouldUpdateTexture()
                       && (state == KVRTextureState::LoadFailed
                           || (state == KVRTextureState::Empty && item->isReadyForPlayback()));
            },
            &held);
        EXPECT_TRUE(held) << "the load never settled";
        // One more frame is drawn after settling, so the returned picture shows the final state
        // and not the frame in which the change took place.
        return harness->frame({item}, 0.0);
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    QTemporaryDir folder;
    std::unique_ptr<ItemRenderHarness> harness;
};
std::shared_ptr<KVROpenGLContext> ImageItemGLTest::s_context;

} // namespace

// ---- loading ---------------------------------------------------------------------------------------

TEST_F(ImageItemGLTest, AnUnchangedFileSetTwiceLoadsOnceAndANewerOneReloadsAndClearsTheOldErrors)
{
    // The modification time is set by hand, so the outcome does not depend on the clock or on how
    // fast the test runs.
    const QString path = writeImage(folder, QStringLiteral("once.png"), QSize(8, 6));
    const QUrl url = QUrl::fromLocalFile(path);
    ASSERT_TRUE(setModificationTime(path, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)));
    // The counting subclass is used because the picture alone could not show whether the same file
    // had been loaded a second time.
    auto item = KVRCGItem::createWithFrame<CountingImageItem>(QRectF(2, 1, 8, 6));
    item->setFileURL(url);
    settle(item);
    EXPECT_EQ(item->loads.load(), 1);
    EXPECT_EQ(item->fileURL(), url);

    // Same URL and same modification time: the item has to recognise that its image is still
    // current and ask for nothing.
    item->setFileURL(url);
    EXPECT_FALSE(item->shouldUpdateTexture()) << "nothing asked of the next frame";
    // Several frames are drawn before counting again, so a reload begun by a later frame would
    // have a chance to show up as a second load.
    for (int frame = 0; frame < 5; ++frame)
        harness->frame({item}, 0.0);
    EXPECT_EQ(item->loads.load(), 1);

    // One millisecond newer is newer.
    item->addErrorMessage(QStringLiteral("an old error"), nullptr);
    // Makes sure there is an error to clear; without it the check after the next setFileURL would
    // prove nothing.
    ASSERT_TRUE(item->hasErrors());
    // Only the milliseconds differ, 6 before and 7 now. A comparison in whole seconds would call
    // the file unchanged and skip the reload.
    ASSERT_TRUE(setModificationTime(path, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 7), Qt::UTC)));
    item->setFileURL(url);
    // The errors are gone as soon as the file is set, before any frame is drawn or the new load
    // has an outcome.
    EXPECT_FALSE(item->hasErrors());
    EXPECT_TRUE(item->errorDescription().isNull());
    settle(item);
    // Two loads in all, one for each modification time. The repeated call in between added none.
    EXPECT_EQ(item->loads.load(), 2);
    EXPECT_EQ(item->failures.load(), 0);
}

// The two items cover both sides of the frame rule: one made without a frame is sized by its
// image, one made with a frame keeps it even though the image is smaller.
TEST_F(ImageItemGLTest, AnEmptyFrameTakesThePixelSizeOnceLoadedAFrameIsKeptAndTheTopOfTheImageShowsAtTheTop)
{
    const QString path = writeImage(folder, QStringLiteral("size.png"), QSize(4, 2));
    auto empty = KVRCGItem::create<KVRCGImageItem>();
    // Without an image there is nothing to draw, so the item takes itself out of rendering until a
    // load succeeds.
    EXPECT_FALSE(empty->shouldRender()) << "nothing drawn before an image has loaded";
    EXPECT_TRUE(empty->keepAspectRatio());
    empty->setFileURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(empty->naturalSize(), QSizeF(4, 2)) << "read from the file's header at once";
    settle(empty);
    // The frame had no size, so it becomes the natural size of 4 x 2 once the load has settled.
    EXPECT_EQ(empty->frame().size(), QSizeF(4, 2));
    EXPECT_EQ(empty->shaderID(), KVRShaderTexture);
    EXPECT_TRUE(empty->shouldRender());

    // This frame covers x 4 to 11 and y 1 to 6. The 4 x 2 image is stretched over it, so each of
    // its two rows becomes three units high.
    auto framed = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(4, 1, 8, 6));
    framed->setFileURL(QUrl::fromLocalFile(path));
    const QImage picture = settle(framed);
    EXPECT_EQ(framed->frame(), QRectF(4, 1, 8, 6));
    EXPECT_EQ(framed->naturalSize(), QSizeF(4, 2));
    // Composition y runs up: the image's upper row fills y 4 to 7.
    for (int x = 4; x < 12; ++x) {
        // Rows 6 and 1 are the outermost rows of the frame, farthest from where the colours meet
        // at y 4, so blending at that border cannot disturb the check.
        EXPECT_TRUE(isRed(harness->at(picture, x, 6))) << x << std::hex << " " << harness->at(picture, x, 6);
        EXPECT_TRUE(isBlue(harness->at(picture, x, 1))) << x << std::hex << " " << harness->at(picture, x, 1);
    }
    // x 2 lies left of the frame, which starts at 4, so nothing may have been drawn there.
    EXPECT_FALSE(isLit(harness->at(picture, 2, 3)));
}

// Runs a missing file and an empty URL, each with offline files hidden and shown. The failure is
// reported the same way in all four cases; only what gets drawn differs.
TEST_F(ImageItemGLTest, AFileThatDoesNotLoadIsNotDrawnOrIsARedOutlineWhenOfflineFilesAreShown)
{
    // Only the name is made. No file is written there, so the load has to fail.
    const QString missing = folder.filePath(QStringLiteral("missing.png"));
    struct Case
    {
        const char *name;
        bool showOffline;
        bool nothingGiven; // setURL with nothing instead of the missing file
    };
    const Case cases[] = {{"missing, hidden", false, false},
                          {"missing, shown", true, false},
                          {"nothing, hidden", false, true},
                          {"nothing, shown", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the item is made and again for each case, so no case inherits the setting of
        // the one before it.
        KVRCGItem::setShowOfflineFiles(c.showOffline);
        auto item = KVRCGItem::createWithFrame<CountingImageItem>(QRectF(2, 1, 10, 5));
        if (c.nothingGiven)
            item->setURL(QUrl());
        else
            item->setFileURL(QUrl::fromLocalFile(missing));
        const QImage picture = settle(item);
        // Exactly one failure, although settle() goes on to draw another frame: a failed load is
        // not tried again by the next frame.
        EXPECT_EQ(item->failures.load(), 1);
        EXPECT_EQ(item->loads.load(), 0);
        EXPECT_EQ(item->errors().size(), 1);
        // The text in brackets is the path. With nothing given it is empty and the message reads
        // "Image Loading Error ()".
        EXPECT_EQ(item->errorDescription(),
                  QStringLiteral("Image Loading Error (%1)").arg(c.nothingGiven ? QString() : missing));
        EXPECT_EQ(item->imagePath(), c.nothingGiven ? QString() : missing);

        const QRect lit = harness->compositionBoundsWhere(picture, isLit);
        // With offline files hidden the item must leave no pixel at all, so the outline checks
        // below do not apply and the case ends here.
        if (!c.showOffline) {
            EXPECT_TRUE(lit.isEmpty());
            EXPECT_FALSE(item->shouldRender());
            continue;
        }
        EXPECT_EQ(item->color(), Color::calibratedRGB(1.0, 0.0, 0.0, 0.9));
        EXPECT_EQ(item->shaderID(), KVRShaderColor);
        // A line loop joins its last point to its first, so the outline closes without repeating a
        // corner.
        EXPECT_EQ(item->primitiveType(), GLenum(GL_LINE_LOOP));
        // An outline of the frame, red only.
        EXPECT_GE(lit.left(), 1);
        // The frame runs from x 2 to 12 and y 1 to 6. A line on an edge may fall in the pixel on
        // either side of it, so the bounds allow for that while the least width and height still
        // demand the whole frame.
        EXPECT_LE(lit.right(), 12);
        EXPECT_GE(lit.top(), 0);
        EXPECT_LE(lit.bottom(), 6);
        EXPECT_GE(lit.width(), 10);
        EXPECT_GE(lit.height(), 5);
        // The point (7, 3) is in the middle of the frame and would be lit if the rectangle were
        // filled.
        EXPECT_FALSE(isLit(harness->at(picture, 7, 3))) << "only the outline";
        // Goes through the picture's own rows, so each lit pixel is checked wherever it lies.
        for (int row = 0; row < picture.height(); ++row) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, row);
                if (isLit(pixel)) {
                    // Full red at 0.9 comes to about 230 if it is scaled by its alpha and 255 if
                    // it is not, so the limit of 200 holds either way.
                    EXPECT_GT(qRed(pixel), 200);
                    EXPECT_EQ(qGreen(pixel), 0);
                    EXPECT_EQ(qBlue(pixel), 0);
                }
            }
        }
    }
}

// ---- lists and identity (no GL) ------------------------------------------------------------------

TEST(ImageItem, ErrorAndWarningTextsJoinOnePerLineAndTheirObserversAreTold)
{
    auto item = KVRCGItem::create<KVRCGImageItem>();
    // Declared after the item and therefore destroyed before it, so its stopObserving() runs while
    // the item still exists.
    ChangeCounter changes;
    item->addObserver(changes, QStringLiteral("errorDescription"));
    item->addObserver(changes, QStringLiteral("warningDescription"));
    // With no messages the description is a null string, not just an empty one. A reader can use
    // that to tell "no errors" from a text.
    EXPECT_TRUE(item->errorDescription().isNull());
    EXPECT_TRUE(item->warningDescription().isNull());
    EXPECT_FALSE(item->hasErrors());

    item->addErrorMessage(QStringLiteral("first"), nullptr);
    item->addErrorMessage(QStringLiteral("second"), nullptr);
    item->addWarningMessage(QStringLiteral("careful"), nullptr);
    // The messages keep the order in which they were added, with a line break between them and
    // none at the end.
    EXPECT_EQ(item->errorDescription(), QStringLiteral("first\nsecond"));
    EXPECT_EQ(item->warningDescription(), QStringLiteral("careful"));
    EXPECT_EQ(item->errors(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(item->hasWarnings());
    // Each added message notifies once, under the key of its own list: two errors and one warning
    // here, with neither list touching the other's count.
    EXPECT_EQ(changes.counts.value(QStringLiteral("errorDescription")), 2);
    EXPECT_EQ(changes.counts.value(QStringLiteral("warningDescription")), 1);

    // The getters hand out copies.
    QStringList copy = item->errors();
    // Changes only the local list. The item must still report two errors, so callers cannot edit
    // its messages through the getter.
    copy.append(QStringLiteral("not the item's"));
    EXPECT_EQ(item->errors().size(), 2);
    item->removeObserver(changes, QStringLiteral("errorDescription"));
    item->removeObserver(changes, QStringLiteral("warningDescription"));
}

// The wrapper ID names the project's asset entry and belongs to one identity. Code that sets both
// must set the unique ID first, or the wrapper ID it has just set is lost.
TEST(ImageItem, ANewUniqueIDClearsTheWrapperIDAndAMissingOrEqualWrapperIDIsIgnored)
{
    auto item = KVRCGItem::create<KVRCGImageItem>();
    EXPECT_EQ(item->assetWrapperID(), QStringLiteral(""));
    EXPECT_TRUE(item->assetUniqueID().isNull());

    item->setAssetWrapperID(QStringLiteral("Asset 1"));
    // The identity goes from none to "AAAA-BBBB". That is a change, so "Asset 1" is dropped.
    item->setAssetUniqueID(QStringLiteral("AAAA-BBBB"));
    EXPECT_EQ(item->assetUniqueID(), QStringLiteral("AAAA-BBBB"));
    EXPECT_EQ(item->assetWrapperID(), QStringLiteral("")) << "a new identity ends the old asset entry";

    item->setAssetWrapperID(QStringLiteral("Asset 2"));
    // Setting an equal unique ID is not a change, so unlike the call above it must leave the
    // wrapper ID alone.
    item->setAssetUniqueID(QStringLiteral("AAAA-BBBB"));
    EXPECT_EQ(item->assetWrapperID(), QStringLiteral("Asset 2")) << "the same identity keeps it";

    // Observed only from here on, so the two earlier wrapper IDs are not counted.
    ChangeCounter changes;
    item->addObserver(changes, QStringLiteral("assetWrapperID"));
    // A null ID is ignored rather than taken as a request to clear the entry. The equal ID that
    // follows is ignored too, and neither may notify.
    item->setAssetWrapperID(QString());
    item->setAssetWrapperID(QStringLiteral("Asset 2"));
    EXPECT_EQ(item->assetWrapperID(), QStringLiteral("Asset 2"));
    EXPECT_EQ(changes.counts.value(QStringLiteral("assetWrapperID")), 0);
    item->removeObserver(changes, QStringLiteral("assetWrapperID"));
}

TEST(ImageItem, SettingAFileTakesItsIdentityByteCountAndModificationDateAtFullResolution)
{
    QTemporaryDir folder;
    const QString path = writeImage(folder, QStringLiteral("id.png"), QSize(6, 4));
    // The 123 milliseconds are there on purpose: a date cut to whole seconds would fail the
    // comparison further down.
    const QDateTime stamp(QDate(2025, 6, 7), QTime(8, 9, 10, 123), Qt::UTC);
    ASSERT_TRUE(setModificationTime(path, stamp));
    auto item = KVRCGItem::create<KVRCGImageItem>();
    // Before any file is set the date is present and zero, not a missing value.
    EXPECT_EQ(item->lastModificationDate(), std::optional<int64_t>(0));
    // Set before the file, so the test can see that the new identity drops it.
    item->setAssetWrapperID(QStringLiteral("old entry"));
    item->setFileURL(QUrl::fromLocalFile(path));
    // The item keeps nanoseconds since the epoch and Qt gives milliseconds, hence the factor of
    // 1000000: the 123 ms of the stamp become 123000000 ns.
    EXPECT_EQ(item->lastModificationDate(), std::optional<int64_t>(stamp.toMSecsSinceEpoch() * 1000000));
    EXPECT_EQ(item->assetUniqueID(), GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(path)).value());
    // The file's hash gave the item a new unique ID, and that cleared "old entry" along the way.
    EXPECT_EQ(item->assetWrapperID(), QStringLiteral(""));
    EXPECT_EQ(item->assetsBytesCount(), uint64_t(QFileInfo(path).size()));
    EXPECT_EQ(item->naturalSize(), QSizeF(6, 4));
    // Identity, size and dates are all known from the call itself. Only the pixels are still to
    // come, and they wait for a frame.
    EXPECT_TRUE(item->shouldUpdateTexture());
    // The getter returns the general texture type, so a cast is needed to reach the URL. Both the
    // texture to update and the current one already carry the new file's URL.
    EXPECT_EQ(std::dynamic_pointer_cast<KVROpenGLImageTexture>(item->textureToUpdate())->URL(),
              QUrl::fromLocalFile(path));
    EXPECT_EQ(std::dynamic_pointer_cast<KVROpenGLImageTexture>(item->texture())->URL(), QUrl::fromLocalFile(path));
    EXPECT_TRUE(item->previewImage().isNull()) << "preview images are off by default";

    // An uncompressed 32-bit TGA file, 3 x 2, top row first.
    QByteArray tga(18, '\0');
    // Bytes 12 and 14 carry the 3 and the 2 that are expected back as the natural size; the header
    // bytes not set here stay zero.
    tga[2] = 2;
    tga[12] = 3;
    tga[14] = 2;
    tga[16] = 32;
    tga[17] = 0x28;
    // Four bytes for each of the 3 x 2 pixels, 24 in all. Their value does not matter, as only the
    // size is checked.
    tga.append(QByteArray(3 * 2 * 4, '\x7f'));
    const QString tgaPath = folder.filePath(QStringLiteral("size.tga"));
    QFile tgaFile(tgaPath);
    ASSERT_TRUE(tgaFile.open(QIODevice::WriteOnly));
    tgaFile.write(tga);
    // Closing writes out what QFile still buffers. Without it the item might read an incomplete
    // file.
    tgaFile.close();
    auto targa = KVRCGItem::create<KVRCGImageItem>();
    targa->setFileURL(QUrl::fromLocalFile(tgaPath));
    EXPECT_EQ(targa->naturalSize(), QSizeF(3, 2));

    // The setting belongs to the class, not to one item, so it is switched back right after the
    // one call that needs it. The preview survives this because setImagePath() has already made
    // it.
    KVRCGImageItem::setShouldCreatePreviewImage(true);
    auto previewed = KVRCGItem::create<KVRCGImageItem>();
    previewed->setImagePath(path);
    KVRCGImageItem::setShouldCreatePreviewImage(false);
    EXPECT_EQ(previewed->previewImage().size(), QSize(6, 4));
    // Setting the path also records the file as the original, although no original was given.
    EXPECT_EQ(previewed->originalFileURL(), QUrl::fromLocalFile(path));
}

// ---- stored forms, remote control, undo (no GL) ---------------------------------------------------------

namespace {

// Keeps the element's order, so comparing two lists checks the sequence of the children as well as
// their presence.
QStringList childNames(const platform::XmlElement &element)
{
    QStringList names;
    for (const platform::XmlElement &child : element.childElements())
        names.append(child.name());
    return names;
}

} // namespace

TEST(ImageItem, TheImageElementAppendsItsThreeChildrenAndReadsBackThroughTheRegistry)
{
    QTemporaryDir folder;
    const QString shown = writeImage(folder, QStringLiteral("shown.png"), QSize(4, 4));
    const QString original = writeImage(folder, QStringLiteral("original.png"), QSize(4, 4));
    auto item = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(10, 20, 30, 40));
    item->setDisplayName(QStringLiteral("Logo"));
    item->setURL(QUrl::fromLocalFile(shown));
    item->setOriginalFileURL(QUrl::fromLocalFile(original));
    // Has to come after setURL(): the file's new identity clears the wrapper ID, so an earlier
    // call would store an empty assetID.
    item->setAssetWrapperID(QStringLiteral("Asset 3"));

    const platform::XmlElement element = item->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("image"));
    // The qualified call runs the base class's version on the same item. The expected list then
    // follows the base's children as they are, and only the three added at the end are spelled out
    // here.
    QStringList expected = childNames(item->KVRCGItem::XMLElement());
    expected << QStringLiteral("imagePath") << QStringLiteral("originalPath") << QStringLiteral("assetID");
    EXPECT_EQ(childNames(element), expected);
    EXPECT_EQ(element.childText(QStringLiteral("imagePath")), shown);
    EXPECT_EQ(element.childText(QStringLiteral("originalPath")), original);
    EXPECT_EQ(element.childText(QStringLiteral("assetID")), QStringLiteral("Asset 3"));
    EXPECT_EQ(element.childText(QStringLiteral("published")), QStringLiteral("false")) << "an image can be published";

    // This project has been given no asset answer, so reading falls through to the reachable
    // imagePath.
    const auto project = std::make_shared<RecordingCGProjectDocument>();
    // The registry picks the class from the element's name and returns the base type. The cast
    // gives null if another class was made, and the ASSERT then stops the test before the pointer
    // is used.
    const auto read = std::dynamic_pointer_cast<KVRCGImageItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(element, project));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->fileURL(), QUrl::fromLocalFile(shown));
    EXPECT_EQ(read->originalFileURL(), QUrl::fromLocalFile(original));
    EXPECT_EQ(read->assetWrapperID(), QStringLiteral("Asset 3"));
    EXPECT_EQ(read->displayName(), QStringLiteral("Logo"));
    EXPECT_EQ(read->frame(), QRectF(10, 20, 30, 40));
    // The identity of the item itself is stored too, so the item read back counts as the same one
    // and not as a copy.
    EXPECT_EQ(read->uniqueID(), item->uniqueID());
    EXPECT_TRUE(KVRCGItemRegistry::shared().isRegistered(QStringLiteral("image")));

    // An item without files writes empty texts and reads back without one.
    const auto bare = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(0, 0, 8, 8));
    const platform::XmlElement bareElement = bare->XMLElement();
    EXPECT_EQ(bareElement.childText(QStringLiteral("imagePath")), QStringLiteral(""));
    EXPECT_EQ(bareElement.childText(QStringLiteral("originalPath")), QStringLiteral(""));
    const auto bareRead = std::dynamic_pointer_cast<KVRCGImageItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(bareElement, project));
    // Empty texts must not make the reading fail; the item comes back, only without files.
    ASSERT_NE(bareRead, nullptr);
    EXPECT_TRUE(bareRead->fileURL().isEmpty());
    EXPECT_TRUE(bareRead->originalFileURL().isEmpty());
}

// Each case takes away one more source, so the cases walk down the order of choice. The original
// URL has to survive as written, whichever file is chosen.
TEST(ImageItem, ReadingChoosesTheAssetCopyThenAReachableImagePathThenTheOriginalThenTheImagePathAsItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Project/Assets/Asset 7")));
    const QString asset = writeImage(folder, QStringLiteral("Project/Assets/Asset 7/logo.png"), QSize(4, 4));
    const QString present = writeImage(folder, QStringLiteral("present.png"), QSize(4, 4));
    const QString original = writeImage(folder, QStringLiteral("original.png"), QSize(4, 4));
    // Neither "gone" path is ever written, which makes both unreachable while still being
    // well-formed paths.
    const QString gone = folder.filePath(QStringLiteral("gone.png"));
    const QString goneOriginal = folder.filePath(QStringLiteral("gone-original.png"));

    struct Case
    {
        const char *name;
        bool assetPresent;
        QString imagePath; // empty: no file written there
        QString originalPath;
        QString chosen; // empty: no file
    };
    const Case cases[] = {
        {"the asset copy when present", true, gone, goneOriginal, asset},
        {"else imagePath when reachable", false, present, original, present},
        {"else the original when reachable", false, gone, original, original},
        {"else the unreachable imagePath", false, gone, goneOriginal, gone},
        {"else no file", false, QString(), goneOriginal, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A complete stored element is the starting point, so everything except the three file
        // children is valid and the same in each case.
        platform::XmlElement element = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(0, 0, 8, 8))->XMLElement();
        // The element already holds these three children with empty texts. They are removed so
        // that the case's own values are the only ones the reader can find.
        element.removeChildElements(QStringLiteral("imagePath"));
        element.removeChildElements(QStringLiteral("originalPath"));
        element.removeChildElements(QStringLiteral("assetID"));
        // An empty path in the table means the child is left out altogether, which is how the last
        // case gets no file at all.
        if (!c.imagePath.isEmpty())
            element.appendChild(QStringLiteral("imagePath"), c.imagePath);
        element.appendChild(QStringLiteral("originalPath"), c.originalPath);
        element.appendChild(QStringLiteral("assetID"), QStringLiteral("Asset 7"));

        const auto project = std::make_shared<RecordingCGProjectDocument>();
        // The project answers its "Assets" copy only when the entry exists.
        project->assetURLAnswer = c.assetPresent ? QUrl::fromLocalFile(asset) : QUrl();
        const auto item = std::dynamic_pointer_cast<KVRCGImageItem>(
            KVRCGItemRegistry::shared().itemFromXMLElement(element, project));
        ASSERT_NE(item, nullptr) << "missing files are no reading error";
        EXPECT_EQ(item->fileURL(), c.chosen.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.chosen));
        // The original stays as stored even when it is unreachable or another file was chosen, so
        // the link to it is not lost by opening a project.
        EXPECT_EQ(item->originalFileURL(), QUrl::fromLocalFile(c.originalPath));
        // The project is asked exactly once in every case, including those where it has no copy to
        // offer.
        EXPECT_EQ(project->recorder.count(QStringLiteral("assetURLForItem")), 1);
        if (c.assetPresent) {
            EXPECT_EQ(item->assetWrapperID(), QStringLiteral("Asset 7")) << "the asset copy keeps its entry";
        }
    }
}

TEST(ImageItem, RemoteControlRefusesAnImagePathOfAnotherKindAndRelinksWithALocalPath)
{
    QTemporaryDir folder;
    const QString path = writeImage(folder, QStringLiteral("remote.png"), QSize(4, 4));
    auto item = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(0, 0, 8, 8));
    EXPECT_TRUE(item->isPublishable());
    EXPECT_EQ(item->publishedKeys(), QStringList{QStringLiteral("imagePath")});

    // QVariant could turn each of these into a text: 5 into "5", true into "true" and the list of
    // one into a path that exists. So the refusal must look at the stored type, not at whether a
    // conversion works.
    for (const QVariant &wrong : {QVariant(5), QVariant(true), QVariant(QStringList{path})}) {
        SCOPED_TRACE(wrong.typeName());
        // The display name beside it is valid, which shows that one wrong value is enough to
        // refuse the whole dictionary.
        const QVariantMap dictionary = {{QStringLiteral("imagePath"), wrong},
                                        {QStringLiteral("displayName"), QStringLiteral("Renamed")}};
        QString error;
        EXPECT_FALSE(item->canApplyValuesFromRESTDictionary(dictionary, &error));
        EXPECT_EQ(error, QStringLiteral("Wrong type for ImageItem 'imagePath' property. Expected type 'string'"));
    }
    // Applies without asking canApplyValuesFromRESTDictionary() first, so the setter path has to
    // check the type again on its own.
    item->applyValuesFromRESTDictionary({{QStringLiteral("imagePath"), 5}});
    EXPECT_TRUE(item->fileURL().isEmpty()) << "a value of another kind is never applied";

    // The base still checks the rest.
    QString error;
    // The path is good here, so the image item's own check passes and the unknown "colour" key is
    // left for the base to refuse.
    EXPECT_FALSE(item->canApplyValuesFromRESTDictionary(
        {{QStringLiteral("imagePath"), path}, {QStringLiteral("colour"), 1}}, &error));
    EXPECT_EQ(error, QStringLiteral("'image' error: 'colour' property is invalid or not yet updatable"));

    const QVariantMap good = {{QStringLiteral("imagePath"), path},
                              {QStringLiteral("displayName"), QStringLiteral("Logo")}};
    EXPECT_TRUE(item->canApplyValuesFromRESTDictionary(good, &error));
    EXPECT_TRUE(item->applyValuesFromRESTDictionary(good));
    EXPECT_EQ(item->fileURL(), QUrl::fromLocalFile(path));
    // A path from remote control relinks the original as well, so the two URLs do not drift apart.
    EXPECT_EQ(item->originalFileURL(), QUrl::fromLocalFile(path));
    EXPECT_EQ(item->displayName(), QStringLiteral("Logo"));
    EXPECT_EQ(item->dictionaryRepresentation().value(QStringLiteral("imagePath")), path);
    EXPECT_EQ(item->dictionaryRepresentation().value(QStringLiteral("type")), QStringLiteral("image"));

    // A text that reads like a URL is still a file name.
    const QString schemeLike = QStringLiteral("http:/example.invalid/logo.png");
    // The text must come back from imagePath() unchanged. Parsed as a URL it would get a scheme
    // and would no longer be a local file.
    item->applyValuesFromRESTDictionary({{QStringLiteral("imagePath"), schemeLike}});
    EXPECT_TRUE(item->fileURL().isLocalFile());
    EXPECT_EQ(item->imagePath(), schemeLike);
}

TEST(ImageItem, RelinkingIsUndoneThroughFileURLAndOriginalFileURLNamedImageRelink)
{
    auto item = KVRCGItem::create<KVRCGImageItem>();
    const QSet<QString> keys = item->keysForValuesToObserveForUndo();
    EXPECT_TRUE(keys.contains(QStringLiteral("fileURL")));
    EXPECT_TRUE(keys.contains(QStringLiteral("originalFileURL")));
    EXPECT_TRUE(keys.contains(QStringLiteral("frame"))) << "the base's keys stay";
    // Both URL keys share one name, since a relink changes both and is presented as one kind of
    // step.
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("fileURL")), QStringLiteral("Image Relink"));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("originalFileURL")), QStringLiteral("Image Relink"));
    // A key the image item does not name itself falls back to the base's general text.
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("frame")), QStringLiteral("Item modification"));

    // Undo sets the old values back by key, and observers of both hear it.
    ChangeCounter changes;
    item->addObserver(changes, QStringLiteral("fileURL"));
    item->addObserver(changes, QStringLiteral("imagePath"));
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/nowhere/undo.png"));
    // The file does not exist, and setting it by key still succeeds: undo must be able to restore
    // a link whose file has gone since.
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("fileURL"), url));
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("originalFileURL"), url));
    EXPECT_EQ(item->valueForKey(QStringLiteral("fileURL")).toUrl(), url);
    EXPECT_EQ(item->originalFileURL(), url);
    // The image path is derived from the file URL, so one change is told under both keys. Setting
    // originalFileURL afterwards adds to neither count.
    EXPECT_EQ(changes.counts.value(QStringLiteral("fileURL")), 1);
    EXPECT_EQ(changes.counts.value(QStringLiteral("imagePath")), 1);
    item->removeObserver(changes, QStringLiteral("fileURL"));
    item->removeObserver(changes, QStringLiteral("imagePath"));
}

TEST(ImageItem, TheFileIsSetFromTwoThreadsWhileLoadReportsArriveAndReadersReadNoTornValue)
{
    // The main thread (editing) and the main queue player's queue (the
    // logo) both set files; a loading thread reports errors; readers copy.
    QTemporaryDir folder;
    // Two different files, so each change of file also changes the identity and takes the path
    // that clears the old errors.
    const QString paths[2] = {writeImage(folder, QStringLiteral("a.png"), QSize(4, 4)),
                              writeImage(folder, QStringLiteral("b.png"), QSize(6, 2))};
    auto item = KVRCGItem::create<KVRCGImageItem>();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // One count for each helper thread. The main loop begins only when all three run, so the work
    // really overlaps.
    std::latch started(3);
    std::vector<std::thread> threads;
    // This thread takes the files in the order a, b and the main thread in the order b, a, so the
    // two keep pulling the item in opposite directions.
    threads.emplace_back([&] {
        started.count_down();
        for (int round = 0; round < 300; ++round)
            item->setURL(QUrl::fromLocalFile(paths[round % 2]));
    });
    // Errors are added without pause while both setters clear them, which sets the message list
    // under the most pressure.
    threads.emplace_back([&] {
        started.count_down();
        while (!done.load())
            item->addErrorMessage(QStringLiteral("late"), nullptr);
    });
    threads.emplace_back([&] {
        started.count_down();
        while (!done.load()) {
            const QString path = item->imagePath();
            // Empty is allowed because the reader may come before the first file is set. Anything
            // else must be one of the two paths in full.
            if (!path.isEmpty() && path != paths[0] && path != paths[1])
                ++torn;
            // Either null, when a setter has just cleared the list, or a text of "late" lines. Any
            // other start would mean the list was read in the middle of a change.
            const QString errors = item->errorDescription();
            if (!errors.isNull() && !errors.startsWith(QStringLiteral("late")))
                ++torn;
            (void)item->assetUniqueID();
            (void)item->assetWrapperID();
            (void)item->originalFileURL();
        }
    });
    started.wait();
    for (int round = 0; round < 300; ++round)
        item->setURL(QUrl::fromLocalFile(paths[(round + 1) % 2]));
    // The setter thread is joined before the flag is raised, so the reporter and the reader keep
    // running until both setters have finished their 300 rounds.
    threads.front().join();
    done = true;
    // Starts at 1 because the first thread is already joined, and a thread may be joined only
    // once.
    for (std::size_t index = 1; index < threads.size(); ++index)
        threads[index].join();
    EXPECT_EQ(torn.load(), 0);
    // Nothing decides which of the two setters comes last, so either file is a right answer; a
    // mixture of both is not.
    const QUrl last = item->fileURL();
    EXPECT_TRUE(last == QUrl::fromLocalFile(paths[0]) || last == QUrl::fromLocalFile(paths[1]));
}
