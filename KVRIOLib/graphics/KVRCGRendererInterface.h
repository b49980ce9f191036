#pragma once

#include "KVRIOLib/media/KVRDisplayMode.h"
#include "platform/AudioStreamBasicDescription.h"

#include <memory>

class KVROpenGLContext;

// The compositor as a graphics project sees it: what the project copies
// from it (output format, audio format) and the GL context its items draw
// in. The compositor lives in a layer above the projects, so they hold it
// through this view only.
//
// Threads: any thread (the compositor's accessors take its own lock).
class KVRCGRendererInterface
{
public:
    virtual ~KVRCGRendererInterface() = default;

    // The output's format; null before the first start.
    virtual KVRDisplayMode::Ptr outputDisplayMode() const = 0;
    virtual platform::AudioStreamBasicDescription audioStreamBasicDescription() const = 0;
    virtual std::shared_ptr<KVROpenGLContext> openGLContext() const = 0;
};
