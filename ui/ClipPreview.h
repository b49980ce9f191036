#pragma once

#include <QUrl>

#include <functional>
#include <memory>

class ClipPreview;
class QWidget;

// What a clip preview tells the Timeline pane. Every call arrives on the
// main thread, after the preview's own work is done, so the receiver may
// call the preview back.
class ClipPreviewDelegate
{
public:
    virtual ~ClipPreviewDelegate() = default;

    // The file is open: duration and time can be read (also for a file that
    // is not usable media, which then stays black).
    virtual void assetPlayerLayerDidInitialize(ClipPreview *preview) = 0;
    // A seek has finished: the time reached in seconds, and whether it was precise.
    virtual void assetPlayerLayer(ClipPreview *preview, double time, bool precisely) = 0;
    // Playing reached the end of the clip.
    virtual void assetPlayerLayerDidFinishPlaying(ClipPreview *preview) = 0;
};

// The preview of one clip as the Timeline pane drives it: transport, seeks
// and the times it reads. The application's preview is the GL clip layer
// (AssetPlayerLayerPreview); tests script one of their own.
//
// Lifetime: owned by the pane. The delegate is not owned; it outlives the
// preview or the preview is dropped first. Main thread only.
class ClipPreview
{
public:
    // Makes the preview of the file for the delegate, its view a child of
    // the parent (placed by the caller).
    using Factory = std::function<std::unique_ptr<ClipPreview>(const QUrl &fileURL, ClipPreviewDelegate *delegate,
                                                               QWidget *parent)>;

    virtual ~ClipPreview() = default;

    // The view that shows the pictures; may be null (a preview without one).
    virtual QWidget *view() const = 0;

    // True when playing or about to play.
    virtual bool play() = 0;
    virtual bool pause() = 0;
    virtual bool isPlaying() const = 0;
    // Seeks are ignored while playing and before the preview is ready.
    virtual void seekToTime(double seconds, bool precisely, bool backwards = false) = 0;
    virtual void displayNextFrame() = 0;
    virtual void displayPreviousFrame() = 0;

    // Seconds; may be NaN while no time is known.
    virtual double currentTime() const = 0;
    virtual double sessionDuration() const = 0;
    // The duration of a still or a live clip, in seconds.
    virtual void setSessionDuration(double seconds) = 0;
};
