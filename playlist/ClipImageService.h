#pragma once

#include "playlist/ServiceSlot.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The application's images: its image cache and the stand-in thumbnails of
// clips whose media gives none.
class ClipImageService : public ServiceSlot<ClipImageService>
{
public:
    virtual ~ClipImageService() = default;

    // The application's image of that name from its image cache; a null
    // image when there is none. Main thread.
    virtual QImage imageNamed(const QString &name) const = 0;

    // The thumbnails stored for a clip when none can be made from its media
    // (encoded image data). Main thread.
    virtual QByteArray defaultSoundClipThumbnailData() const = 0;
    virtual QByteArray defaultVideoClipThumbnailData() const = 0;
};
