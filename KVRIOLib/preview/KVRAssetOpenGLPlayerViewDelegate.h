#pragma once

class KVRAssetOpenGLPlayerView;

// The receiver of an asset preview view's reports. The view holds it weakly.
//
// Threads: assetOpenGLPlayerViewStatusChanged, assetOpenGLPlayerLayerTimeCodeDidChange
// and assetOpenGLPlayerView (a scrub has finished) come asynchronously on
// the main queue; assetOpenGLPlayerViewDidInitialize directly from the
// session's report, on the main queue; assetOpenGLPlayerViewDidFinishPlaying
// directly from the tick that found the end, on the view's tick queue. No
// call is made with the view's lock held.
class KVRAssetOpenGLPlayerViewDelegate
{
public:
    virtual ~KVRAssetOpenGLPlayerViewDelegate() = default;

    // Playing was started or stopped (isPlaying tells which).
    virtual void assetOpenGLPlayerViewStatusChanged(KVRAssetOpenGLPlayerView *view) = 0;
    // A new picture is shown.
    virtual void assetOpenGLPlayerLayerTimeCodeDidChange(KVRAssetOpenGLPlayerView *view) = 0;
    // The end of the clip was reached.
    virtual void assetOpenGLPlayerViewDidFinishPlaying(KVRAssetOpenGLPlayerView *view) = 0;
    // The session has opened the file (also one that is not a media file).
    virtual void assetOpenGLPlayerViewDidInitialize(KVRAssetOpenGLPlayerView *view) = 0;
    // A scrub has finished: the time reached, in seconds, and its precision.
    virtual void assetOpenGLPlayerView(KVRAssetOpenGLPlayerView *view, double time, bool precisely) = 0;
};
