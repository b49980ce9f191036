// Image sequences in one GL array texture: capacity, preparation on a
// background thread, one layer per upload, mis-sized images.

#include "ImageTestSupport.h"
#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVROpenGLTextureArray.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/RecordingOpenGLImageDelegate.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using vantelo::test::fileURL;
using vantelo::test::GLContextTest;
using vantelo::test::RecordingOpenGLImageDelegate;

namespace {

// Compared character for character with sizeErrorString(), so a change of the wording has to be
// made here and in the library together.
const QString kCutWarning = QStringLiteral(
    "The image sequence is too big and will thus play only partialy. As they are buffered on the graphics card, "
    "image sequences are to be used for small (or short) items such as smiles. For larger (or longer) items, "
    "prefer to use movies which won't be buffered.");

using Rgba = std::array<uint8_t, 4>;

// The number of entries decides how many images sequence() writes, and the tests count on five.
// All colours differ, so a layer holding another image's pixels fails an exact comparison.
const std::vector<QColor> kColours = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0),
                                      QColor(0, 255, 255)};

class TextureArray : public GLContextTest
{
protected:
    void SetUp() override
    {
        GLContextTest::SetUp();
        folder = vantelo::test::makeTempFolder(QStringLiteral("sequence"));
    }
    void TearDown() override
    {
        // A test that stops before makeArray leaves no array. The delegate is detached first, so
        // nothing reported while cleaning reaches the recorder, and the storage is cleaned only
        // while the lock is held.
        if (array) {
            array->setDelegate(nullptr);
            if (locker.owns_lock())
                array->cleanTexture();
        }
        array.reset();
        GLContextTest::TearDown();
    }

    // Five 8 x 4 images of the colours above; image `odd` (if any) is 6 x 4.
    QList<QUrl> sequence(int odd = -1)
    {
        // With the default of -1 no index matches and all images are 8 x 4. A second call writes
        // the same file names again.
        QList<QUrl> urls;
        for (int i = 0; i < int(kColours.size()); ++i) {
            const QSize size = i == odd ? QSize(6, 4) : QSize(8, 4);
            urls.append(fileURL(vantelo::test::writePng(folder, QStringLiteral("frame%1.png").arg(i), size,
                                                        kColours[std::size_t(i)])));
        }
        return urls;
    }

    void makeArray(const QList<QUrl> &urls)
    {
        // The delegate is set after construction, so it cannot hear of a sequence cut by the
        // constructor; the tests read sizeErrorString() for that.
        array = std::make_shared<KVROpenGLTextureArray>(urls);
        array->setDelegate(&delegate);
    }

    // Prepares on a thread of its own, as the owner's background queue does.
    void prepareInBackground()
    {
        // A new thread has no GL context current, so preparation has to manage without GL. The
        // join makes the results complete and visible to the test before it goes on.
        std::thread preparing([this] { array->prepareData(); });
        preparing.join();
    }

    // Every layer of the bound array texture.
    std::vector<uint8_t> readLayers(int width, int height, int layers)
    {
        // The sizes must be those of the storage, as glGetTexImage writes all layers whatever the
        // vector holds: 8 x 4 x 5 layers take 640 bytes. The 0xCD filling makes bytes GL did not
        // write stand out.
        std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * std::size_t(layers) * 4, 0xCD);
        gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, array->ID());
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl()->glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        return pixels;
    }

    static Rgba pixelOf(const std::vector<uint8_t> &layers, int width, int height, int layer, int x, int y)
    {
        // Layers follow each other without gaps, each row by row. On 8 x 4 layers, pixel (7, 3) of
        // layer 3 is texel (3 * 4 + 3) * 8 + 7 = 127 and starts at byte 508.
        const std::size_t at = ((std::size_t(layer) * std::size_t(height) + std::size_t(y)) * std::size_t(width)
                                + std::size_t(x))
                               * 4;
        return {layers[at], layers[at + 1], layers[at + 2], layers[at + 3]};
    }

    static Rgba rgba(const QColor &colour)
    {
        return {uint8_t(colour.red()), uint8_t(colour.green()), uint8_t(colour.blue()), uint8_t(colour.alpha())};
    }

    QString folder;
    RecordingOpenGLImageDelegate delegate;
    std::shared_ptr<KVROpenGLTextureArray> array;
};

} // namespace

