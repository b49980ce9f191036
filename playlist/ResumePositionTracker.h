#pragma once

#include <cstdint>

class PlaylistDocument;

// When the playlist window's playback timer rewrites the resume-playback
// file: whenever the position in the playing item has moved on by more than
// 5 s since the last write, or has moved back (the next item started, or
// the operator sought back). So the file is never more than about 5 s behind
// what is on air, without a write at every tick.
//
// The window owns one and hands it each tick while it is the player's
// delegate and the player plays, is paused or holds the first frame.
//
// Threads: main thread, like the window.
class ResumePositionTracker
{
public:
    static constexpr double kRewriteIntervalInSeconds = 5.0;

    // One tick: writes through the document when due. True when it wrote.
    bool playbackTimerTick(PlaylistDocument &document, int32_t itemIndex, double positionInSeconds);

    // The position of the last write; 0 before the first.
    double lastSavedItemPosition() const { return m_lastSavedItemPosition; }

private:
    double m_lastSavedItemPosition = 0;
};
