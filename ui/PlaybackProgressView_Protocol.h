#pragma once

class PlaybackProgressView;

// What a progress bar tells its owner (the playlist window). Called on the
// main thread, from the bar's event handlers.
class PlaybackProgressView_Protocol
{
public:
    virtual ~PlaybackProgressView_Protocol() = default;

    // A position to seek to, as a fraction of the bar (0 to 1).
    virtual void setMoviePosition(float fraction, PlaybackProgressView *sender) = 0;
    virtual void mouseDownInProgressView(PlaybackProgressView *view) = 0;
    virtual void mouseUpInProgressView(PlaybackProgressView *view) = 0;
    virtual void showScrubView(PlaybackProgressView *view) = 0;
    // The time under the pointer and the time from there to the end.
    virtual void updateScrubTimeInformationsWithPosition(double positionInSeconds, double remainingInSeconds) = 0;
};
