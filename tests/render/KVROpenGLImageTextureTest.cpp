// Textures of image files: TGA read directly, other images loaded upright
// and drawn; what the delegate hears.

#include "ImageTestSupport.h"
#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVROpenGLImageTexture.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/RecordingOpenGLImageDelegate.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

using vantelo::test::fileURL;
using vantelo::test::GLContextTest;
using vantelo::test::RecordingOpenGLImageDelegate;

namespace {

// A texture with a recording delegate.
struct Subject {
    Subject() { texture->setDelegate(&delegate); }
    ~Subject() { texture->setDelegate(nullptr); }
    RecordingOpenGLImageDelegate delegate;
    std::shared_ptr<KVROpenGLImageTexture> texture = std::make_shared<KVROpenGLImageTexture>();
};

QVariantList loaded(bool didLoad, int code = 0, const QString &text = QString())
{
    return {QStringLiteral("Untitled Texture"), didLoad, code, text};
}

} // namespace

TEST(ImageTexture, WithoutURLAProperBlankBitmap)
{
    Subject subject;
    EXPECT_TRUE(subject.texture->prepareData());
    EXPECT_EQ(subject.texture->state(), KVRTextureState::DataReady);
    EXPECT_EQ(subject.texture->size(), QSizeF(1, 1));
    ASSERT_NE(subject.texture->data(), nullptr);
    EXPECT_EQ(std::memcmp(subject.texture->data(), "\0\0\0\0", 4), 0);
    const auto calls = subject.delegate.recorder.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, QStringLiteral("didLoad"));
    EXPECT_EQ(calls[0].arguments, loaded(true));
}

TEST(ImageTexture, LoadedOnceUntilCleaned)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    const QString png = vantelo::test::writePng(folder, QStringLiteral("six.png"), QSize(6, 4), QColor(0, 255, 0));
    Subject subject;
    subject.texture->setSize(QSizeF(100, 100)); // ignored: the image sets it
    subject.texture->setURL(fileURL(png));
    EXPECT_TRUE(subject.texture->prepareData());
    EXPECT_EQ(subject.texture->state(), KVRTextureState::DataReady);
    EXPECT_EQ(subject.texture->size(), QSizeF(6, 4));
    EXPECT_EQ(subject.texture->GLPixelFormat(), GLenum(GL_RGBA));
    EXPECT_FALSE(subject.texture->shouldFlipVertically());
    EXPECT_FALSE(subject.texture->imageRef().isNull());
    const auto *pixel = static_cast<const uint8_t *>(subject.texture->data());
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[3], 255);

    // Again without cleaning: the image is still held.
    platform::Error error;
    EXPECT_FALSE(subject.texture->prepareData(&error));
    EXPECT_EQ(subject.texture->state(), KVRTextureState::LoadFailed);
    EXPECT_EQ(subject.delegate.recorder.count(QStringLiteral("didLoad")), 1);

    // Cleaned (no GL texture yet, so no context needed): ready to prepare.
    subject.texture->cleanTexture();
    EXPECT_EQ(subject.texture->state(), KVRTextureState::Empty);
    EXPECT_TRUE(subject.texture->imageRef().isNull());
    EXPECT_TRUE(subject.texture->prepareData());
    EXPECT_EQ(subject.delegate.recorder.count(QStringLiteral("didLoad")), 2);

    // A new URL, even the same one, empties the state.
    subject.texture->setURL(fileURL(png));
    EXPECT_EQ(subject.texture->state(), KVRTextureState::Empty);
}

TEST(ImageTexture, ANewFileIsLoadedEvenWhileTheOldOnesImageIsStillHeld)
{
    // An owner may change the file between a load and its upload (a logo
    // replaced within a frame): the new file must load, or fail and say so.
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    const QString first = vantelo::test::writePng(folder, QStringLiteral("first.png"), QSize(6, 4), QColor(0, 255, 0));
    const QString second = vantelo::test::writePng(folder, QStringLiteral("second.png"), QSize(3, 2), QColor(255, 0, 0));
    Subject subject;
    subject.texture->setURL(fileURL(first));
    ASSERT_TRUE(subject.texture->prepareData());

    subject.texture->setURL(fileURL(second));
    EXPECT_TRUE(subject.texture->prepareData());
    EXPECT_EQ(subject.texture->state(), KVRTextureState::DataReady);
    EXPECT_EQ(subject.texture->size(), QSizeF(3, 2));
    EXPECT_EQ(static_cast<const uint8_t *>(subject.texture->data())[0], 255);

    subject.texture->setURL(QUrl::fromLocalFile(folder + QStringLiteral("/gone.png")));
    EXPECT_FALSE(subject.texture->prepareData());
    EXPECT_EQ(subject.texture->state(), KVRTextureState::LoadFailed);
    EXPECT_EQ(subject.delegate.recorder.count(QStringLiteral("didLoad")), 3) << "every file's outcome is told";
}