TEST_F(TextureArray, CapacityIsTwoHundredMebibytesOfLayers)
{
    // At four bytes a pixel a layer is 8,294,400 bytes, and 209,715,200 / 8,294,400 = 25.28, so 25
    // of the 30 stay. The same file given many times still counts once for each entry.
    const QUrl fullHD =
        fileURL(vantelo::test::writePng(folder, QStringLiteral("hd.png"), QSize(1920, 1080), Qt::black));
    makeArray(QList<QUrl>(30, fullHD));
    EXPECT_EQ(array->textureCount(), 25u);
    EXPECT_EQ(array->URLs().size(), 25);
    EXPECT_EQ(array->sizeErrorString(), kCutWarning);
    EXPECT_EQ(array->size(), QSizeF(1920, 1080));
    EXPECT_EQ(array->target(), GLenum(GL_TEXTURE_2D_ARRAY));

    // One image above the cap still makes a sequence of one. Only its
    // header is read.
    QImage huge(8192, 8192, QImage::Format_Mono);
    // A QImage made from a size starts with undefined pixels. As a layer of four bytes a pixel
    // this image counts 256 MiB, over the cap.
    huge.fill(0);
    const QString hugePath = folder + QStringLiteral("/huge.png");
    ASSERT_TRUE(huge.save(hugePath, "PNG"));
    // The cap divided by this layer size gives 0, so the count needs a floor of one. The second
    // URL is there to be cut, which brings the warning.
    makeArray({fileURL(hugePath), fileURL(hugePath)});
    EXPECT_EQ(array->textureCount(), 1u);
    EXPECT_EQ(array->sizeErrorString(), kCutWarning);

    makeArray(QList<QUrl>(25, fullHD));
    EXPECT_EQ(array->textureCount(), 25u);
    EXPECT_TRUE(array->sizeErrorString().isNull());

    // No images: no size, so no storage.
    makeArray({});
    EXPECT_EQ(array->textureCount(), 0u);
    EXPECT_TRUE(array->sizeErrorString().isNull());
    platform::Error error;
    EXPECT_FALSE(array->generateTexture(&error));
    EXPECT_EQ(error.domain(), QStringLiteral("KVROpenGLTextureArray"));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.description(), QStringLiteral("Invalid Texture Size"));
    EXPECT_FALSE(array->uploadNextTexture());
}

