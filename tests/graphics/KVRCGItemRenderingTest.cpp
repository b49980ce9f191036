// The per-frame path of a graphic item, driven as the compositor drives it
// (ItemRenderHarness) on a real GL context, with the pixels read back.

#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "TestSupport.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/render/KVRGLTimeStamp.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "tests/doubles/RecordingCGItemDelegate.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <atomic>
#include <future>
#include <thread>

using vantelo::test::fillBlock;
using vantelo::test::ItemRenderHarness;
using namespace std::chrono_literals;

namespace {

constexpr QSize kOutput(100, 80);

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 30 && qBlue(pixel) < 30;
}

bool isBlack(QRgb pixel)
{
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// Pixels that are not black outside the composition rectangle.
int litPixelsOutside(const ItemRenderHarness &harness, const QImage &picture, const QRect &rect)
{
    int lit = 0;
    for (int row = 0; row < picture.height(); ++row) {
        for (int x = 0; x < picture.width(); ++x) {
            const int y = harness.size().height() - 1 - row;
            if (!rect.contains(x, y) && !isBlack(picture.pixel(x, row)))
                ++lit;
        }
    }
    return lit;
}

std::shared_ptr<KVRKeyFrameAnimation> animation(const QString &key, QList<double> times,
                                                QList<KVRAnimationValue> values)
{
    return KVRKeyFrameAnimation::create(key, times, values);
}

// An item that previews at a time of its own choosing.
class PreviewAtItem : public KVRCGItem
{
public:
    explicit PreviewAtItem(ConstructionKey key) : KVRCGItem(key) {}
    double previewTime() const override { return m_preview; }
    double m_preview = 0.0;
};

class KVRCGItemRenderingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        // The shaders are built on the rendering queue, on this context.
        KVRShaderManager::resetShaderManager();
        harness = std::make_unique<ItemRenderHarness>(s_context, kOutput);
    }
    void TearDown() override
    {
        KVRCGItem::setOverriddenScissor(-1);
        harness.reset();
    }

    // An item of that colour, drawn and swapped in.
    std::shared_ptr<KVRCGItem> readyItem(const QRectF &frame, const QColor &color = Qt::red)
    {
        auto item = KVRCGItem::createWithFrame(frame);
        item->setDrawingBlock(fillBlock(color));
        item->setShouldUpdateTexture(true);
        bool ready = false;
        harness->frameUntil({item}, 0.0, [&] { return item->isReadyForPlayback(); }, &ready);
        EXPECT_TRUE(ready) << "the drawn texture was never swapped in";
        return item;
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
};
std::shared_ptr<KVROpenGLContext> KVRCGItemRenderingTest::s_context;

} // namespace

// ---- the texture pipeline ---------------------------------------------------------------------

TEST_F(KVRCGItemRenderingTest, ADrawnTextureShowsFromTheSwapAfterItsJobAndASecondRequestWaitsForThatSwap)
{
    auto item = KVRCGItem::createWithFrame(QRectF(20, 10, 40, 30));
    auto delegate = std::make_shared<vantelo::test::RecordingCGItemDelegate>();
    item->setDelegate(delegate);
    std::atomic<int> calls{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    item->setDrawingBlock([&calls, opened](QPainter &painter) {
        ++calls;
        opened.wait();
        fillBlock(Qt::red)(painter);
    });
    item->setShouldUpdateTexture(true);

    // The first frame starts the job and draws nothing.
    QImage picture = harness->frame({item}, 0.0);
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect()), 0) << "nothing drawn on the first frame";
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return calls.load() == 1; }, 10s));

    // A second request while the job runs starts no second job.
    item->setShouldUpdateTexture(true);
    picture = harness->frame({item}, 0.0);
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect()), 0);
    EXPECT_FALSE(item->isReadyForPlayback());

    gate.set_value();
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return item->textureToUpdate()->state() == KVRTextureState::DataReady; }, 10s));
    EXPECT_EQ(calls.load(), 1) << "one job in flight at most";

    // The next prepare uploads and swaps: red inside the frame, nothing outside.
    picture = harness->frame({item}, 0.0);
    EXPECT_TRUE(item->isReadyForPlayback());
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(20, 10, 40, 30));
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect(20, 10, 40, 30)), 0);
    EXPECT_EQ(delegate->recorder.count(QStringLiteral("readyForPlayback")), 1);

    // The request made during the first job is served now that the swap has
    // emptied the texture to update.
    bool served = false;
    harness->frameUntil({item}, 0.0, [&] { return calls.load() == 2; }, &served);
    EXPECT_TRUE(served);
    harness->frameUntil({item}, 0.0, [&] { return item->textureToUpdate()->state() == KVRTextureState::Empty; });
}

TEST_F(KVRCGItemRenderingTest, TheFirstRowsOfTheBitmapShowAtTheTopOfThePictureTheOutputSends)
{
    auto item = KVRCGItem::createWithFrame(QRectF(20, 10, 40, 40));
    item->setDrawingBlock([](QPainter &painter) {
        const int width = painter.device()->width();
        painter.fillRect(QRect(0, 0, width, painter.device()->height() / 2), Qt::red);
    });
    item->setShouldUpdateTexture(true);
    bool ready = false;
    const QImage picture = harness->frameUntil({item}, 0.0, [&] { return item->isReadyForPlayback(); }, &ready);
    ASSERT_TRUE(ready);
    // Composition y runs up: the item's upper half is y 30 to 50, which is
    // read back in the rows above the lower half's.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(20, 30, 40, 20));
    const QPoint top = harness->pixelOf(40, 45);
    const QPoint bottom = harness->pixelOf(40, 15);
    EXPECT_LT(top.y(), bottom.y());
    EXPECT_TRUE(isRed(picture.pixel(top)));
    EXPECT_TRUE(isBlack(picture.pixel(bottom)));
}

TEST_F(KVRCGItemRenderingTest, AFailedUploadKeepsItsDataAndIsTriedAgainEachFrameWithItsError)
{
    // A bitmap wider than GL takes: the upload fails on every frame.
    KVROpenGLTexture::setTextureMaxWidthHeight(1 << 20);
    GLint largest = 0;
    harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) { gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest); });
    auto item = KVRCGItem::createWithFrame(QRectF(0, 0, largest + 64, 1));
    item->setDrawingBlock(fillBlock(Qt::red));
    item->setShouldUpdateTexture(true);
    harness->frame({item}, 0.0);
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return item->textureToUpdate()->state() == KVRTextureState::DataReady; }, 10s));
    vantelo::test::StderrCapture console;
    harness->frame({item}, 0.0);
    harness->frame({item}, 0.0);
    const QStringList lines = console.lines();
    KVROpenGLTexture::setTextureMaxWidthHeight(KVROpenGLTexture::kDefaultTextureMaxWidthHeight);
    EXPECT_EQ(lines.count(QStringLiteral("error: Unable To Create and Texture from Data")), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(item->textureToUpdate()->state(), KVRTextureState::DataReady) << "the data waits for the next try";
    EXPECT_FALSE(item->isReadyForPlayback());
}
