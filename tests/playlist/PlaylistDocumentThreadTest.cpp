#include "PlaylistDocumentTestSupport.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace vantelo::test;
using platform::IndexSet;

namespace {

// Readers on four threads (the player's queries, background validation) go
// through the list while the main thread edits it 10,000 times: every
// snapshot is whole (no item twice, none null), the look-ups answer items
// of the list, and nothing races (the suite also runs under ThreadSanitizer).
TEST_F(PlaylistDocumentTest, FourThreadsReadTheListWhileTheMainThreadEditsIt)
{
    addClips({"A", "B", "C", "D", "E", "F"});
    document->setChain(true);

    std::atomic<bool> stop{false};
    std::atomic<int> badSnapshots{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            std::mt19937 random(r);
            while (!stop.load()) {
                const PlaylistDocument::ItemList snapshot = document->playlistItems();
                QSet<const PlaylistItem *> seen;
                for (const auto &item : snapshot) {
                    if (!item || seen.contains(item.get()) || item->uniqueID().isEmpty())
                        ++badSnapshots;
                    seen.insert(item.get());
                }
                if (!snapshot.isEmpty()) {
                    const auto &item = snapshot.at(qsizetype(random() % snapshot.size()));
                    const auto next = document->nextValidItemAfterItem(item);
                    if (next && next->uniqueID().isEmpty())
                        ++badSnapshots;
                    document->indexOfPlaylistItem(item);
                    document->playlistItemAtIndex(qsizetype(random() % (snapshot.size() + 1)));
                    document->forcedPreviousValidItemBeforeItem(item);
                }
                document->playlistItemsCount();
                ++reads;
            }
        });
    }

    std::mt19937 random(7);
    int edits = 0;
    while (edits < 10000) {
        const qsizetype count = document->playlistItemsCount();
        // The list stays between a few and a few dozen items.
        switch (count > 40 ? 1 : random() % 4) {
        case 0:
            document->insertClips({makeClip("N")}, IndexSet(qsizetype(random() % (count + 1))), std::nullopt, true);
            break;
        case 1:
            if (count > 2)
                document->removeClipsAtIndexes(IndexSet(qsizetype(random() % count)), std::nullopt, random() % 2);
            break;
        case 2:
            if (count > 0)
                document->replaceClipAtIndex(int32_t(random() % count), makeClip("R"));
            break;
        case 3:
            document->addClips({makeClip("M"), makeClip("O")});
            break;
        }
        ++edits;
        if (edits % 100 == 0)
            endOfEvent(); // closes the undo groups as the event loop would
    }
    stop = true;
    for (auto &reader : readers)
        reader.join();

    EXPECT_EQ(badSnapshots.load(), 0);
    EXPECT_GT(reads.load(), 0);
    for (const auto &item : document->playlistItems())
        EXPECT_EQ(item->document(), document);
}

// The player's queue asks the timeline for the next item and reads the
// items' numbers and flags (points, duration, mode, validity) while the main
// thread sets them: under ThreadSanitizer, any plain field read here races.
TEST_F(PlaylistDocumentTest, ThePlayersQueueReadsItemNumbersWhileTheMainThreadSetsThem)
{
    addClips({"A", "B", "C", "D"});
    const PlaylistDocument::ItemList items = document->playlistItems();

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> badValues{0};
    std::thread player([&] {
        while (!stop.load()) {
            for (const auto &item : items) {
                const auto next = document->nextValidItemAfterItem(item);
                document->shouldHoldLastFrameForItem(item);
                const double in = item->hasInPoint() ? item->inPointInSeconds() : 0.0;
                const double out = item->hasOutPoint() ? item->outPointInSeconds() : item->mediaFileDurationInSeconds();
                if (!(in >= 0) || !(out >= 0) || item->durationInSeconds() < -100 || item->playbackMode() < 0)
                    ++badValues;
                if (next && next->uniqueID().isEmpty())
                    ++badValues;
                ++reads;
            }
        }
    });

    // The edits start once the reader is under way, and it keeps reading
    // through all of them.
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 2000; ++round) {
        const auto &item = items.at(round % items.size());
        item->setHasInPoint(round % 3 == 0);
        item->setInPointInSeconds(double(round % 7));
        item->setHasOutPoint(round % 2 == 0);
        item->setOutPointInSeconds(double(10 + round % 5));
        item->setPlaybackMode(round % 4 == 0 ? PlaylistItem::PlaybackModeHoldLastFrame : PlaylistItem::PlaybackModeNormal);
        item->setValidationStatus(round % 5 == 0 ? PlaylistItem::ValidationStatusOffline
                                                 : PlaylistItem::ValidationStatusValid);
        item->setAudioVolume(0.5 + double(round % 2) / 2);
    }
    stop = true;
    player.join();
    EXPECT_EQ(badValues.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

} // namespace
