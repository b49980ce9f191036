/*
 * Checks what a player item hands out on each pull: the texture, the shader id to draw it with,
 * the audio pulls allowed and the captions. A test locks a GL context, builds an item that is
 * either a bare placeholder or a clip decoded in full, then drives it inside test.on() blocks.
 * Where the picture matters, FrameNumberReader draws the texture and reads back the frame or field
 * number it carries. Other tests set rates and rectangles directly and compare the values the item
 * keeps.
 */
#include <gtest/gtest.h>

#include "FrameNumberReader.h"
#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "PlayerItemTestSupport.h"
#include "platform/Error.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

using namespace playeritemtest;
namespace Key = KVRItemDictionary;

namespace {

// The tests play the renderer: they hold the context (made current by its
// lock) and call the item through its delegate's queue with sync, which runs
// the block on the calling thread, as the queue player's pull does.
class KVRPlayerItemFramesTest : public ::testing::Test
{
protected:
    // One context serves all tests of this suite, so textures and GL state left on it by one test
    // are there for the next. A test that counts such things has to clear them first.
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite() { s_context.reset(); }

    // A fatal failure here makes gtest skip the test body, so the tests can use the context
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(s_context->isValid()); }

    static std::shared_ptr<KVROpenGLContext> s_context;
};
std::shared_ptr<KVROpenGLContext> KVRPlayerItemFramesTest::s_context;

// Level 3 lines reach the file while it lives.
struct VerboseTechnicalLog
{
    VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(3); }
    // Level 2 is set whatever the level was before, so two of these objects must not overlap: the
    // end of the inner one would also end the outer one's verbose logging.
    ~VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(2); }
};

// Messages logged to be shown, as "<level>|<text>".
class ShownMessages : public KVRLogControllerDelegate
{
public:
    // The controller is given a plain pointer to this object, which the destructor takes away
    // again. A second instance alive at the same time would replace the first, and whichever went
    // first would leave no delegate at all.
    ShownMessages() { KVRLogController::sharedLogController().setLogDelegate(this); }
    ~ShownMessages() override { KVRLogController::sharedLogController().setLogDelegate(nullptr); }
    void displayLogMessage(const QString &message, int32_t level) override
    {
        std::lock_guard lock(m_mutex);
        m_shown.append(QStringLiteral("%1|%2").arg(level).arg(message));
    }
    QStringList shown() const
    {
        // The copy is made under the lock, so a test can look through it while further messages
        // are being added on another thread.
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_shown;
};

std::shared_ptr<const KVRDeviceDisplayMode> catalogueMode(const QString &name)
{
    const auto mode = KVRDisplayMode::displayModesDictionary().value(name);
    // An unknown name is a non-fatal failure, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. The null mode is still returned to the caller.
    EXPECT_TRUE(mode) << name.toStdString();
    return mode;
}

std::shared_ptr<const KVRDeviceDisplayMode> output576p(int64_t timeScale)
{
    // The frame duration is fixed at 1000, so a time scale of 50000 means 50 frames a second and
    // 25000 means 25.
    return outputMode(1000, timeScale, 720, 576, KVRFieldDominanceProgressive);
}

// A live-event placeholder item on the output, initialised: a valid item
// whose picture settings the test then sets itself.
void makePlaceholder(ItemUnderTest &test, const std::shared_ptr<KVROpenGLContext> &context,
                     std::shared_ptr<const KVRDeviceDisplayMode> mode, const QVariantMap &extra = {})
{
    QVariantMap dictionary{{Key::itemIsLiveEvent, true}, {Key::itemTimeScale, 25000}, {Key::itemFrameDuration, 1000}};
    // Keys in `extra` replace the defaults of the same name, so a test can override them as well
    // as add to them.
    dictionary.insert(extra);
    test.make(dictionary, context, std::move(mode));
    // A failed ASSERT leaves just this helper. The calling test goes on unless it checks
    // HasFatalFailure() itself.
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
}

// An item of the clip that has read and decoded all its frames: every later
// pull finds its frame there.
void makeDecoded(ItemUnderTest &test, const QString &clip, const std::shared_ptr<KVROpenGLContext> &context,
                 std::shared_ptr<const KVRDeviceDisplayMode> mode, const QVariantMap &extra = {})
{
    // The clip is given the output's frame duration and time scale. They have to be read here,
    // before `mode` is moved into make().
    QVariantMap dictionary = clipDictionary(fixtureURL(clip), mode->frameDuration(), int(mode->timeScale()));
    dictionary.insert(extra);
    test.make(dictionary, context, std::move(mode));
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
    test.on([&] { test.item->startReading(); });
    // Waiting for the whole clip to be decoded takes timing out of the tests: a missing picture is
    // then never a matter of a slow decoder. The generous limit is for slow machines, and on a
    // timeout the calls seen so far are printed.
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("decompressAll"), 1, std::chrono::seconds(60)))
        << test.delegate->calls().join(' ').toStdString();
}

// GL state a render pass must leave as it found it.
struct GLState
{
    GLboolean scissor = GL_FALSE;
    GLboolean blend = GL_FALSE;
    std::array<GLint, 4> viewport{};
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    GLint drawFrameBuffer = 0;
    GLint readFrameBuffer = 0;
    GLint readBuffer = 0;
    std::array<GLint, 4> drawBuffers{};
    std::array<GLfloat, 4> clearColor{};
    // GL may write two values for the polygon mode, front and back, so a single integer would be
    // overrun.
    std::array<GLint, 2> polygonMode{};
    GLint program = 0;
    GLint activeTexture = 0;

    // A field added to the struct must be queried here too. Otherwise it keeps its default in both
    // snapshots and compares equal whatever the pass did to it.
    static GLState current(QOpenGLFunctions_3_3_Core *gl)
    {
        GLState state;
        state.scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
        state.blend = gl->glIsEnabled(GL_BLEND);
        gl->glGetIntegerv(GL_VIEWPORT, state.viewport.data());
        gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &state.vertexArray);
        gl->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &state.arrayBuffer);
        gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &state.drawFrameBuffer);
        gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &state.readFrameBuffer);
        gl->glGetIntegerv(GL_READ_BUFFER, &state.readBuffer);
        for (int i = 0; i < 4; ++i)
            gl->glGetIntegerv(GL_DRAW_BUFFER0 + i, &state.drawBuffers[std::size_t(i)]);
        gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, state.clearColor.data());
        gl->glGetIntegerv(GL_POLYGON_MODE, state.polygonMode.data());
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &state.program);
        gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &state.activeTexture);
        return state;
    }
    // Compares member by member, with the clear colour's floats compared exactly. That suits
    // values which should have been put back, not computed again.
    bool operator==(const GLState &) const = default;
};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// GLState. It makes a failed comparison show the two states in readable form instead of as raw
// bytes. The stream is switched back to decimal after each hexadecimal value.
void PrintTo(const GLState &s, std::ostream *os)
{
    *os << "scissor " << int(s.scissor) << " blend " << int(s.blend) << " viewport " << s.viewport[0] << ','
        << s.viewport[1] << ',' << s.viewport[2] << ',' << s.viewport[3] << " vao " << s.vertexArray << " vbo "
        << s.arrayBuffer << " fbo " << s.drawFrameBuffer << '/' << s.readFrameBuffer << " read " << std::hex
        << s.readBuffer << " draw " << s.drawBuffers[0] << ',' << s.drawBuffers[1] << ',' << s.drawBuffers[2]
        << std::dec << " clear " << s.clearColor[0] << ',' << s.clearColor[1] << ',' << s.clearColor[2] << ','
        << s.clearColor[3] << " polygon " << std::hex << s.polygonMode[0] << std::dec << " program " << s.program
        << " active " << std::hex << s.activeTexture << std::dec;
}