TEST_F(TextureArray, PreparedInTheBackgroundUploadedOneLayerACall)
{
    const QList<QUrl> urls = sequence(3);
    makeArray(urls);
    EXPECT_EQ(array->URLs(), urls);
    EXPECT_EQ(array->lastUploadedTextureIndex(), -1);
    EXPECT_FALSE(array->uploadNextTexture()); // nothing prepared yet

    prepareInBackground();
    EXPECT_EQ(array->state(), KVRTextureState::DataReady);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(array->stateForTextureAtIndex(i), KVRTextureState::DataReady) << i;
    EXPECT_EQ(array->stateForTextureAtIndex(5), KVRTextureState{0});

    // The delegate heard the first image's loading and one size warning,
    // none of the images' own messages.
    const auto calls = delegate.recorder.calls();
    ASSERT_EQ(calls.size(), 2) << qPrintable(delegate.recorder.callNames().join(QLatin1Char(',')));
    EXPECT_EQ(calls[0].name, QStringLiteral("didLoad"));
    EXPECT_EQ(calls[0].arguments, (QVariantList{QStringLiteral("frame0.png"), true, 0, QString()}));
    EXPECT_EQ(calls[1].name, QStringLiteral("warning"));
    EXPECT_EQ(calls[1].arguments, (QVariantList{QStringLiteral("Size of texture at path %1 is 6x4 instead of 8x4")
                                                    .arg(urls[3].toLocalFile()),
                                                QStringLiteral("frame3.png")}));

    // Nothing has called generateTexture, so the first round shows that an upload makes missing
    // storage. Round 3 also returns true although its image does not fit: the sequence moves on
    // past it.
    for (int64_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(array->uploadNextTexture()) << i;
        EXPECT_EQ(array->lastUploadedTextureIndex(), i);
        EXPECT_TRUE(array->is3DTextureGenerated());
    }
    EXPECT_FALSE(array->uploadNextTexture());
    EXPECT_EQ(array->lastUploadedTextureIndex(), 4);

    // Layer 3 holds image 2, the last one of the right size.
    const std::vector<uint8_t> layers = readLayers(8, 4, 5);
    for (int layer = 0; layer < 5; ++layer) {
        const QColor expected = kColours[std::size_t(layer == 3 ? 2 : layer)];
        for (const auto &[x, y] : {std::pair{0, 0}, std::pair{7, 3}, std::pair{3, 2}})
            EXPECT_EQ(pixelOf(layers, 8, 4, layer, x, y), rgba(expected)) << layer << " " << x << "," << y;
    }

    // Uploading a layer directly: the mis-sized image is error 5, an index
    // past the end error 4.
    platform::Error error;
    EXPECT_FALSE(array->uploadTextureDataForIndex(3, &error));
    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.description(), QStringLiteral("Upload Texture Image Size (3)"));
    EXPECT_FALSE(array->uploadTextureDataForIndex(5, &error));
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.description(), QStringLiteral("Upload Texture Data Invalid index (5)"));
    EXPECT_TRUE(array->uploadTextureDataForIndex(1, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(array->prepareDataForImageAtIndex(7, &error));
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.description(), QStringLiteral("Prepare Data Invalid index (7)"));
    EXPECT_FALSE(array->generateTexture(&error));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.description(), QStringLiteral("Texture Already Generated"));

    // Cleaning returns everything to the unprepared, unuploaded condition.
    array->cleanTexture();
    EXPECT_EQ(array->ID(), 0u);
    EXPECT_FALSE(array->is3DTextureGenerated());
    EXPECT_EQ(array->lastUploadedTextureIndex(), -1);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(array->stateForTextureAtIndex(i), KVRTextureState::Empty) << i;
    EXPECT_EQ(array->state(), KVRTextureState::DataReady); // the array's own state stays

    // And it prepares and uploads again from the start.
    prepareInBackground();
    EXPECT_TRUE(array->uploadNextTexture());
    EXPECT_EQ(array->lastUploadedTextureIndex(), 0);
}

TEST_F(TextureArray, AFirstImageTurnedByItsOrientationStandsInForItself)
{
    // The turned image comes out 4 x 8 while the array took 8 x 4 from the file, so even the first
    // image is mis-sized against the array's own size.
    QList<QUrl> urls = {fileURL(vantelo::test::writeTurnedJpeg(folder, QStringLiteral("turned.jpg")))};
    urls.append(fileURL(vantelo::test::writePng(folder, QStringLiteral("next.png"), QSize(8, 4), Qt::green)));
    makeArray(urls);
    EXPECT_EQ(array->size(), QSizeF(8, 4)); // the stored size
    prepareInBackground();
    EXPECT_EQ(delegate.recorder.count(QStringLiteral("warning")), 1);

    platform::Error error;
    // The call reports the mismatch, yet the checks below find the image's pixels in layer 0, so
    // false does not mean that the layer stays untouched.
    EXPECT_FALSE(array->uploadTextureDataForIndex(0, &error));
    EXPECT_EQ(error.code(), 5);
    EXPECT_TRUE(array->uploadTextureDataForIndex(1, &error));

    // Layer 0 got what it shares with the upright 4 x 8 image: its red top.
    const std::vector<uint8_t> layers = readLayers(8, 4, 2);
    // A 4 x 8 image and an 8 x 4 layer share 4 x 4 pixels, and (1, 1) lies inside them. JPEG is
    // lossy, hence bounds in place of an exact colour.
    const Rgba corner = pixelOf(layers, 8, 4, 0, 1, 1);
    EXPECT_GT(corner[0], 200);
    EXPECT_LT(corner[2], 60);
    EXPECT_EQ(pixelOf(layers, 8, 4, 1, 5, 2), rgba(QColor(0, 255, 0)));
}

