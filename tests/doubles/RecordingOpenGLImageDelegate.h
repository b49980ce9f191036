#pragma once

// A delegate of image textures that records what it is told: the loading
// result ("didLoad": texture name, flag, error code, error text) and the
// messages ("warning" / "error": text, texture name). A test may hook the
// loading result to hold the preparing thread.

#include "tests/doubles/CallRecorder.h"

#include "KVRIOLib/render/KVROpenGLImageDelegate.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"

#include <functional>

namespace vantelo::test {

class RecordingOpenGLImageDelegate : public KVROpenGLImageDelegate
{
public:
    void openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad, const platform::Error &error) override
    {
        recorder.record(QStringLiteral("didLoad"),
                        {texture ? texture->displayName() : QString(), didLoad, error.code(),
                         error ? error.description() : QString()});
        if (onDidLoad)
            onDidLoad();
    }
    void addWarningMessage(const QString &message, KVROpenGLImageTexture *texture) override
    {
        recorder.record(QStringLiteral("warning"), {message, texture ? texture->displayName() : QString()});
    }
    void addErrorMessage(const QString &message, KVROpenGLImageTexture *texture) override
    {
        recorder.record(QStringLiteral("error"), {message, texture ? texture->displayName() : QString()});
    }

    CallRecorder recorder;
    // Called on the preparing thread after a loading result is recorded.
    std::function<void()> onDidLoad;
};

} // namespace vantelo::test