// Exact rectangle comparison (QRectF's own == is fuzzy).
testing::AssertionResult sameRect(const QRectF &actual, const QRectF &expected)
{
    // The result carries its own text, so a failed EXPECT_TRUE prints both rectangles and not just
    // "false".
    if (GeometryUtil::isRect(actual, expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << actual.x() << ", " << actual.y() << ", " << actual.width() << ", "
                                       << actual.height() << "), expected (" << expected.x() << ", " << expected.y()
                                       << ", " << expected.width() << ", " << expected.height() << ")";
}

} // namespace

// ---- pass and shader --------------------------------------------------------------------

TEST_F(KVRPlayerItemFramesTest, PassAndShaderFollowDeinterlacingFieldsScalingOutputAndFormat)
{
    // Each row lists the settings and then the result. Deinterlacing needs both permission and an
    // interlaced clip. It then gives one blended target when the picture is scaled on a
    // progressive output that is not faster, no pass at its own size on an interlaced output, and
    // a Top and a Bottom target otherwise. Without deinterlacing there is a pass in one situation,
    // a scaled YUV picture, which is converted to RGBA first.
    struct Case
    {
        const char *name;
        bool allowDeinterlace;
        bool interlacedClip;
        bool scaled;            // content height differs from the frame height
        bool progressiveOutput; // else upper field first
        bool outputFaster;      // the output's rate is above the clip's (the fields alternate)
        bool yuv;
        bool pass;
        // Without a pass this is 3 for YUV and 10 for RGBA, the id to draw the decoded texture
        // with. With a pass it is the id of the pass itself, not of the later draw of its target.
        uint64_t shader;
        QStringList textures; // frame-buffer textures, after the display name
    };
    const QStringList top2rgb{QStringLiteral("Top YUV2RGBA"), QStringLiteral("Bottom YUV2RGBA")};
    const QStringList topRgba{QStringLiteral("Top RGBA"), QStringLiteral("Bottom RGBA")};
    const Case cases[] = {
        {"scaled, progressive output of the clip's rate: blend", true, true, true, true, false, true, true, 16,
         {QStringLiteral("DeintBlend YUV2RGBA")}},
        {"the same in RGBA", true, true, true, true, false, false, true, 15, {QStringLiteral("DeintBlend RGBA")}},
        {"scaled, faster progressive output: fields", true, true, true, true, true, true, true, 6, top2rgb},
        {"scaled, interlaced output: fields", true, true, true, false, false, true, true, 6, top2rgb},
        {"the same in RGBA", true, true, true, false, false, false, true, 5, topRgba},
        {"own size, progressive output: fields", true, true, false, true, false, true, true, 6, top2rgb},
        {"the same in RGBA", true, true, false, true, true, false, true, 5, topRgba},
        {"own size, interlaced output: no pass", true, true, false, false, false, true, false, 3, {}},
        {"the same in RGBA", true, true, false, false, false, false, false, 10, {}},
        {"no deinterlacing, scaled: conversion", false, true, true, true, false, true, true, 2,
         {QStringLiteral("YUV2RGBA")}},
        {"no deinterlacing, scaled RGBA: no pass", false, true, true, true, false, false, false, 10, {}},
        {"no deinterlacing, own size: no pass", false, true, false, true, false, true, false, 3, {}},
        {"progressive clip, scaled: conversion", true, false, true, true, false, true, true, 2,
         {QStringLiteral("YUV2RGBA")}},
        {"progressive clip, own size: no pass", true, false, false, false, false, true, false, 3, {}},
        {"progressive clip, scaled RGBA: no pass", true, false, true, false, false, false, false, 10, {}},
    };
    // Declared before the items so that it is destroyed after them: whatever GL work their
    // destruction does still happens with the context locked and current.
    std::unique_lock renderer(*s_context);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemUnderTest test;
        makePlaceholder(test, s_context,
                        outputMode(1000, 25000, 1920, 1080,
                                   c.progressiveOutput ? KVRFieldDominanceProgressive : KVRFieldDominanceUpperFieldFirst),
                        {{Key::itemAllowTorvexaResize, c.allowDeinterlace}, {Key::itemDisplayName, QStringLiteral("Clip")}});
        test.on([&] {
            KVRPlayerItem &item = *test.item;
            item.decompressionSession()->setBufferFormat(c.yuv ? platform::kPixelFormat422YpCbCr8
                                                               : platform::kPixelFormat32BGRA);
            item.setFieldOrder(c.interlacedClip ? KVRFieldOrderTopFirst : KVRFieldOrderProgressive);
            item.setNaturalPlaybackRate(MediaTime(25000, 1000));
            // On an interlaced output the desired rate is not touched, so those rows run with what
            // the item has after its initialisation.
            if (c.progressiveOutput)
                item.setDesiredPlaybackRate(c.outputFaster ? MediaTime(50000, 1000) : MediaTime(25000, 1000), false);
            item.setVideoFrameSize(QSizeF(1920, 1080));
            item.setContentRect(QRectF(0, 0, 1920, c.scaled ? 1000 : 1080));

            // Both variables start with values the row does not expect, so a call that leaves one
            // of them unwritten fails the comparison.
            bool pass = !c.pass;
            uint64_t shader = 99;
            item.requiresFBO(&pass, &shader);
            EXPECT_EQ(pass, c.pass);
            EXPECT_EQ(shader, c.shader);

            // The frame buffer made for it: RGBA targets of the picture's
            // own size (not the half width of a '2vuy' texture).
            item.initializeFrameBuffer();
            QStringList names;
            for (const auto &texture : item.fboTextures()) {
                // Cuts off the five characters of "Clip ", the display name given above plus a
                // space, so "Clip Top YUV2RGBA" is compared as "Top YUV2RGBA".
                names.append(texture->displayName().mid(QStringLiteral("Clip ").size()));
                EXPECT_EQ(texture->size(), QSizeF(1920, 1080));
                // Smooth filtering is expected just for pictures that will be scaled. At its own
                // size each target pixel should reach the output unmixed.
                EXPECT_EQ(texture->magFilter(), c.scaled ? GL_LINEAR : GL_NEAREST);
            }
            EXPECT_EQ(names, c.textures);
            // A row without a pass must leave the frame buffer name at 0, and its list of textures
            // is empty as well.
            EXPECT_EQ(item.deInterlacingFrameBufferID() != 0, c.pass);
        });
    }
}

