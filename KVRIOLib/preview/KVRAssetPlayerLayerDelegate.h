#pragma once

class KVRAssetPlayerLayer;

// The receiver of a clip preview layer's reports: the clip inspector. The
// layer holds it weakly.
//
// Threads: assetPlayerLayerDidInitialize and assetPlayerLayer (a scrub has
// finished) come asynchronously on the main queue. assetPlayerLayerDidFinishPlaying
// comes directly from the tick that found the end: on the layer's tick queue
// while it plays, on the main queue when the end is reached by
// displayNextFrame. No call is made with the layer's own locks held, so the
// receiver may call the layer back (from the main queue, where the layer's
// operations belong).
class KVRAssetPlayerLayerDelegate
{
public:
    virtual ~KVRAssetPlayerLayerDelegate() = default;

    // The session has opened the file: the duration and time information
    // can be read. Also for a file that is not a usable media file, which
    // then stays black.
    virtual void assetPlayerLayerDidInitialize(KVRAssetPlayerLayer *layer) = 0;
    // A scrub has finished and its frame is shown: the time reached, in
    // seconds, and whether the scrub was precise.
    virtual void assetPlayerLayer(KVRAssetPlayerLayer *layer, double time, bool precisely) = 0;
    // Playback reached the end of the clip.
    virtual void assetPlayerLayerDidFinishPlaying(KVRAssetPlayerLayer *layer) = 0;
};
