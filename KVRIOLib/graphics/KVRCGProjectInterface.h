#pragma once

#include "KVRIOLib/media/KVRDisplayMode.h"
#include "platform/AudioStreamBasicDescription.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class KVRCGAssetItem;
class KVRCondition;
class KVRCGItem;
class KVRCGMovieItem;
class KVRCGRendererInterface;

namespace platform {
class Observer;
}

// Where a scripting client finds one item of a project: the element of the
// project's list "items" whose uniqueID is the one given.
struct KVRUniqueIDSpecifier
{
    QString key;      // "items"
    QString uniqueID; // the item's uniqueID
    friend bool operator==(const KVRUniqueIDSpecifier &, const KVRUniqueIDSpecifier &) = default;
};

// The graphics project as the graphic items see it: the document that holds
// them and keeps their time line. Header only: the items code against it,
// and the graphics-project document implements it.
//
// An item refers to its project without keeping it alive (std::weak_ptr).
//
// Threads: currentTime and playbackStatus may be asked on any thread (the
// rendering queue asks while it prepares the project's items); so may the
// compositor's questions below (isPreviewDirty, setIsPreviewDirty,
// displaySize, setPreviewData, updateCurrentTimeForTime, closedCaptionItem),
// which come on the rendering queue; everything else on the main thread.
class KVRCGProjectInterface
{
public:
    // The key under which observers hear of a new display mode.
    static inline const QString kDisplayModeKey = QStringLiteral("displayMode");

    virtual ~KVRCGProjectInterface() = default;

    // The project time in seconds: the time at which the compositor prepares
    // the project's items.
    virtual double currentTime() const = 0;

    // The project's playback status, numbered as the queue player's
    // statuses: 0 stopped, 2 playing, 6 stopping (the out transitions play
    // after a stop request).
    virtual int32_t playbackStatus() const = 0;

    // The project's video format (its displayWidth and height are the
    // project's size); null when it has none.
    virtual KVRDisplayMode::Ptr displayMode() const = 0;
    // Calls the observer (key path "displayMode") after every change of
    // displayMode, on the thread that made it, until it is removed or goes.
    virtual void addDisplayModeObserver(platform::Observer &observer, const void *context = nullptr) = 0;
    virtual void removeDisplayModeObserver(platform::Observer &observer, const void *context = nullptr) = 0;

    // The output's display mode when one is set, else the project's.
    virtual KVRDisplayMode::Ptr displayModeForMovies() const = 0;

    // The audio format of the compositor the project is attached to; all
    // zero when it is attached to none.
    virtual platform::AudioStreamBasicDescription rendererAudioFormat() const = 0;

    // The item's file in the project's "Assets" folder (the folder named by
    // its asset wrapper ID), when the item has such an ID and the file or
    // folder exists; an empty URL otherwise.
    virtual QUrl assetURLForItem(const KVRCGAssetItem &item) const = 0;

    // The item's place in the project's "items" by its uniqueID; nothing
    // when the item is not in the project.
    virtual std::optional<KVRUniqueIDSpecifier> objectSpecifierForGraphic(const KVRCGItem &item) const = 0;

    // A condition of one of the project's items changed its met state (on
    // the main queue, with the state at that moment).
    virtual void condition(const std::shared_ptr<KVRCondition> &condition, bool changedTo) = 0;

    // --- What the compositor asks -------------------------------------------

    // Whether the project's thumbnail no longer shows its items; the
    // compositor redraws it and clears the flag.
    virtual bool isPreviewDirty() const = 0;
    virtual void setIsPreviewDirty(bool dirty) = 0;
    // The size of the project's picture (its thumbnail's size).
    virtual QSizeF displaySize() const = 0;
    // The project's thumbnail as JPEG data.
    virtual void setPreviewData(const QByteArray &jpegData) = 0;
    // Moves the project time to the seconds given, scrubbing its movies to
    // it when asked.
    virtual void updateCurrentTimeForTime(double seconds, bool scrubInMovies) = 0;
    // The movie item whose queue player supplies the captions; none.
    virtual std::shared_ptr<KVRCGMovieItem> closedCaptionItem() const = 0;
    // The compositor the project is attached to; none.
    virtual std::shared_ptr<KVRCGRendererInterface> CGRenderer() const = 0;
};
