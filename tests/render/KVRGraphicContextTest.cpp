// One rendering view's sizes, zoom, scroll, projection and scissor boxes.

#include "KVRIOLib/render/KVRGraphicContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

namespace {

// Where the projection puts a point of the composition (x, y, 0, 1).
std::array<float, 2> project(const KVRGraphicContext &context, double x, double y)
{
    const float *m = context.projectionMatrix();
    const float fx = float(x);
    const float fy = float(y);
    const float w = m[3] * fx + m[7] * fy + m[15];
    return {(m[0] * fx + m[4] * fy + m[12]) / w, (m[1] * fx + m[5] * fy + m[13]) / w};
}

bool isIdentity(const float *m)
{
    for (int i = 0; i < 16; ++i)
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f))
            return false;
    return true;
}

// A context showing a 1920 x 1080 composition in a 960 x 540 view.
void showHalfSize(KVRGraphicContext &context)
{
    context.setOutputSize(QSizeF(1920, 1080));
    context.setViewSize(QSizeF(960, 540));
}

} // namespace

TEST(GraphicContext, FreshContext)
{
    KVRGraphicContext context;
    EXPECT_TRUE(isIdentity(context.projectionMatrix()));
    EXPECT_EQ(context.orthoRect(), QRectF(0, 0, 0, 0));
    EXPECT_EQ(context.outputSize(), QSizeF(1, 1));
    EXPECT_EQ(context.viewSize(), QSizeF(1, 1));
    EXPECT_EQ(context.name(), QStringLiteral("Untitled Graphic Context"));
    EXPECT_TRUE(context.description().endsWith(QStringLiteral(" Untitled Graphic Context")));
    EXPECT_TRUE(context.flipHorizontal());
    EXPECT_EQ(context.zoomValue(), 1.0f);
    EXPECT_TRUE(context.isScreenPreview());
    EXPECT_FALSE(context.isThumbnailContext());
    EXPECT_TRUE(context.shouldRenderSelections());
    EXPECT_TRUE(context.shouldRenderTitleAndSafeArea());
    EXPECT_TRUE(context.shouldRenderTiledBackground());
    EXPECT_FALSE(context.isTransparent());
    EXPECT_EQ(context.backgroundColor(), Color::calibratedWhite(43.0 / 255.0, 1.0));
    context.setHighlight(true);
    EXPECT_EQ(context.backgroundColor(), Color::calibratedWhite(0.2, 1.0));
}

TEST(GraphicContext, SizesFitCentreAndProject)
{
    KVRGraphicContext context;
    showHalfSize(context);
    EXPECT_FLOAT_EQ(context.zoomValue(), 0.5f);
    EXPECT_EQ(context.orthoRect(), QRectF(0, 0, 1920, 1080));
    const auto topLeft = project(context, 0, 0);
    const auto bottomRight = project(context, 1920, 1080);
    EXPECT_FLOAT_EQ(topLeft[0], -1.0f);
    EXPECT_FLOAT_EQ(topLeft[1], 1.0f); // Y down: the top of the composition is the top of the view
    EXPECT_FLOAT_EQ(bottomRight[0], 1.0f);
    EXPECT_FLOAT_EQ(bottomRight[1], -1.0f);
    EXPECT_EQ(context.scissorRect(), QRectF(0, 0, 960, 540));
    EXPECT_EQ(context.convertPoint(QPointF(480, 270)), QPointF(960, 540));

    // Without the flip the Y axis points up.
    context.setFlipHorizontal(false);
    context.updateProjectionMatrix();
    EXPECT_FLOAT_EQ(project(context, 0, 0)[1], -1.0f);

    // The same output size again changes nothing, not even a scrolled ortho
    // rectangle.
    context.setHorizontalScrollValue(100);
    const QRectF scrolled = context.orthoRect();
    EXPECT_EQ(scrolled, QRectF(100, 0, 1920, 1080));
    EXPECT_FLOAT_EQ(context.horizontalScrollValue(), 100.0f);
    context.setOutputSize(QSizeF(1920, 1080));
    EXPECT_EQ(context.orthoRect(), scrolled);

    // A view without area is stored and leaves the zoom.
    context.setViewSize(QSizeF(0, 0));
    EXPECT_EQ(context.viewSize(), QSizeF(0, 0));
    EXPECT_FLOAT_EQ(context.zoomValue(), 0.5f);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(context.projectionMatrix()[i])) << i;
}