TEST_F(KVRPlayerItemFramesTest, APassWithoutTargetsForItsShaderMakesNoFrameBuffer)
{
    std::unique_lock renderer(*s_context);
    ItemUnderTest test;
    makePlaceholder(test, s_context, output1080i50());
    // The capture has to begin before the call that writes the message. GetCapturedStderr() below
    // ends it, so no assertion that leaves the test may stand between the two.
    testing::internal::CaptureStderr();
    test.on([&] {
        // This id draws a decoded YUV texture straight to the output and has no target textures of
        // its own. The request must be refused without leaving half a frame buffer behind: no
        // name, no textures and a line on stderr.
        EXPECT_FALSE(test.item->createFrameBufferForShader(KVRShaderYuv2rgb3D));
        EXPECT_EQ(test.item->deInterlacingFrameBufferID(), 0u);
        EXPECT_TRUE(test.item->fboTextures().isEmpty());
    });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("FBO required but not handled"), std::string::npos);
}

// ---- frames of the index clips ----------------------------------------------------------------

// What one call hands out.
struct Expected
{
    // The two numbers differ just where a decoded interlaced frame is handed out whole: frame n
    // then has 2n on its even lines and 2n + 1 on its odd ones. In the other rows both sets of
    // lines show the same number.
    double evenLines; // numbers read back
    double oddLines;
    const char *texture; // "decoded" or the frame-buffer texture's name after the display name
    uint64_t shader;
    int audioPulls; // audio pulls the call allows
};

// Plays each clip to its end, call by call, and compares picture, texture, shader id, audio
// allowance and end state with what the row's function predicts for that call. Both clips have 25
// frames, so an output that takes two pictures a frame needs 50 calls and the others need 25.
TEST_F(KVRPlayerItemFramesTest, IndexClipsGiveEachFieldOrFrameInOrderOnEachOutput)
{
    struct Case
    {
        const char *name;
        QString clip;
        std::shared_ptr<const KVRDeviceDisplayMode> output;
        QVariantMap extra;
        int calls;
        // The letterboxed row scales 720 × 576 by 1080 / 576 = 1.875 to 1350 × 1080. Its margin is
        // (1920 - 1350) / 2 = 285, stored as the even 286. The row with swapped fields sits one
        // line lower, at y 1.
        QRectF contentRect;
        std::function<Expected(int)> expected; // by call
    };
    const QVariantMap deinterlace{{Key::itemAllowTorvexaResize, true}};
    // The variants are copies of the `deinterlace` settings with one key added, so deinterlacing
    // stays allowed in both.
    QVariantMap swapped = deinterlace;
    swapped.insert(Key::itemReverseFieldOrder, true);
    QVariantMap letterbox = deinterlace;
    letterbox.insert(Key::itemResizeMode, 1);
    const QString interlaced = QStringLiteral("index_576i25.mov");
    const QString progressive = QStringLiteral("index_576p25.mov");
    const Case cases[] = {
        {"interlaced clip, progressive output of twice its rate: first field, then the other", interlaced,
         output576p(50000), deinterlace, 50, QRectF(0, 0, 720, 576),
         [](int call) {
             // Call 7 shows field 7, the bottom field of frame 3. One decoded frame lasts for two
             // output frames here, so the call that takes it allows two audio pulls and the next
             // call allows none.
             const int field = call;
             const bool first = call % 2 == 0;
             return Expected{double(field), double(field), first ? "Top YUV2RGBA" : "Bottom YUV2RGBA", 10,
                             first ? 2 : 0};
         }},
        {"the same with the fields swapped on request: the other field first", interlaced, output576p(50000), swapped,
         50, QRectF(0, 1, 720, 576),
         [](int call) {
             // The fields of each frame change places while the frames keep their order: the calls
             // show 1, 0, 3, 2 and so on.
             const bool first = call % 2 == 0;
             const int field = first ? call + 1 : call - 1;
             return Expected{double(field), double(field), first ? "Bottom YUV2RGBA" : "Top YUV2RGBA", 10,
                             first ? 2 : 0};
         }},
        {"interlaced clip, interlaced output of its size: the decoded frame for both fields", interlaced,
         catalogueMode(QStringLiteral("PAL")), deinterlace, 50, QRectF(0, 0, 720, 576),
         [](int call) {
             // Calls 6 and 7 both give frame 3, with 6 on the even lines and 7 on the odd ones.
             // The two fields make up one output frame, so there is one audio pull for the pair.
             const int frame = call / 2;
             return Expected{double(2 * frame), double(2 * frame + 1), "decoded", 3, call % 2 == 0 ? 1 : 0};
         }},
        {"interlaced clip scaled on a progressive output of its rate: one blended picture a frame", interlaced,
         catalogueMode(QStringLiteral("1080p 25")), letterbox, 25, QRectF(286, 0, 1350, 1080),
         [](int call) { return Expected{2 * call + 0.5, 2 * call + 0.5, "DeintBlend YUV2RGBA", 10, 1}; }},
        {"progressive clip, interlaced output of its rate: each frame on both fields", progressive,
         catalogueMode(QStringLiteral("PAL")), deinterlace, 50, QRectF(0, 0, 720, 576),
         [](int call) {
             // A progressive frame has the same number on all its lines, so both fields of the
             // output frame show it.
             const int frame = call / 2;
             return Expected{double(frame), double(frame), "decoded", 3, call % 2 == 0 ? 1 : 0};
         }},
        {"progressive clip, progressive output of its rate: one frame a call", progressive, output576p(25000),
         deinterlace, 25, QRectF(0, 0, 720, 576),
         [](int call) { return Expected{double(call), double(call), "decoded", 3, 1}; }},
    };
    std::unique_lock renderer(*s_context);
    // One reader does for all rows because both clips are 720 × 576. It comes after the lock so
    // that its destructor runs while the context is still held.
    FrameNumberReader reader(QSize(720, 576));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemUnderTest test;
        makeDecoded(test, c.clip, s_context, c.output, c.extra);
        test.on([&] { EXPECT_TRUE(sameRect(test.item->contentRect(), c.contentRect)); });

        // Holding the pointer keeps the last texture alive, so the comparison below cannot be
        // fooled by a new object at an old address.
        std::shared_ptr<KVROpenGLTexture> previous;
        for (int call = 0; call < c.calls; ++call) {
            SCOPED_TRACE(call);
            const Expected expected = c.expected(call);
            test.on([&] {
                KVRPlayerItem &item = *test.item;
                std::shared_ptr<KVROpenGLTexture> texture;
                uint64_t shader = 99;
                // Starts out as an error, so the check below proves that a successful call clears
                // it and does not merely leave it alone.
                platform::Error error(QStringLiteral("untouched"), 1);
                ASSERT_TRUE(item.nextTexture(&texture, &shader, &error));
                EXPECT_FALSE(error);
                ASSERT_TRUE(texture);
                EXPECT_EQ(shader, expected.shader);
                // The strings are wrapped so that their characters are compared; a bare == on two
                // char pointers would compare addresses. The repeated texture is checked in rows
                // of 50 calls because a row of 25 takes a new frame on each call.
                if (QLatin1String(expected.texture) == QLatin1String("decoded")) {
                    EXPECT_EQ(texture, item.decodedTexture());
                    // The second field shows the very texture of the first.
                    if (call % 2 == 1 && c.calls == 50) {
                        EXPECT_EQ(texture, previous);
                    }
                } else {
                    EXPECT_EQ(texture->displayName(), item.displayName() + ' ' + QLatin1String(expected.texture));
                }
                const PictureNumbers numbers = reader.read(*texture, shader);
                // One grey code in the left half moves the number by about 0.07, so 0.2 forgives
                // two codes of rounding and still tells a blend's half step from a whole number.
                EXPECT_NEAR(numbers.evenLines, expected.evenLines, 0.2);
                EXPECT_NEAR(numbers.oddLines, expected.oddLines, 0.2);

                // The queue player pulls audio for the output frame; the
                // allowance is per decoded frame.
                int pulls = 0;
                uint64_t bytes = 0;
                // The limit of four ends the loop even if the item never refused a pull, and the
                // count below would then fail. A granted pull of 1920 samples reports 1920 × 4 =
                // 7680 bytes.
                while (pulls < 4 && item.nextAudioSamples(1920, &bytes)) {
                    EXPECT_EQ(bytes, 1920u * 4u) << "count × bytes per packet";
                    ++pulls;
                }
                EXPECT_EQ(pulls, expected.audioPulls);
                EXPECT_EQ(bytes, 0u) << "a refused pull has no size";

                // The last frame handed out finishes the item, not before.
                EXPECT_EQ(item.isFinished(), call == c.calls - 1);
                previous = texture;
            });
            // An ASSERT inside the block returns from the lambda alone, so the test has to stop
            // itself here. Otherwise it would repeat the failure on the remaining calls.
            if (HasFatalFailure())
                return;
        }
        ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("renderAll")));
        test.on([&] {
            std::shared_ptr<KVROpenGLTexture> texture;
            // After the last frame the call still succeeds but gives no texture. This also shows
            // that the shader and error pointers may be null.
            EXPECT_TRUE(test.item->nextTexture(&texture, nullptr, nullptr));
            EXPECT_FALSE(texture) << "nothing after the end";
        });
        s_context->cleanup();
    }
}

