// The direct engine's frame step, driven as the output drives it: "Virtual
// Output 1" in step mode pulls frames one at a time and hands back their
// picture and sound, on clips whose frames and sound carry their number.

#include <gtest/gtest.h>

#include "DirectEnginePlayoutSupport.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "tests/doubles/TechnicalLogWindow.h"

using namespace directenginetest;
using vantelo::test::spinUntil;

namespace {

QString clipNameOf(const QVariantMap &dictionary)
{
    return dictionary.value(keys::itemURL).toUrl().fileName();
}

class KVRIOLibOstrelFrameStep : public SteppedEngineTest
{
protected:
    // Steps until a frame that is not the clip's comes after the clip's
    // frames (at most `limit` frames).
    QList<OutFrame> stepThroughClip(int limit = 60)
    {
        QList<OutFrame> frames;
        bool seenClip = false;
        for (int i = 0; i < limit; ++i) {
            const QList<OutFrame> one = step();
            if (one.isEmpty())
                break;
            frames.append(one.constFirst());
            if (one.constFirst().number >= 0)
                seenClip = true;
            else if (seenClip)
                break;
        }
        return frames;
    }
};

} // namespace

TEST_F(KVRIOLibOstrelFrameStep, BlackWithSilenceUntilTheItemIsReadyThenEveryFrameOnceInOrderThenBlack)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 1; }));

    // Pulls before any item: black, silence, the output's sample count.
    for (const OutFrame &frame : step(2)) {
        EXPECT_EQ(frame.number, OutFrame::kBlack);
        EXPECT_EQ(frame.picture.left(8), QByteArray("\x80\x10\x80\x10\x80\x10\x80\x10", 8));
        EXPECT_EQ(frame.audioNumber, OutFrame::kSilence);
        EXPECT_EQ(frame.numberOfSamples, 1920u);
        EXPECT_EQ(frame.audio.size(), 1920 * 4);
    }

    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    // Still reading: black.
    QList<OutFrame> frames = step();
    // The clip is decoded ahead of its frames' turn, as at the output's pace.
    ASSERT_TRUE(waitForDecoded(0));
    frames += stepThroughClip();

    QList<int> expected;
    qsizetype first = 0;
    while (first < frames.size() && frames.at(first).number == OutFrame::kBlack) {
        EXPECT_EQ(frames.at(first).audioNumber, OutFrame::kSilence);
        expected.append(OutFrame::kBlack);
        ++first;
    }
    for (int n = 0; n < 10; ++n)
        expected.append(n);
    expected.append(OutFrame::kBlack);
    EXPECT_EQ(numbers(frames), expected);
    for (qsizetype i = first; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const OutFrame &frame = frames.at(i);
        EXPECT_EQ(frame.audioNumber, frame.number >= 0 ? frame.number : OutFrame::kSilence);
        EXPECT_EQ(frame.audio.size(), 1920 * 4);
    }

    ASSERT_TRUE(spinUntil([&] { return m_owner->changedItems().size() == 2; }));
    EXPECT_EQ(m_owner->statuses(), (QList<KVREnginePlaybackStatus>{KVREnginePlaybackStatusStopped,
                                                                    KVREnginePlaybackStatusPlaying,
                                                                    KVREnginePlaybackStatusStopped}));
    EXPECT_EQ(clipNameOf(m_owner->changedItems().at(0)), QStringLiteral("index_av_576p25_a.mov"));
    EXPECT_TRUE(m_owner->changedItems().at(1).isEmpty());
    EXPECT_TRUE(m_owner->callbacksOnMainThread());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_engine->itemArray().isEmpty());
}