TEST(GraphicContext, ZoomAndFitting)
{
    struct Case {
        const char *name;
        QSizeF output;
        QSizeF view;
        double inset;
        float zoom;
        std::optional<QRectF> ortho; // where single precision leaves it whole
    };
    const Case cases[] = {
        {"both ratios 1 less the inset", {1920, 1080}, {1920, 1080}, 0.1, 0.9f, std::nullopt},
        {"the smaller ratio wins", {1920, 1080}, {960, 1080}, 0, 0.5f, QRectF(0, -540, 1920, 2160)},
        {"a view larger than the output", {720, 576}, {1440, 1152}, 0, 2.0f, QRectF(0, 0, 720, 576)},
    };
    for (const Case &c : cases) {
        KVRGraphicContext context;
        context.setInsetRectDeltaXY(c.inset);
        context.setOutputSize(c.output);
        context.setViewSize(c.view);
        EXPECT_FLOAT_EQ(context.zoomValue(), c.zoom) << c.name;
        EXPECT_FLOAT_EQ(context.horizontalZoomValue(), c.zoom) << c.name;
        EXPECT_FLOAT_EQ(context.verticalZoomValue(), c.zoom) << c.name;
        if (c.ortho) {
            EXPECT_EQ(context.orthoRect(), *c.ortho) << c.name;
        }
    }

    // Zoom 2 keeps the centre and halves the visible part.
    KVRGraphicContext context;
    context.setOutputSize(QSizeF(1920, 1080));
    context.setViewSize(QSizeF(1920, 1080));
    ASSERT_EQ(context.orthoRect(), QRectF(0, 0, 1920, 1080));
    context.setZoomValue(2);
    EXPECT_EQ(context.orthoRect(), QRectF(480, 270, 960, 540));
    EXPECT_FLOAT_EQ(project(context, 480, 270)[0], -1.0f);
    EXPECT_FLOAT_EQ(project(context, 480, 270)[1], 1.0f);
    EXPECT_EQ(context.scissorRect(), QRectF(-960, -540, 3840, 2160));

    // A zoom that would give the rectangle no size changes nothing.
    context.setZoomValue(0);
    context.setZoomValue(std::nanf(""));
    EXPECT_FLOAT_EQ(context.zoomValue(), 2.0f);
    EXPECT_EQ(context.orthoRect(), QRectF(480, 270, 960, 540));

    // The ortho rectangle is kept in whole units (rounded up); the 16:9 form
    // keeps it as given and sets the zooms per axis.
    context.setOrthoRect(QRectF(0.2, 0.5, 99.1, 50.0));
    EXPECT_EQ(context.orthoRect(), QRectF(1, 1, 100, 50));
    context.setViewSize(QSizeF(1920, 810));
    context.setOrthoRectFor169(QRectF(0.5, 0, 1920, 1080));
    EXPECT_EQ(context.orthoRect(), QRectF(0.5, 0, 1920, 1080));
    EXPECT_FLOAT_EQ(context.horizontalZoomValue(), 1.0f);
    EXPECT_FLOAT_EQ(context.verticalZoomValue(), 0.75f);
    EXPECT_FLOAT_EQ(context.zoomValue(), 1.0f);
}

TEST(GraphicContext, StateDictionaryRestoresTheView)
{
    KVRGraphicContext saved;
    showHalfSize(saved);
    saved.setZoomValue(1);
    saved.setHorizontalScrollValue(300);
    saved.setVerticalScrollValue(200);
    saved.setFlipHorizontal(false);
    saved.updateProjectionMatrix();
    const QVariantMap state = saved.currentStateDict();
    EXPECT_EQ(state.value(QStringLiteral("outputSize")).toSizeF(), QSizeF(1920, 1080));
    EXPECT_EQ(state.value(QStringLiteral("viewSize")).toSizeF(), QSizeF(960, 540));
    EXPECT_EQ(state.value(QStringLiteral("orthoRect")).toRectF(), QRectF(300, 200, 960, 540));
    EXPECT_EQ(state.value(QStringLiteral("HorizontalFlip")), QVariant(false));
    EXPECT_EQ(state.value(QStringLiteral("zoomValue")).toFloat(), 1.0f);

    KVRGraphicContext restored;
    restored.applySettingsFromDict(state);
    EXPECT_EQ(restored.outputSize(), QSizeF(1920, 1080));
    EXPECT_EQ(restored.viewSize(), QSizeF(960, 540));
    EXPECT_FALSE(restored.flipHorizontal());
    EXPECT_FLOAT_EQ(restored.zoomValue(), 1.0f);
    EXPECT_EQ(restored.orthoRect(), QRectF(300, 200, 960, 540));
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(restored.projectionMatrix()[i], saved.projectionMatrix()[i]) << i;

    // Values of the wrong kind read as absent; the zoom of 0 is refused.
    KVRGraphicContext lenient;
    showHalfSize(lenient);
    lenient.applySettingsFromDict({{QStringLiteral("outputSize"), QStringLiteral("1920x1080")},
                                   {QStringLiteral("zoomValue"), QStringLiteral("2")}});
    EXPECT_EQ(lenient.outputSize(), QSizeF(0, 0));
    EXPECT_FLOAT_EQ(lenient.zoomValue(), 0.5f);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(lenient.projectionMatrix()[i])) << i;
}

TEST(GraphicContext, ScissorBoxes)
{
    KVRGraphicContext context;
    showHalfSize(context);
    // With the flip: x and width by the horizontal zoom, y from the bottom
    // of the output, height as given.
    EXPECT_EQ(context.scissorRectFromNaturalBox(QRectF(100, 100, 200, 50)), QRectF(200, 930, 400, 50));
    context.setFlipHorizontal(false);
    context.setHorizontalScrollValue(100);
    EXPECT_EQ(context.scissorRectFromNaturalBox(QRectF(100, 100, 200, 50)), QRectF(0, 50, 100, 25));
}

TEST(GraphicContext, CallerOwnedProjection)
{
    KVRGraphicContext context;
    std::array<float, 16> own{};
    context.setProjectionMatrix(own.data());
    EXPECT_EQ(context.projectionMatrix(), own.data());
    showHalfSize(context);
    EXPECT_FLOAT_EQ(own[0], 2.0f / 1920.0f);
    context.setProjectionMatrix(nullptr);
    EXPECT_NE(context.projectionMatrix(), own.data());
    EXPECT_TRUE(isIdentity(context.projectionMatrix()));
}