// A clip's first pictures fill the storage the clip before it left on the
// context (new storage costs a software renderer tens of milliseconds a
// picture, at every join) and show their own frames, none of the earlier
// clip's.
TEST_F(KVRPlayerItemFramesTest, AClipsFirstPicturesFillTheStorageTheClipBeforeLeft)
{
    std::unique_lock renderer(*s_context);
    // Other tests share this context, so spare textures of this size are used up first; the counts
    // below would otherwise include them. The width is 360 because a '2vuy' texel holds two
    // pixels.
    while (s_context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, QSizeF(360, 576)))
        ;
    FrameNumberReader reader(QSize(720, 576));
    const QString clip = QStringLiteral("index_576p25.mov");
    const QVariantMap extra{{Key::itemAllowTorvexaResize, true}};
    // Pulls one frame, checks its number and returns the texture's GL name. The assertions sit in
    // the inner block because the outer lambda returns a value, which ASSERT does not allow. After
    // a failure there the name returned may be 0.
    const auto pull = [&](ItemUnderTest &test, int frame) {
        GLuint name = 0;
        test.on([&] {
            std::shared_ptr<KVROpenGLTexture> texture;
            uint64_t shader = 99;
            ASSERT_TRUE(test.item->nextTexture(&texture, &shader, nullptr));
            ASSERT_TRUE(texture);
            ASSERT_EQ(texture, test.item->decodedTexture());
            const PictureNumbers numbers = reader.read(*texture, shader);
            EXPECT_NEAR(numbers.evenLines, frame, 0.2);
            EXPECT_NEAR(numbers.oddLines, frame, 0.2);
            name = texture->ID();
        });
        return name;
    };

    // A set, because the same name may come up more than once during the six pulls.
    std::set<GLuint> left;
    {
        ItemUnderTest before;
        makeDecoded(before, clip, s_context, output576p(25000), extra);
        for (int frame = 0; frame < 6; ++frame)
            left.insert(pull(before, frame));
        ASSERT_FALSE(HasFatalFailure());
        // Released while the context is locked and before the count below, so that the item's
        // textures have already been handed back when they are counted.
        before.release();
    }
    EXPECT_EQ(s_context->spareTextureCount(), 3u) << "the picture shown last and the two before it";

    ItemUnderTest after;
    makeDecoded(after, clip, s_context, output576p(25000), extra);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const GLuint name = pull(after, frame);
        // Matching names show that the second clip draws into textures the first one used. The
        // spare count of zero after three pulls completes the proof: all three were taken from the
        // context.
        EXPECT_TRUE(left.count(name)) << "texture " << name << " is new storage";
    }
    EXPECT_EQ(s_context->spareTextureCount(), 0u);
    after.release();
    s_context->cleanup();
}

// An output stopped and started again renders on a new GL context, the old
// one gone: the item's own deinterlacing pass and the compositor's draw of
// what it hands out must give the right pictures on the new one too.
TEST(KVRPlayerItemOnANewContext, FieldsAreRightOnEachContextMadeAfterTheLastOneWent)
{
    // GL names belong to the context that made them. Anything the item, its pass or the shader
    // code kept from the first round would be wrong in the second, so it is the second round that
    // catches it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto context = std::make_shared<KVROpenGLContext>(nullptr);
        ASSERT_TRUE(context->isValid());
        // The order of declaration matters: item, then reader, then lock, then context are
        // destroyed in turn, so the reader deletes its objects on a context that is still current.
        std::unique_lock renderer(*context);
        FrameNumberReader reader(QSize(720, 576));
        ItemUnderTest test;
        makeDecoded(test, QStringLiteral("index_576i25.mov"), context, output576p(50000),
                    {{Key::itemAllowTorvexaResize, true}});
        // Four calls cover both fields of two frames. On an output of twice the clip's rate the
        // field number equals the call number.
        for (int call = 0; call < 4; ++call) {
            SCOPED_TRACE(call);
            test.on([&] {
                std::shared_ptr<KVROpenGLTexture> texture;
                uint64_t shader = 99;
                ASSERT_TRUE(test.item->nextTexture(&texture, &shader, nullptr));
                ASSERT_TRUE(texture);
                EXPECT_NE(texture, test.item->decodedTexture()) << "a field drawn by the item's own pass";
                const PictureNumbers numbers = reader.read(*texture, shader);
                EXPECT_NEAR(numbers.evenLines, call, 0.2);
                EXPECT_NEAR(numbers.oddLines, call, 0.2);
            });
        }
        // The item is released and the context cleaned up while the lock is held, so nothing of
        // this round is left waiting when the context goes.
        test.release();
        context->cleanup();
    }
}

