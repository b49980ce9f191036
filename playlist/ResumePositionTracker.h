#pragma once

#include <cstdint>

class PlaylistDocument;

// When the playlist window's playback timer rewrites the resume-playback
// file: at the start of every item (the first tick of an item other than
// the one last written), and whenever the position in the playing item has
// moved on by more than 5 s since the last write, or has moved back (the
// operator sought back). So the file names the item on air, never more than
// about 5 s behind it, without a write at every tick.
//
// The window owns one and hands it each tick while it is the player's
// delegate and the player plays, is paused or holds the first frame; it
// forgets the last write when the file is erased.
//
// Threads: main thread, like the window.
class ResumePositionTracker
{
public:
    static constexpr double kRewriteIntervalInSeconds = 5.0;

    // One tick: writes through the document when due. True when it wrote.
    bool playbackTimerTick(PlaylistDocument &document, int32_t itemIndex, double positionInSeconds);

    // The file was erased: the next tick writes.
    void forget();

    // The position of the last write; 0 before the first.
    double lastSavedItemPosition() const { return m_lastSavedItemPosition; }

private:
    double m_lastSavedItemPosition = 0;
    int32_t m_lastSavedItemIndex = -1; // -1: nothing written since the start or the last erase
};
