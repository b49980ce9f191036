// The shader self-test's view: a graphic context of the test size.

#include "ShaderTestSupport.h"

#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/KVRShaderTest.h"

#include <gtest/gtest.h>

using vantelo::test::ShaderTest;

namespace {

class SelfTestView : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        if (HasFatalFailure())
            return;
        KVRShaderManager::resetShaderManager();
    }
    void TearDown() override
    {
        KVRShaderManager::resetShaderManager();
        ShaderTest::TearDown();
    }
};

} // namespace

TEST_F(SelfTestView, HoldsAFittedContextOfTheTestSize)
{
    testing::internal::CaptureStderr();
    KVRShaderTest selfTest(context.get());
    testing::internal::GetCapturedStderr();
    selfTest.setImageSize(QSize(64, 32));

    const KVRGraphicContext &view = selfTest.graphicContext();
    EXPECT_EQ(view.outputSize(), QSizeF(64, 32));
    EXPECT_EQ(view.viewSize(), QSizeF(64, 32));
    EXPECT_FLOAT_EQ(view.zoomValue(), 1.0f);
    EXPECT_EQ(view.orthoRect(), QRectF(0, 0, 64, 32));
    // The top-left corner of the test image is the top-left of the view.
    const float *m = view.projectionMatrix();
    EXPECT_FLOAT_EQ(m[12], -1.0f);
    EXPECT_FLOAT_EQ(m[13], 1.0f);
    EXPECT_FLOAT_EQ(m[0] * 64 + m[12], 1.0f);
    EXPECT_FLOAT_EQ(m[5] * 32 + m[13], -1.0f);
}