// With the first frame held, repeated pulls must keep showing frame 0 while it stays at the head
// of the session's queue. The queue length and the head are noted before the first pull and
// compared after each one.
TEST_F(KVRPlayerItemFramesTest, HoldingTheFirstFrameShowsTheHeadFrameWithoutTakingItAndUploadsItOnce)
{
    std::unique_lock renderer(*s_context);
    FrameNumberReader reader(QSize(720, 576));
    ItemUnderTest test;
    makeDecoded(test, QStringLiteral("index_576p25.mov"), s_context, output576p(25000),
                {{Key::itemHoldFirstFrame, true}});
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        auto *session = dynamic_cast<KVRDecompressionSession *>(item.decompressionSession().get());
        ASSERT_TRUE(session);
        const int queued = session->decodedFrameCount();
        const auto head = session->videoBufferHead();
        ASSERT_TRUE(head);
        std::shared_ptr<KVROpenGLTexture> first;
        for (int call = 0; call < 3; ++call) {
            SCOPED_TRACE(call);
            std::shared_ptr<KVROpenGLTexture> texture;
            uint64_t shader = 0;
            ASSERT_TRUE(item.nextTexture(&texture, &shader, nullptr));
            ASSERT_TRUE(texture);
            // The texture must come from the very pixel buffer at the head of the queue, not from
            // a copy of it.
            EXPECT_EQ(texture->pixelBufferRef(), head->imageBuffer());
            // Empty on the first call, when there is nothing to compare with yet. The later calls
            // must return the same object with the same GL name.
            if (first) {
                EXPECT_EQ(texture, first) << "the same pixel buffer is not uploaded again";
                EXPECT_EQ(texture->ID(), first->ID());
            }
            first = texture;
            EXPECT_NEAR(reader.read(*texture, shader).evenLines, 0, 0.2);
            EXPECT_EQ(session->decodedFrameCount(), queued) << "not taken";
            // Nothing taken: no audio and no caption belong to it.
            EXPECT_FALSE(item.nextAudioSamples(1920, nullptr));
            EXPECT_FALSE(item.shouldSendCloseCaption());
        }
    });
}

// A caption pull is allowed by taking a new video frame. One asked for before any frame gets
// nothing and must not lose the caption, since the pull after the first frame still finds it. A
// second pull for the same frame gets nothing again.
TEST_F(KVRPlayerItemFramesTest, CaptionsArePulledOncePerNewFrame)
{
    std::unique_lock renderer(*s_context);
    ItemUnderTest test;
    makeDecoded(test, QStringLiteral("captions_608.mov"), s_context, output576p(25000));
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        EXPECT_FALSE(item.nextClosedCaptionSampleBuffer()) << "no frame taken yet; the caption stays in the session";
        std::shared_ptr<KVROpenGLTexture> texture;
        ASSERT_TRUE(item.nextTexture(&texture, nullptr, nullptr));
        ASSERT_TRUE(texture);
        EXPECT_TRUE(item.nextClosedCaptionSampleBuffer()) << "the first frame's caption";
        EXPECT_FALSE(item.nextClosedCaptionSampleBuffer()) << "one pull per frame";
    });
}

TEST_F(KVRPlayerItemFramesTest, NotReadyAnswersNoWithTheItemsErrorAndAllowsNoAudio)
{
    std::unique_lock renderer(*s_context);
    ItemUnderTest test;
    // The clip is initialised but startReading() is not called, which keeps the item in the state
    // before it is ready.
    test.make(clipDictionary(fixtureURL(QStringLiteral("index_576p25.mov"))), s_context, output576p(25000));
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        // The texture, shader id and byte count are filled with other values beforehand, so the
        // checks prove that a refusal resets each of them instead of leaving the caller with old
        // ones.
        std::shared_ptr<KVROpenGLTexture> texture = std::make_shared<KVROpenGLTexture>();
        uint64_t shader = 99;
        platform::Error error;
        // A false result means the item cannot play and comes with an error. It differs from a
        // true result without a texture, which the other tests get after the last frame or while a
        // frame is not decoded yet.
        EXPECT_FALSE(item.nextTexture(&texture, &shader, &error));
        EXPECT_FALSE(texture);
        EXPECT_EQ(shader, uint64_t(KVRShaderTexture));
        EXPECT_EQ(error.domain(), QStringLiteral("PlayerItem"));
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.description(), QStringLiteral("PlayerItem not yet ready for playback"));
        uint64_t bytes = 1;
        EXPECT_FALSE(item.nextAudioSamples(1920, &bytes));
        EXPECT_EQ(bytes, 0u);
        // The GL objects were made all the same, on this first request.
        EXPECT_TRUE(item.glInitialized());
        ASSERT_TRUE(item.decodedTexture());
        EXPECT_EQ(item.decodedTexture()->displayName(), QStringLiteral("index_576p25.mov DecodedTexture"));
        EXPECT_EQ(item.decodedTexture()->size(), QSizeF(360, 576)) << "'2vuy': a texel holds two pixels";
        EXPECT_NE(item.decodedTexture()->ID(), 0u);
    });
}

TEST_F(KVRPlayerItemFramesTest, FramesNotDecodedInTimeAreLoggedOncePerRun)
{
    // Raised before the log window is opened, so that the detailed lines of the whole test are
    // written to the log it looks at.
    VerboseTechnicalLog verbose;
    vantelo::test::TechnicalLogWindow log;
    std::unique_lock renderer(*s_context);
    ItemUnderTest test;
    test.make(clipDictionary(fixtureURL(QStringLiteral("index_576p25.mov"))), s_context, output576p(25000));
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
    QString id;
    test.on([&] {
        KVRPlayerItem &item = *test.item;
        // The messages contain this name, so the counts below pick out this item's lines.
        id = item.displayNameWithUniqueID();
        // Ready, while the session has decoded nothing yet: the renderer
        // pulls ahead of the decoder.
        item.setItemState(KVRPlayerItemStateReadyForPlayback);
        for (int call = 1; call <= 2; ++call) {
            std::shared_ptr<KVROpenGLTexture> texture;
            EXPECT_TRUE(item.nextTexture(&texture, nullptr, nullptr));
            EXPECT_FALSE(texture) << "the caller shows what it showed";
            // The counter goes up by one for each pull that finds no frame: 1, then 2. The first
            // frame that arrives sets it back to 0.
            EXPECT_EQ(item.duplicatedFramesCount(), call);
        }
        ASSERT_TRUE(item.decompressionSession()->startBuffering());
    });
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("decompressAll"), 1, std::chrono::seconds(60)));
    test.on([&] {
        std::shared_ptr<KVROpenGLTexture> texture;
        EXPECT_TRUE(test.item->nextTexture(&texture, nullptr, nullptr));
        EXPECT_TRUE(texture);
        EXPECT_EQ(test.item->duplicatedFramesCount(), 0);
    });
    const QString lines = log.linesSoFar();
    // Two pulls came up empty but one start line is expected: the item logs the beginning and the
    // end of a run, not each repeated frame. The stop line gives the length of the run, here 2.
    EXPECT_EQ(lines.count(QStringLiteral("Video frame not decompressed yet. Start duplicating frames '%1'").arg(id)), 1)
        << qPrintable(lines);
    EXPECT_EQ(lines.count(QStringLiteral("Video frame not decompressed yet. Stop duplicating frames")), 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("Video frame not decompressed yet. Stop duplicating frames '%1' (2)").arg(id)));
}

