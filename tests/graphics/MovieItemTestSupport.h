#pragma once

// The engines' media job queue as the graphic items' media job provider,
// installed for a test's lifetime (the program installs it at start-up),
// and what movie-item tests ask of an item's player.

#include "KVRIOLib/graphics/KVRCGMediaJobProvider.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVREngineBase.h"

namespace vantelo::test {

class EngineBaseMediaJobProvider : public KVRCGMediaJobProvider
{
public:
    void loadInfoDictionaryForURL(const QUrl &fileURL, InfoCompletion completion) override
    {
        KVREngineBase::loadInfoDictionaryForURL(fileURL, std::move(completion));
    }
    void thumbnailForURL(const QUrl &fileURL, int32_t width, int32_t height, double seconds, bool precisely,
                         uint32_t format, ThumbnailCompletion completion) override
    {
        KVREngineBase::thumbnailForURL(fileURL, KVRDimensions{width, height}, seconds, precisely, format,
                                       std::move(completion));
    }
};

// Installs the provider while it lives.
struct ScopedMediaJobProvider
{
    ScopedMediaJobProvider() { KVRCGMediaJobProvider::setSharedProvider(std::make_shared<EngineBaseMediaJobProvider>()); }
    ~ScopedMediaJobProvider() { KVRCGMediaJobProvider::setSharedProvider(nullptr); }
};

// The status the item's player is asked for once the blocks queued so far ran.
inline int32_t requestedStatus(const KVRCGMovieItem &item)
{
    const std::shared_ptr<KVRQueuePlayer> player = item.queuePlayer();
    player->queuePlayerDispatchQueue()->sync([] {});
    return player->requestedPlaybackStatus();
}

} // namespace vantelo::test