TEST_F(TextureArray, NothingIsUploadedWhileTheFirstImageIsPreparing)
{
    makeArray(sequence());
    // Two one-shot signals: the preparing thread sets the first from inside didLoad, then waits
    // for the second, which holds the preparation at a known point without sleeping.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Runs on the preparing thread. A promise takes a value only once, so a second didLoad would
    // make set_value throw; the array reports the loading of the first image only.
    delegate.onDidLoad = [&] {
        entered.set_value();
        released.wait();
    };
    std::thread preparing([this] { array->prepareData(); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_EQ(array->stateForTextureAtIndex(0), KVRTextureState::PreparingData);
    // Has to return at once: the preparing thread is held until release is set below, so a call
    // that waited for image 0 would never end.
    EXPECT_FALSE(array->uploadNextTexture());
    EXPECT_EQ(array->lastUploadedTextureIndex(), -1);
    EXPECT_FALSE(array->is3DTextureGenerated());

    // Must come before the join, as the preparing thread cannot finish while it waits for this.
    release.set_value();
    preparing.join();
    EXPECT_TRUE(array->uploadNextTexture());
    EXPECT_EQ(array->lastUploadedTextureIndex(), 0);
}

TEST_F(TextureArray, UnreadableImagesStopTheUploadsAndAMissingFirstImageGivesNoStorage)
{
    QList<QUrl> urls = sequence();
    urls[2] = fileURL(folder + QStringLiteral("/gone.png"));
    makeArray(urls);
    prepareInBackground();
    EXPECT_EQ(array->stateForTextureAtIndex(2), KVRTextureState::LoadFailed);
    EXPECT_TRUE(array->uploadNextTexture());
    EXPECT_TRUE(array->uploadNextTexture());
    EXPECT_FALSE(array->uploadNextTexture()); // waits before the unreadable image
    EXPECT_EQ(array->lastUploadedTextureIndex(), 1);
    // The image's own error never reaches the delegate; its size warning does.
    EXPECT_EQ(delegate.recorder.count(QStringLiteral("error")), 0);
    EXPECT_EQ(delegate.recorder.count(QStringLiteral("warning")), 1);

    // Without a readable first image there is no size and no storage: an
    // upload fills nothing and says why.
    urls = sequence();
    urls[0] = fileURL(folder + QStringLiteral("/gone.png"));
    makeArray(urls);
    prepareInBackground();
    platform::Error error;
    // Image 1 itself is readable; the upload fails for want of a size, with the same code 1 as
    // generateTexture on an empty list.
    EXPECT_FALSE(array->uploadTextureDataForIndex(1, &error));
    EXPECT_EQ(error.code(), 1);
    EXPECT_FALSE(array->is3DTextureGenerated());
}

TEST_F(TextureArray, TheContextsDeferredDeletionCleansTheArray)
{
    makeArray(sequence());
    prepareInBackground();
    // Without a real upload the checks after cleanup() would pass on an array that never had
    // storage.
    ASSERT_TRUE(array->uploadNextTexture());
    ASSERT_NE(array->ID(), 0u);
    // The context is handed the array here and has cleaned it once cleanup() returns. The
    // fixture's own reference keeps the object alive, so its state can still be read afterwards.
    context->addTextureToDelete(array);
    context->cleanup();
    EXPECT_EQ(array->ID(), 0u);
    EXPECT_EQ(array->lastUploadedTextureIndex(), -1);
    EXPECT_EQ(array->stateForTextureAtIndex(0), KVRTextureState::Empty);
}