// The item draws its deinterlacing pass in the middle of the renderer's own work, so GL state it
// left changed would spoil the drawing that follows. The state is compared before and after each
// pull, from two different starting points.
TEST_F(KVRPlayerItemFramesTest, ThePassLeavesTheGLStateItFound)
{
    std::unique_lock renderer(*s_context);
    QOpenGLFunctions_3_3_Core *gl = s_context->functions();
    ItemUnderTest test;
    makeDecoded(test, QStringLiteral("index_576i25.mov"), s_context, output576p(50000),
                {{Key::itemAllowTorvexaResize, true}});

    // The compositor's state: all changed (the first request, which also
    // makes the GL objects), then the default state.
    GLuint frameBuffer = 0, vertexArray = 0, buffer = 0;
    QList<std::shared_ptr<KVROpenGLTexture>> targets;
    // Two textures give the frame buffer two colour attachments, which the first set-up needs for
    // its unusual draw and read buffers.
    frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(64, 64), {QStringLiteral("a"), QStringLiteral("b")},
                                                              0, 0, 0, 0, &targets);
    gl->glGenVertexArrays(1, &vertexArray);
    gl->glGenBuffers(1, &buffer);
    const std::function<void()> setUps[] = {
        [&] {
            gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
            // The attachments are listed in reverse, so a pass that simply put back attachment 0
            // instead of what it found would be noticed.
            const GLenum buffers[] = {GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT0};
            gl->glDrawBuffers(2, buffers);
            gl->glReadBuffer(GL_COLOR_ATTACHMENT1);
            gl->glBindVertexArray(vertexArray);
            // The array buffer binding is not part of the vertex array object, so binding the
            // vertex array again does not restore it. It needs a check of its own.
            gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
            gl->glEnable(GL_SCISSOR_TEST);
            gl->glEnable(GL_BLEND);
            gl->glViewport(3, 5, 64, 32);
            gl->glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
            gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            gl->glActiveTexture(GL_TEXTURE3);
        },
        [&] {
            // The draw and read buffer choices belong to the bound frame buffer, so binding 0
            // brings in the default one's own settings and they are not set here.
            gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            gl->glBindVertexArray(0);
            gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
            gl->glDisable(GL_SCISSOR_TEST);
            gl->glDisable(GL_BLEND);
            gl->glViewport(0, 0, 1920, 1080);
            gl->glClearColor(0, 0, 0, 0);
            gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            gl->glActiveTexture(GL_TEXTURE0);
        },
    };
    for (const auto &setUp : setUps) {
        setUp();
        // Taken after the set-up has run, so it records exactly the state that the pulls must give
        // back.
        const GLState before = GLState::current(gl);
        test.on([&] {
            // A new frame (a pass), then its second field (none).
            for (int call = 0; call < 2; ++call) {
                std::shared_ptr<KVROpenGLTexture> texture;
                ASSERT_TRUE(test.item->nextTexture(&texture, nullptr, nullptr));
                ASSERT_TRUE(texture);
                EXPECT_EQ(GLState::current(gl), before) << "call " << call;
            }
        });
        // GL keeps an error until it is asked for, so this one check covers the set-up and both
        // pulls.
        EXPECT_EQ(gl->glGetError(), GLenum(GL_NO_ERROR));
    }
    gl->glDeleteVertexArrays(1, &vertexArray);
    gl->glDeleteBuffers(1, &buffer);
    // The frame buffer and its textures are handed to the context for deletion. The vertex array
    // and the buffer are no longer bound after the second set-up and are deleted directly.
    s_context->addFBOToDelete(frameBuffer);
    for (const auto &target : targets)
        s_context->addTextureToDelete(target);
}

// ---- upload -----------------------------------------------------------------------------------

TEST_F(KVRPlayerItemFramesTest, UploadCountsTexelsForWidthAndRowLength)
{
    // A texel is four bytes in both formats but stands for two pixels in '2vuy' and for one in
    // BGRA. Rows of 256 bytes are therefore 64 texels long, while 51 or 36 of them are uploaded. A
    // row length counted in pixels would skew the '2vuy' picture.
    struct Case
    {
        const char *name;
        platform::FourCC format;
        int width;
        QSizeF texture; // texels
    };
    const Case cases[] = {
        // 2 × floor(103 / 2) = 102 pixels, two a texel; rows padded to 256 bytes.
        {"'2vuy', odd width", platform::kPixelFormat422YpCbCr8, 103, QSizeF(51, 6)},
        {"BGRA, odd width", platform::kPixelFormat32BGRA, 37, QSizeF(36, 6)},
    };
    std::unique_lock renderer(*s_context);
    QOpenGLFunctions_3_3_Core *gl = s_context->functions();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = c.format;
        attributes.width = c.width;
        attributes.height = 6;
        attributes.bytesPerRowAlignment = 256;
        const auto pixels = platform::PixelBuffer::create(attributes);
        ASSERT_TRUE(pixels);
        // Without padding at the end of the rows an upload that ignored the row length would still
        // look right, so the test first makes sure that there is some.
        ASSERT_GT(pixels->bytesPerRow(), platform::PixelBuffer::minimumBytesPerRow(c.format, c.width));
        // Every byte of every row its own value; the padding differs.
        for (int y = 0; y < 6; ++y) {
            // Multiples of 7 repeat modulo 256 after 256 steps at the earliest, and the rows are
            // shorter than that. No two picture bytes of a row are equal, so even a shift by one
            // texel shows.
            uint8_t *row = pixels->baseAddress() + std::size_t(y) * pixels->bytesPerRow();
            for (std::size_t x = 0; x < pixels->bytesPerRow(); ++x)
                row[x] = uint8_t(x < platform::PixelBuffer::minimumBytesPerRow(c.format, c.width) ? 7 * x + 31 * y : 0xEE);
        }

        ItemUnderTest test;
        makePlaceholder(test, s_context, output1080i50());
        test.on([&] {
            KVRPlayerItem &item = *test.item;
            item.decompressionSession()->setBufferFormat(c.format);
            // Uploads the buffer directly, without the session's queue. The session's buffer
            // format is set to that of the pixels first.
            item.updateTexture(pixels);
            const auto &texture = item.decodedTexture();
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->pixelBufferRef(), pixels);
            EXPECT_EQ(texture->state(), KVRTextureState::Uploaded);
            EXPECT_EQ(texture->size(), c.texture);
            EXPECT_FALSE(pixels->isLocked()) << "unlocked after the upload";

            const int width = int(c.texture.width());
            std::vector<uint8_t> texels(std::size_t(width) * 6 * 4);
            gl->glBindTexture(GL_TEXTURE_2D, texture->ID());
            gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // Read back in the texture's own format and type, so GL does not convert and the bytes
            // can be compared with the source as they are.
            gl->glGetTexImage(GL_TEXTURE_2D, 0, texture->GLPixelFormat(), texture->GLFormatType(), texels.data());
            gl->glBindTexture(GL_TEXTURE_2D, 0);
            for (int y = 0; y < 6; ++y) {
                const uint8_t *row = pixels->baseAddress() + std::size_t(y) * pixels->bytesPerRow();
                // Compares 204 bytes a row for '2vuy' and 144 for BGRA. The odd pixel at the end
                // and the padding are left out, since they are not uploaded. The rows read back
                // lie close together while the source rows are bytesPerRow() apart.
                EXPECT_EQ(std::memcmp(texels.data() + std::size_t(y) * std::size_t(width) * 4, row,
                                      std::size_t(width) * 4),
                          0)
                    << "row " << y;
            }
        });
        s_context->cleanup();
    }
}

