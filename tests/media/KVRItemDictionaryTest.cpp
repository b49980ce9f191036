/*
 * Checks the dictionary keys that media code uses to pass settings around in a QVariantMap. One
 * test compares the text of each listed key constant with its C++ identifier and looks for
 * repeats. The other fills a map with values of several types, copies it, extends the copy and
 * reads the values back by type, ending with a call through a stored handler.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/media/KVRItemDictionary.h"

#include <QRectF>
#include <QSet>
#include <QSize>
#include <QUrl>
#include <QVariant>

#include <utility>

using namespace KVRItemDictionary;

// Pairs a constant's address with its identifier as text, so the two can't drift apart in the
// table: KEY(itemURL) gives {&itemURL, "itemURL"}.
#define KEY(name) std::pair<const QString *, const char *>(&name, #name)

TEST(KVRItemDictionary, EveryKeyIsItsOwnNameInTableOrder)
{
    const std::pair<const QString *, const char *> keys[] = {
        KEY(itemURL), KEY(itemIsLiveEvent), KEY(itemIsValidMediaFile), KEY(itemValidationErrorKey),
        KEY(itemVideoCodec), KEY(itemAudioCodec), KEY(itemClosedCaptionCodec), KEY(itemReverseFieldOrder),
        KEY(itemIsStillImage), KEY(itemIsSoundOnly), KEY(itemIsLiveInput), KEY(itemReadAheadBuffer),
        KEY(itemNumberOfAudioStreams), KEY(itemMediaFileDisplayWidth), KEY(itemMediaFileDisplayHeight),
        KEY(itemFrameRate), KEY(itemTimeCodeFramePerSecond), KEY(itemTimeCodeIsDropFrame),
        KEY(itemTimeCodeFirstFrameNumber), KEY(itemTimeCodeFirstTimeCode), KEY(itemFieldOrder), KEY(itemDuration),
        KEY(itemMetadata), KEY(itemUniqueID), KEY(itemHoldFirstFrame), KEY(itemEndBehaviour), KEY(itemResizeMode),
        KEY(itemSDAspectRatio), KEY(itemInPoint), KEY(itemOutPoint), KEY(itemStartPosition), KEY(itemAudioRouting),
        KEY(itemTimeScale), KEY(itemFrameDuration), KEY(itemDisplayName), KEY(itemKeepTransparency),
        KEY(itemStopColor), KEY(itemStopImageRef), KEY(itemStaticOverlayLogoURL), KEY(itemContentRect),
        KEY(itemAllowTorvexaResize), KEY(itemIgnoreOutputFrameRate), KEY(itemDequeueOneFrameRequestedKey),
        KEY(itemLiveSource), KEY(itemOutputVolume), KEY(playlistItem), KEY(workType), KEY(workURL),
        KEY(workThumbnailSize), KEY(workThumbnailTime), KEY(workThumbnailPrecision), KEY(workThumbnailFormat),
        KEY(workCompletionHandler),
        KEY(liveSourceName), KEY(liveSource),
    };
    // A key added to the table must raise this count and the one after the loop.
    EXPECT_EQ(std::size(keys), 55u);
    QSet<QString> distinct;
    for (const auto &[constant, name] : keys) {
        EXPECT_EQ(*constant, QString::fromLatin1(name));
        // A constant listed twice passes the comparison above but adds nothing here, so 55 entries
        // would leave 54 distinct ones.
        distinct.insert(*constant);
    }
    EXPECT_EQ(distinct.size(), 55);
}

TEST(KVRItemDictionary, ValuesSurviveTheCopyBetweenPlayerAndEngine)
{
    // The player's dictionary is copied, the engine adds its timing to the
    // copy, and the clip reads every value back with its type.
    int handled = 0;
    // The handler captures the counter by reference, so the counter has to be declared first and
    // outlive both maps.
    QVariantMap fromPlayer{
        {itemURL, QUrl::fromLocalFile(QStringLiteral("/media/clip.mov"))},
        {itemStartPosition, 0.0},
        {itemEndBehaviour, 1},
        {itemAudioRouting, 3u},
        {itemContentRect, QRectF(10, 20, 640, 360)},
        {workThumbnailSize, QSize(160, 90)},
        {workCompletionHandler, QVariant::fromValue(KVRWorkCompletionHandler([&handled](const QVariantMap &) { ++handled; }))},
    };
    // Qt shares the data until a write, so the inserts below detach this copy and leave the
    // player's map as it was.
    QVariantMap forClip = fromPlayer;
    forClip.insert(itemTimeScale, 30000);
    forClip.insert(itemFrameDuration, qint64(1001));

    EXPECT_FALSE(fromPlayer.contains(itemTimeScale));
    EXPECT_EQ(forClip.value(itemURL).toUrl().toLocalFile(), QStringLiteral("/media/clip.mov"));
    EXPECT_EQ(forClip.value(itemFrameDuration).toLongLong(), 1001);
    EXPECT_EQ(forClip.value(itemContentRect).toRectF(), QRectF(10, 20, 640, 360));
    EXPECT_EQ(forClip.value(workThumbnailSize).toSize(), QSize(160, 90));
    // Presence alone switches the key-mode routing on.
    EXPECT_TRUE(forClip.contains(itemAudioRouting));
    EXPECT_FALSE(forClip.contains(itemOutputVolume));

    const QVariant handler = forClip.value(workCompletionHandler);
    // Fatal on purpose: value() on a variant that can't convert returns a default-constructed
    // handler, which must not be called.
    ASSERT_TRUE(handler.canConvert<KVRWorkCompletionHandler>());
    handler.value<KVRWorkCompletionHandler>()(QVariantMap{{itemIsValidMediaFile, true}});
    // The handler went through two maps and a variant, yet still raises the local counter from 0
    // to 1.
    EXPECT_EQ(handled, 1);
}