TEST(ImageTexture, AnUnreadableFileFailsAndSaysWhy)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    const QString path = folder + QStringLiteral("/broken.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG but nothing else");
    file.close();

    Subject subject;
    subject.texture->setURL(fileURL(path));
    platform::Error error;
    EXPECT_FALSE(subject.texture->prepareData(&error));
    EXPECT_EQ(subject.texture->state(), KVRTextureState::LoadFailed);
    EXPECT_EQ(error.code(), 1002);
    const QString text = QStringLiteral("Image Loading Error can't create imageRef from Source (%1)").arg(path);
    const auto calls = subject.delegate.recorder.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].name, QStringLiteral("didLoad"));
    EXPECT_EQ(calls[0].arguments, loaded(false, 1002, text));
    EXPECT_EQ(calls[1].name, QStringLiteral("error"));
    EXPECT_EQ(calls[1].arguments, (QVariantList{text, QStringLiteral("Untitled Texture")}));

    // reloadImage alone reports the same way.
    subject.delegate.recorder.clear();
    EXPECT_FALSE(subject.texture->reloadImage(&error));
    EXPECT_EQ(subject.delegate.recorder.callNames(), (QStringList{"didLoad", "error"}));
}

TEST(ImageTexture, ClearingTheDelegateWaitsForItsCallUnderWayAndADelegateMayClearItselfInIt)
{
    // An owner clears itself before it goes: a load outcome being delivered
    // on the loading thread at that moment must have returned first.
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    auto texture = std::make_shared<KVROpenGLImageTexture>();
    texture->setURL(fileURL(vantelo::test::writePng(folder, QStringLiteral("one.png"), QSize(2, 2), Qt::red)));
    RecordingOpenGLImageDelegate delegate;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    delegate.onDidLoad = [&] {
        entered.set_value();
        released.wait();
    };
    texture->setDelegate(&delegate);
    std::thread preparing([&] { texture->prepareData(); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        texture->setDelegate(nullptr);
        cleared.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared.load()) << "the delegate was cleared while it was still being called";
    release.set_value();
    clearing.join();
    preparing.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(texture->delegate(), nullptr);

    // Clearing itself from its own callback does not wait for itself, and
    // the error that would have followed the outcome is not delivered.
    texture->cleanTexture();
    texture->setURL(fileURL(folder + QStringLiteral("/missing.png")));
    delegate.recorder.clear();
    delegate.onDidLoad = [&] { texture->setDelegate(nullptr); };
    texture->setDelegate(&delegate);
    std::thread again([&] { texture->prepareData(); });
    again.join();
    EXPECT_EQ(delegate.recorder.callNames(), QStringList{QStringLiteral("didLoad")});
    EXPECT_EQ(texture->delegate(), nullptr);
}

TEST(ImageTexture, AJpegWithAnOrientationComesOutUpright)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    Subject subject;
    subject.texture->setURL(fileURL(vantelo::test::writeTurnedJpeg(folder, QStringLiteral("turned.jpg"))));
    ASSERT_TRUE(subject.texture->prepareData());
    ASSERT_EQ(subject.texture->size(), QSizeF(4, 8));
    const auto *pixels = static_cast<const uint8_t *>(subject.texture->data());
    const uint8_t *top = pixels + (1 * 4 + 2) * 4;    // row 1, column 2
    const uint8_t *bottom = pixels + (6 * 4 + 2) * 4; // row 6, column 2
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
}