// ---- rates ----------------------------------------------------------------------------------

TEST_F(KVRPlayerItemFramesTest, NaturalRateSnapsToTheBroadcastRateWithinAHundredth)
{
    // A rate less than a hundredth away from a broadcast rate becomes that rate's own fraction:
    // 29.97 turns into 30000/1001 and 24.005 into 24000/1000. Others are kept as given and
    // reported: 23.95 is about 0.026 away from 24000/1001, and 12 is near none.
    struct Case
    {
        MediaTime given;
        MediaTime expected;
        bool weird;
    };
    const Case cases[] = {
        {MediaTime(250001, 10000), MediaTime(25000, 1000), false},
        {MediaTime(30000, 1001), MediaTime(30000, 1001), false},
        {MediaTime(24000, 1001), MediaTime(24000, 1001), false},
        {MediaTime(2997, 100), MediaTime(30000, 1001), false},
        {MediaTime(24005, 1000), MediaTime(24000, 1000), false},
        {MediaTime(5994, 100), MediaTime(60000, 1001), false},
        {MediaTime(50, 1), MediaTime(50000, 1000), false},
        {MediaTime(12, 1), MediaTime(12, 1), true},
        {MediaTime(2395, 100), MediaTime(2395, 100), true},
    };
    // Declared before the item, so it is still registered when the item goes.
    ShownMessages shown;
    vantelo::test::TechnicalLogWindow log;
    ItemUnderTest test;
    makePlaceholder(test, s_context, output1080i50());
    for (const Case &c : cases) {
        test.on([&] {
            test.item->setNaturalPlaybackRate(c.given);
            EXPECT_TRUE(test.item->naturalPlaybackRate().isIdenticalTo(c.expected))
                << c.given.toString().toStdString() << " -> " << test.item->naturalPlaybackRate().toString().toStdString();
        });
    }
    const QStringList lines = log.linesSoFar().split(QStringLiteral("\r\n"));
    for (const Case &c : cases) {
        // The message names the rate as it was given, for example "weird frame rate: 2395/100", so
        // each row can be found in the log by its own fraction.
        const QString line = QStringLiteral("weird frame rate: %1/%2").arg(c.given.value()).arg(c.given.timescale());
        const QStringList found = lines.filter(line);
        EXPECT_EQ(found.size(), c.weird ? 1 : 0) << line.toStdString();
        for (const QString &written : found)
            EXPECT_TRUE(written.startsWith(QStringLiteral("!\t"))) << "level 1 is a problem line";
        // Shown messages may arrive later than the call that caused them, so the test waits for
        // them. For an accepted rate the condition already holds at the first look. The "1|" is
        // the level that displayLogMessage() puts in front.
        EXPECT_TRUE(vantelo::test::spinUntil([&] { return shown.shown().contains(QStringLiteral("1|") + line) == c.weird; }))
            << line.toStdString();
    }
}

