#include <gtest/gtest.h>

#include "tests/doubles/SessionTestSupport.h"
#include "TestSupport.h"

#include "KVRIOLib/decoding/KVRDecompressionSession.h"

#include <QUrl>

#include <functional>

using platform::MediaTime;
using sessiontest::onQueue;
using sessiontest::RecordingSessionDelegate;

// A consumer configures its session as soon as it has made it, while the
// reader is still loading on a queue of its own: the settings must reach
// the reader whole, and count for the times it computes once loaded.
TEST(KVRDecompressionSessionConfiguration, SettingsMadeWhileTheReaderLoadsCountOnceItHas)
{
    struct Case
    {
        const char *file;
        std::function<void(KVRDecompressionSession &)> configure;
        MediaTime playbackDuration;
        MediaTime frameRate;
    };
    const Case cases[] = {
        {"dv_pal.dv",
         [](KVRDecompressionSession &s) {
             EXPECT_TRUE(s.setInPoint(0.4));
             EXPECT_TRUE(s.setOutPoint(1.6));
             s.setDuration(MediaTime(1, 1)); // a movie plays its own
         },
         MediaTime(6, 5), MediaTime(25, 1)},
        {"tone_48k_stereo.wav",
         [](KVRDecompressionSession &s) {
             EXPECT_TRUE(s.setInPoint(0.5));
             EXPECT_TRUE(s.setOutPoint(1.5));
             s.setAssetFrameDuration(MediaTime(1001, 30000));
         },
         MediaTime(1, 1), MediaTime(30000, 1001)},
        {"still_320x240.jpg",
         [](KVRDecompressionSession &s) {
             s.setDuration(MediaTime(75, 25));
             s.setAssetFrameDuration(MediaTime(1, 50));
         },
         MediaTime(3, 1), MediaTime(50, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const auto queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.consumer"));
        const auto delegate = std::make_shared<RecordingSessionDelegate>(queue);
        std::shared_ptr<KVRDecompressionSession> session;
        queue->sync([&] {
            session = KVRDecompressionSession::createWithFileURL(
                QUrl::fromLocalFile(vantelo::test::fixturePath(QString::fromLatin1(c.file))), delegate, queue);
            c.configure(*session);
        });
        ASSERT_TRUE(delegate->waitFor(QStringLiteral("initialize")));
        onQueue(queue, [&] {
            EXPECT_TRUE(session->isValid());
            EXPECT_EQ(session->playbackDuration(), c.playbackDuration)
                << session->playbackDuration().toString().toStdString();
            EXPECT_EQ(session->frameRateAsCMTime(), c.frameRate);
            // After the load, settings go straight to the reader, which answers.
            EXPECT_FALSE(session->setInPoint(0));
            session->discard();
        });
    }
}