TEST(ImageTexture, TGAFilesReadDirectlyOrThroughTheLoader)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    // Blue, green, red, alpha bytes: two pixels in one row.
    const QByteArray bgra("\x10\x20\x30\xff\x40\x50\x60\x80", 8);
    Subject direct;
    direct.texture->setURL(
        fileURL(vantelo::test::writeTga(folder, QStringLiteral("direct.TGA"), 2, 1, 32, 0x08, bgra)));
    ASSERT_TRUE(direct.texture->prepareData());
    EXPECT_EQ(direct.texture->state(), KVRTextureState::DataReady);
    EXPECT_EQ(direct.texture->size(), QSizeF(2, 1));
    EXPECT_EQ(direct.texture->GLPixelFormat(), GLenum(GL_BGRA));
    EXPECT_TRUE(direct.texture->shouldFlipVertically());
    EXPECT_EQ(std::memcmp(direct.texture->data(), bgra.constData(), 8), 0);
    EXPECT_EQ(direct.delegate.recorder.callNames(), QStringList{"didLoad"});
    EXPECT_TRUE(direct.texture->imageRef().isNull());

    // Depth 24 is not ours to read: the image loader takes it, silently.
    const QByteArray bgr("\xff\x00\x00\xff\x00\x00", 6);
    Subject loader;
    loader.texture->setURL(
        fileURL(vantelo::test::writeTga(folder, QStringLiteral("loader.tga"), 2, 1, 24, 0x20, bgr, true)));
    ASSERT_TRUE(loader.texture->prepareData());
    EXPECT_EQ(loader.texture->size(), QSizeF(2, 1));
    EXPECT_EQ(loader.texture->GLPixelFormat(), GLenum(GL_RGBA));
    const auto *pixel = static_cast<const uint8_t *>(loader.texture->data());
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255); // blue, as R G B A
    EXPECT_EQ(loader.delegate.recorder.callNames(), QStringList{"didLoad"});

    // The same texture moving from a TGA file to another image draws RGBA
    // again.
    direct.texture->cleanTexture();
    direct.texture->setURL(fileURL(vantelo::test::writePng(folder, QStringLiteral("p.png"), QSize(2, 2), Qt::red)));
    ASSERT_TRUE(direct.texture->prepareData());
    EXPECT_EQ(direct.texture->GLPixelFormat(), GLenum(GL_RGBA));
    EXPECT_FALSE(direct.texture->shouldFlipVertically());
}

class ImageTextureOnGL : public GLContextTest
{
};

// BGRA bytes of a TGA file reach GL as the colours they name.
TEST_F(ImageTextureOnGL, TGAPixelsUploadAsTheirColours)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    auto texture = std::make_shared<KVROpenGLImageTexture>();
    texture->setURL(fileURL(vantelo::test::writeTga(folder, QStringLiteral("c.tga"), 2, 1, 32, 0x28,
                                                    QByteArray("\x10\x20\x30\xff\x40\x50\x60\x80", 8))));
    ASSERT_TRUE(texture->prepareData());
    ASSERT_TRUE(texture->generateTexture());
    const std::vector<uint8_t> pixels = readTexture(texture->ID(), 2, 1);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xff, 0x60, 0x50, 0x40, 0x80}));

    // The context's deferred deletion cleans it, image texture and all.
    context->addTextureToDelete(texture);
    context->cleanup();
    EXPECT_EQ(texture->ID(), 0u);
    EXPECT_EQ(texture->state(), KVRTextureState::Empty);
}

// A logo replaced while the old one's picture is being prepared: the old
// picture must never reach the screen, and the next preparation shows the
// new file.
TEST_F(ImageTextureOnGL, AFileReplacedWhileItsPictureIsPreparedIsNeverUploaded)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("images"));
    const QString red = vantelo::test::writePng(folder, QStringLiteral("red.png"), QSize(4, 4), QColor(255, 0, 0));
    const QString green = vantelo::test::writePng(folder, QStringLiteral("green.png"), QSize(2, 2), QColor(0, 255, 0));
    const QString tga = vantelo::test::writeTga(folder, QStringLiteral("blue.tga"), 1, 1, 32, 0x28,
                                                QByteArray("\xff\x00\x00\xff", 4));
    for (const QString &first : {red, tga}) {
        SCOPED_TRACE(qPrintable(first));
        Subject subject;
        subject.texture->setURL(fileURL(first));
        // The new file arrives on another thread between the load and the end
        // of the preparation.
        subject.delegate.onDidLoad = [&] {
            subject.delegate.onDidLoad = nullptr;
            subject.texture->setURL(fileURL(green));
        };
        EXPECT_FALSE(subject.texture->prepareData());
        EXPECT_EQ(subject.texture->state(), KVRTextureState::Empty) << "prepared again for the new file";
        EXPECT_FALSE(subject.texture->generateTexture());
        EXPECT_EQ(subject.texture->ID(), 0u);

        ASSERT_TRUE(subject.texture->prepareData());
        ASSERT_TRUE(subject.texture->generateTexture());
        EXPECT_EQ(readTexture(subject.texture->ID(), 2, 2),
                  (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}));
        context->addTextureToDelete(subject.texture);
        context->cleanup();
    }

    // Pixels made before a new URL are refused at upload even when the
    // texture still says they are ready.
    Subject subject;
    subject.texture->setURL(fileURL(red));
    ASSERT_TRUE(subject.texture->prepareData());
    subject.texture->setURL(fileURL(green));
    subject.texture->setState(KVRTextureState::DataReady);
    EXPECT_FALSE(subject.texture->generateTexture());
    EXPECT_EQ(subject.texture->ID(), 0u);
    EXPECT_EQ(subject.texture->state(), KVRTextureState::Empty);
}
