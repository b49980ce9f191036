#pragma once

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

// The media jobs a graphic item asks for about a file it shows: its media
// information and a still frame. The engines' media job queue serves them
// for the process; it lives in a layer above the graphic items, so it is
// installed here (by the program at start-up, by tests themselves) rather
// than called directly. Without a provider the requests get no answer.
//
// Threads: install and the shared getter from any thread. The provider's
// operations are called from the main thread, return at once, and call
// their completion once, on the main queue (a thumbnail of a file that
// cannot be opened may get no completion at all).
class KVRCGMediaJobProvider
{
public:
    // The information dictionary (KVRItemDictionary keys), empty on failure.
    using InfoCompletion = std::function<void(const QVariantMap &info)>;
    // The pixels (null for none) and the bytes per row of one row of them.
    using ThumbnailCompletion = std::function<void(const QByteArray &pixels, uint32_t bytesPerRow)>;

    virtual ~KVRCGMediaJobProvider() = default;

    virtual void loadInfoDictionaryForURL(const QUrl &fileURL, InfoCompletion completion) = 0;
    // width and height: the size wanted; seconds: the time in the file;
    // format: the thumbnail format of the job queue (2: raw BGRA rows).
    virtual void thumbnailForURL(const QUrl &fileURL, int32_t width, int32_t height, double seconds, bool precisely,
                                 uint32_t format, ThumbnailCompletion completion) = 0;

    static std::shared_ptr<KVRCGMediaJobProvider> sharedProvider();
    // Replaces the process's provider (null removes it).
    static void setSharedProvider(std::shared_ptr<KVRCGMediaJobProvider> provider);
};
