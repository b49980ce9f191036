#pragma once

#include "platform/Error.h"

#include <QString>

class KVROpenGLImageTexture;

// What an image texture tells its owner about loading its file: image
// items, and an image sequence's texture array about its first image.
//
// Threads: every call comes on the thread that prepares the texture's data
// (a background queue), never holding the GL context. Lifetime: the texture
// does not keep its delegate alive; the delegate clears itself from the
// texture (setDelegate(nullptr)) before it goes.
class KVROpenGLImageDelegate
{
public:
    virtual ~KVROpenGLImageDelegate() = default;

    // The texture's image was read (didLoad true, error null) or not (false,
    // with the error).
    virtual void openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad, const platform::Error &error) = 0;
    // A warning about the texture, for the user.
    virtual void addWarningMessage(const QString &message, KVROpenGLImageTexture *texture) = 0;
    // An error about the texture, for the user.
    virtual void addErrorMessage(const QString &message, KVROpenGLImageTexture *texture) = 0;
};