// The field order, the clip's own rate and the output's rate and scan together decide how decoded
// frames are spread over the output. The three flags describe that cadence, and the session is
// told how long one decoded frame lasts.
TEST_F(KVRPlayerItemFramesTest, DesiredRateSetsTheCadenceAndTheSessionsOutputFrameDuration)
{
    struct Case
    {
        const char *name;
        bool interlacedClip;
        MediaTime natural;
        MediaTime desired;
        bool interlacedOutput;
        bool alternateFields;
        bool useTextureTwice;
        bool oneFrameForTwo;
        // Usually the output's own frame duration. It doubles when one decoded frame serves two
        // output frames, 2 × 1001/60000 = 2002/60000, and halves when a faster progressive clip
        // gives each field a frame of its own, which turns 1001/30000 into 1001/60000.
        MediaTime outputFrameDuration;
    };
    const Case cases[] = {
        {"interlaced clip, faster progressive output: both fields of each frame", true, MediaTime(25000, 1000),
         MediaTime(60000, 1001), false, true, true, true, MediaTime(2002, 60000)},
        {"interlaced clip, progressive output of its rate: one field", true, MediaTime(30000, 1001),
         MediaTime(30000, 1001), false, false, false, false, MediaTime(1001, 30000)},
        {"interlaced clip, slower progressive output: one field", true, MediaTime(25000, 1000), MediaTime(24000, 1001),
         false, false, false, false, MediaTime(1001, 24000)},
        {"interlaced clip, interlaced output: both fields", true, MediaTime(25000, 1000), MediaTime(30000, 1001), true,
         true, true, false, MediaTime(1001, 30000)},
        {"faster progressive clip, interlaced output: one frame a field", false, MediaTime(50000, 1000),
         MediaTime(30000, 1001), true, false, false, false, MediaTime(1001, 60000)},
        {"progressive clip, interlaced output of its rate: each frame twice", false, MediaTime(30000, 1001),
         MediaTime(30000, 1001), true, false, true, false, MediaTime(1001, 30000)},
        {"slower progressive clip, interlaced output: each frame twice", false, MediaTime(25000, 1000),
         MediaTime(30000, 1001), true, false, true, false, MediaTime(1001, 30000)},
        {"progressive clip, progressive output: as it is", false, MediaTime(25000, 1000), MediaTime(50000, 1000), false,
         true, false, false, MediaTime(1000, 50000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemUnderTest test;
        // The placeholder plays at 24: every duration asked for differs from
        // its own, so the session keeps it.
        QVariantMap dictionary{{Key::itemIsLiveEvent, true}, {Key::itemTimeScale, 24}, {Key::itemFrameDuration, 1}};
        test.make(dictionary, s_context, outputMode(1, 24, 720, 576, KVRFieldDominanceProgressive));
        ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
        test.on([&] {
            KVRPlayerItem &item = *test.item;
            // The flag starts out true, so rows expecting false prove that setting the rate
            // changed it. The last row, progressive on progressive, expects the flag to be true as
            // at the start.
            ASSERT_TRUE(item.shouldAlternateFields()) << "not set yet";
            item.setFieldOrder(c.interlacedClip ? KVRFieldOrderTopFirst : KVRFieldOrderProgressive);
            item.setNaturalPlaybackRate(c.natural);
            // Comes last because the outcome depends on the field order and the natural rate as
            // well, as the rows show.
            item.setDesiredPlaybackRate(c.desired, c.interlacedOutput);
            EXPECT_EQ(item.shouldAlternateFields(), c.alternateFields);
            EXPECT_EQ(item.shouldUseTextureTwice(), c.useTextureTwice);
            EXPECT_EQ(item.oneFrameDecodedUsedToOuputTwoFrames(), c.oneFrameForTwo);
            const MediaTime duration = item.decompressionSession()->outputFrameDuration();
            EXPECT_TRUE(duration.isIdenticalTo(c.outputFrameDuration)) << duration.toString().toStdString();
        });
    }
}

// ---- picture placement ------------------------------------------------------------------

TEST(KVRPlayerItemPlacement, EachResizeModePlacesTheDisplaySizeOnTheRaster)
{
    // The placement is a static calculation, so this test needs neither a GL context nor an item.
    // Each row lists one rectangle per resize mode, with the mode as the index.
    struct Case
    {
        const char *name;
        QSizeF display;
        QSizeF raster;
        int32_t outputDisplayWidth;
        // Modes 0 pan and scan, 1 letterbox, 2 fill, 3 natural size, 4 given; as stored (even).
        std::array<QRectF, 5> stored;
    };
    // Stored rectangles have even coordinates, and odd ones go up: 11, 21 and 641 become 12, 22
    // and 642, while 360 stays.
    const QRectF given(11, 21, 641, 360);
    const QRectF givenEven(12, 22, 642, 360);
    const QRectF hd(0, 0, 1920, 1080);
    const QRectF pal(0, 0, 720, 576);
    // Centred by (1920 - 1888) / 2 = 16 and (1080 - 1062) / 2 = 9, and the 9 is stored as 10.
    const QRectF near(16, 10, 1888, 1062);
    // HD on PAL first divides the height by 1.125, so 1920 × 1080 counts as 1920 × 960.
    // Letterboxing scales that by 720 / 1920 to 720 × 360, with (576 - 360) / 2 = 108 lines above.
    // At natural size it hangs over by 600 on each side and 192 above and below. The given
    // rectangle is used in mode 4 except in the two PAL on PAL rows, where the raster wins.
    const Case cases[] = {
        {"half-width picture on HD", QSizeF(960, 1080), QSizeF(1920, 1080), 1920,
         {QRectF(0, -540, 1920, 2160), QRectF(480, 0, 960, 1080), hd, QRectF(480, 0, 960, 1080), givenEven}},
        {"HD on PAL: height over 1.125", QSizeF(1920, 1080), QSizeF(720, 576), 720,
         {QRectF(-152, 32, 1024, 512), QRectF(0, 108, 720, 360), pal, QRectF(-600, -192, 1920, 960), givenEven}},
        {"PAL on PAL", QSizeF(720, 576), QSizeF(720, 576), 720, {pal, pal, pal, pal, pal}},
        {"PAL with square pixels on PAL", QSizeF(768, 576), QSizeF(720, 576), 720, {pal, pal, pal, pal, pal}},
        {"within a tenth of the raster: own size, centred", QSizeF(1888, 1062), QSizeF(1920, 1080), 1920,
         {near, near, near, near, givenEven}},
        {"no picture of its own (sound only): the raster", QSizeF(0, 0), QSizeF(1920, 1080), 1920,
         {hd, hd, hd, hd, givenEven}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t mode = 0; mode < 5; ++mode) {
            const QRectF placed = KVRPlayerItem::frameForResizeMode(mode, c.display, c.raster, c.outputDisplayWidth, given);
            // frameForResizeMode() returns the exact rectangle. It goes through the rounding to
            // even values here, so that it can be compared with what an item would store.
            EXPECT_TRUE(sameRect(GeometryUtil::x2CGRectFromCGRect(placed), c.stored[std::size_t(mode)])) << "mode " << mode;
        }
    }
    // The centred one before it is stored: y 9 rounds to 10.
    EXPECT_TRUE(sameRect(KVRPlayerItem::frameForResizeMode(1, QSizeF(1888, 1062), QSizeF(1920, 1080), 1920, given),
                         QRectF(16, 9, 1888, 1062)));
}

// Moving the picture down by one line puts each of its lines on the other field, which is how a
// requested swap is carried out. A scaled and deinterlaced picture has no separate fields left on
// the output, so its rectangle stays and finalShouldInvertFieldsOrder() reports the swap instead.
TEST_F(KVRPlayerItemFramesTest, StoredContentRectMovesOneLineDownWhenTheFieldsAreSwapped)
{
    struct Case
    {
        const char *name;
        bool explicitInversion;
        bool interlacedClip;
        bool allowDeinterlace;
        double height; // frame height 1080
        double storedY;
        bool finalInversion;
    };
    const Case cases[] = {
        {"no swap", false, true, true, 1080, 20, false},
        {"swapped on request", true, false, false, 1080, 21, false},
        {"swapped, interlaced at its own size", true, true, true, 1080, 21, false},
        {"swapped, interlaced, scaled and deinterlaced: no fields to swap", true, true, true, 360, 20, true},
        {"swapped, interlaced and scaled without deinterlacing", true, true, false, 360, 21, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemUnderTest test;
        makePlaceholder(test, s_context, catalogueMode(QStringLiteral("1080p 25")),
                        {{Key::itemReverseFieldOrder, c.explicitInversion},
                         {Key::itemAllowTorvexaResize, c.allowDeinterlace}});
        test.on([&] {
            KVRPlayerItem &item = *test.item;
            item.setFieldOrder(c.interlacedClip ? KVRFieldOrderTopFirst : KVRFieldOrderProgressive);
            item.setVideoFrameSize(QSizeF(1920, 1080));
            // Set after the field order and the frame size, because the stored line depends on
            // both. Here x 11 and width 641 become 12 and 642, and y 20 becomes 21 when the fields
            // are swapped.
            item.setContentRect(QRectF(11, 20, 641, c.height));
            EXPECT_TRUE(sameRect(item.contentRect(), QRectF(12, c.storedY, 642, c.height)));
            EXPECT_EQ(item.shouldInvertFieldsOrderWithExplicitInvertion(), c.explicitInversion);
            EXPECT_EQ(item.finalShouldInvertFieldsOrder(), c.finalInversion);
        });
    }
}

// The rectangle comes in through the dictionary here, not through setContentRect(), and must get
// the same treatment: 11, 641 and 361 rise to even values and y 20 moves to 21. A y of 22 would
// mean that the swap had been applied twice.
TEST_F(KVRPlayerItemFramesTest, AGivenContentRectIsKeptEvenAndSwappedOnceAtInitialisation)
{
    ItemUnderTest test;
    makePlaceholder(test, s_context, catalogueMode(QStringLiteral("1080p 25")),
                    {{Key::itemResizeMode, 4}, {Key::itemContentRect, QRectF(11, 20, 641, 361)},
                     {Key::itemReverseFieldOrder, true}});
    test.on([&] { EXPECT_TRUE(sameRect(test.item->contentRect(), QRectF(12, 21, 642, 362))); });
}
