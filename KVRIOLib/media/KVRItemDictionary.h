#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

// The keys of an item dictionary: the QVariantMap in which one clip travels
// from whoever chooses it (player, movie and live items) to whoever plays it
// (the engines' playable clips), and in which the media-information and
// thumbnail jobs carry their fields and results.
//
// Each constant's value is its own name. Use the constants, never literals. An
// absent key means the writer has no value: readers keep their own default.
// The comment after each key gives the value it carries.
namespace KVRItemDictionary {

// QUrl of the media file (readers also accept a path text)
inline const QString itemURL = QStringLiteral("itemURL");
// bool: a live-event placeholder, not a file
inline const QString itemIsLiveEvent = QStringLiteral("itemIsLiveEvent");
// bool, media information: the file can be played
inline const QString itemIsValidMediaFile = QStringLiteral("itemIsValidMediaFile");
// int, media information: validation reason
inline const QString itemValidationErrorKey = QStringLiteral("itemValidationErrorKey");
// uint: four-character code, or the MPEG-2 profile
inline const QString itemVideoCodec = QStringLiteral("itemVideoCodec");
// uint: format identifier of the first audio track
inline const QString itemAudioCodec = QStringLiteral("itemAudioCodec");
// uint: caption format subtype
inline const QString itemClosedCaptionCodec = QStringLiteral("itemClosedCaptionCodec");
// bool: play the fields in the other order
inline const QString itemReverseFieldOrder = QStringLiteral("itemReverseFieldOrder");
// bool, media information
inline const QString itemIsStillImage = QStringLiteral("itemIsStillImage");
// bool, media information
inline const QString itemIsSoundOnly = QStringLiteral("itemIsSoundOnly");
// bool: plays the live input under itemLiveSource
inline const QString itemIsLiveInput = QStringLiteral("itemIsLiveInput");
// int seconds the session reads ahead
inline const QString itemReadAheadBuffer = QStringLiteral("itemReadAheadBuffer");
// int, media information
inline const QString itemNumberOfAudioStreams = QStringLiteral("itemNumberOfAudioStreams");
// double, media information
inline const QString itemMediaFileDisplayWidth = QStringLiteral("itemMediaFileDisplayWidth");
// double, media information
inline const QString itemMediaFileDisplayHeight = QStringLiteral("itemMediaFileDisplayHeight");
// double frames per second, media information
inline const QString itemFrameRate = QStringLiteral("itemFrameRate");
// uint time-code frame quanta, media information
inline const QString itemTimeCodeFramePerSecond = QStringLiteral("itemTimeCodeFramePerSecond");
// bool, media information
inline const QString itemTimeCodeIsDropFrame = QStringLiteral("itemTimeCodeIsDropFrame");
// int, media information
inline const QString itemTimeCodeFirstFrameNumber = QStringLiteral("itemTimeCodeFirstFrameNumber");
// the reader's first time code, media information
inline const QString itemTimeCodeFirstTimeCode = QStringLiteral("itemTimeCodeFirstTimeCode");
// uint field order of the media, media information
inline const QString itemFieldOrder = QStringLiteral("itemFieldOrder");
// double seconds; negative means endless
inline const QString itemDuration = QStringLiteral("itemDuration");
// the reader's metadata, media information
inline const QString itemMetadata = QStringLiteral("itemMetadata");
// never in an item dictionary; also an element name of graphics conditions
inline const QString itemUniqueID = QStringLiteral("itemUniqueID");
// bool: cue, show the first frame and wait
inline const QString itemHoldFirstFrame = QStringLiteral("itemHoldFirstFrame");
// int: 1 holds the last frame; absent or 0 lets the clip end
inline const QString itemEndBehaviour = QStringLiteral("itemEndBehaviour");
// int: 0 pan and scan, 1 letterbox, 2 fill, 3 natural size, 4 itemContentRect
inline const QString itemResizeMode = QStringLiteral("itemResizeMode");
// int 1: 720-wide SD output forced to the wide picture
inline const QString itemSDAspectRatio = QStringLiteral("itemSDAspectRatio");
// double seconds
inline const QString itemInPoint = QStringLiteral("itemInPoint");
// double seconds
inline const QString itemOutPoint = QStringLiteral("itemOutPoint");
// double seconds within the clip
inline const QString itemStartPosition = QStringLiteral("itemStartPosition");
// uint: key-mode audio source; its presence alone turns the routing on
inline const QString itemAudioRouting = QStringLiteral("itemAudioRouting");
// int time scale of the output format
inline const QString itemTimeScale = QStringLiteral("itemTimeScale");
// qint64 frame duration of the output format
inline const QString itemFrameDuration = QStringLiteral("itemFrameDuration");
// QString shown for the clip
inline const QString itemDisplayName = QStringLiteral("itemDisplayName");
// bool: keep the media's alpha
inline const QString itemKeepTransparency = QStringLiteral("itemKeepTransparency");
// reserved
inline const QString itemStopColor = QStringLiteral("itemStopColor");
// reserved
inline const QString itemStopImageRef = QStringLiteral("itemStopImageRef");
// QUrl of the station logo drawn while the clip plays
inline const QString itemStaticOverlayLogoURL = QStringLiteral("itemStaticOverlayLogoURL");
// QRectF target of resize mode 4
inline const QString itemContentRect = QStringLiteral("itemContentRect");
// bool: the GPU engine may resize and deinterlace
inline const QString itemAllowTorvexaResize = QStringLiteral("itemAllowTorvexaResize");
// bool: do not adapt frames to the output's rate
inline const QString itemIgnoreOutputFrameRate = QStringLiteral("itemIgnoreOutputFrameRate");
// bool: show the start frame as soon as ready
inline const QString itemDequeueOneFrameRequestedKey = QStringLiteral("itemDequeueOneFrameRequestedKey");
// the KVRLiveSource object of a live clip
inline const QString itemLiveSource = QStringLiteral("itemLiveSource");
// double linear gain
inline const QString itemOutputVolume = QStringLiteral("itemOutputVolume");
// std::shared_ptr<PlaylistItem>: the playlist item the clip was made from,
// filled by the output player; whoever plays the clip keeps it untouched
inline const QString playlistItem = QStringLiteral("playlistItem");
// uint job kind: 0 media information, 1 thumbnail
inline const QString workType = QStringLiteral("workType");
// QUrl of the job
inline const QString workURL = QStringLiteral("workURL");
// QSize (width, height)
inline const QString workThumbnailSize = QStringLiteral("workThumbnailSize");
// double seconds
inline const QString workThumbnailTime = QStringLiteral("workThumbnailTime");
// bool: seek precisely
inline const QString workThumbnailPrecision = QStringLiteral("workThumbnailPrecision");
// quint32 image format code
inline const QString workThumbnailFormat = QStringLiteral("workThumbnailFormat");
// called once on the main queue: a KVRWorkCompletionHandler with the result
// of a media-information job; for a thumbnail job the engines' completion
// that takes the thumbnail and its row length
inline const QString workCompletionHandler = QStringLiteral("workCompletionHandler");
// key and element name of a live clip's or item's source name
inline const QString liveSourceName = QStringLiteral("liveSourceName");
// property name of those items' bound live source
inline const QString liveSource = QStringLiteral("liveSource");

} // namespace KVRItemDictionary

// Value of workCompletionHandler: called once, on the main queue, with the
// job's result dictionary.
using KVRWorkCompletionHandler = std::function<void(const QVariantMap &result)>;
Q_DECLARE_METATYPE(KVRWorkCompletionHandler)
