#pragma once

#include "KVRIOLib/media/KVREnginePlaybackStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class KVRDeviceDisplayMode;
class KVRDeviceOutput;
class PlaybackController_Delegate;
class PlaylistDocument;
class PlaylistItem;
class QWidget;

// The player of one output as the playlist model, the playlist window and the
// scheduler use it. DevicePlaybackController is the implementation; the
// application delegate hands out the first player as its videoPlayer.
//
// Header only and free of playout types on purpose: the playlist library
// codes against it, while the player itself links the playlist library.
// Outputs and settings views appear only as declared types.
//
// Threads: every operation is called on the main thread; completion handlers
// are called once, on the main queue.
class PlaybackController
{
public:
    virtual ~PlaybackController() = default;

    // Answer of a media-information job: at least "itemIsValidMediaFile"
    // (bool) and, for an invalid file, "itemValidationErrorKey" (reason); for
    // a valid file the media keys of the item dictionary ("itemIsStillImage",
    // "itemIsSoundOnly", "itemFrameRate", "itemDuration", display width and
    // height, codecs, "itemMetadata", and when known
    // "itemTimeCodeIsDropFrame" and "itemClosedCaptionCodec").
    using MediaInformationHandler = std::function<void(const QVariantMap &information)>;
    // Encoded image data of a thumbnail; empty when no image could be made.
    using ThumbnailHandler = std::function<void(const QByteArray &imageData)>;

    // The engine's playback status.
    virtual KVREnginePlaybackStatus status() const = 0;

    // Plays (or, with cue, shows the first frame of and holds) the item from
    // the position in seconds on its media time line; holdLastFrame keeps its
    // last frame at its end. False when the player refused the item.
    virtual bool playItem(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds, bool cue,
                          bool holdLastFrame) = 0;

    // Whether any item queued in the player belongs to the document (checked
    // under the player's lock of its queued items).
    virtual bool hasQueuedItemFromDocument(const PlaylistDocument *document) const = 0;

    // The engine's queued clips changed: unlocks the playlist items queued so
    // far and locks (isLocked) each PlaylistItem found under "playlistItem"
    // in the new item dictionaries, which become the queued items.
    virtual void queuedItemsDidChange(const QList<QVariantMap> &itemDictionaries) = 0;

    // The item the player cues as its next item when its queue needs one;
    // null clears it. Setting it starts nothing at once.
    virtual void setNextCuedPlaylistItem(const std::shared_ptr<PlaylistItem> &item) = 0;
    virtual std::shared_ptr<PlaylistItem> nextCuedPlaylistItem() const = 0;

    // The item the engine reports as playing, or null; and the seconds played
    // of it (0 when nothing plays).
    virtual std::shared_ptr<PlaylistItem> currentlyPlayingItem() const = 0;
    virtual double currentPositionInSeconds() const = 0;
    // The first valid item after the playing one in its document, or null.
    virtual std::shared_ptr<PlaylistItem> nextValidItem() const = 0;

    // Frame rate of the selected output's display mode; 25 when the output
    // has no usable mode.
    virtual double framesPerSecond() const = 0;
    // Whether that rate counts its timecode in drop-frame (a rate that is
    // not a whole number).
    virtual bool dropFrame() const = 0;

    // Whether an output device is selected for the player (the player's
    // selectedOutputDevice is not null).
    virtual bool hasSelectedOutputDevice() const = 0;

    // Whether a live input's format can be played on this player's output:
    // always when its engine resizes pictures, otherwise only when the mode's
    // width and height are those of the selected output's display mode.
    virtual bool isDisplayModeValidForLiveInput(const KVRDeviceDisplayMode &displayMode) const = 0;

    // --- Output, settings and status (what the shell and its windows ask) --

    // Playing, Paused or Hold First Frame.
    virtual bool isPlaying() const = 0;
    // The engine's status is not Closed.
    virtual bool isOutputting() const = 0;
    // Starts the engine unless the player already did; true when outputting
    // (false leaves the player as it was).
    virtual bool startOutput() = 0;
    // Stops the engine when the player started it.
    virtual void endOutput() = 0;
    // Detaches the player from its engine (at quit): no engine call reaches
    // the player any more.
    virtual void stopUsingEngine() = 0;

    // Transport: pause a playing clip, resume a paused or cued one, stop.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // Moves the playing clip to the position (seconds on its media time
    // line), pausing it first unless it is paused already.
    virtual void setCurrentPositionInSeconds(double seconds) = 0;
    // Writes the picture on the output to an image file at the path. The
    // player here writes nothing (no output keeps its pictures).
    virtual void captureCurrentFrameToFileAtPath(const QString &path) = 0;
    // The playing clip's rate (1 normal speed, 0 still) and single-frame
    // steps. The player here changes nothing on the output with them.
    virtual void setMovieRate(double rate) = 0;
    virtual void stepBackward() = 0;
    virtual void stepForward() = 0;

    // The player's settings dictionary ("name", "resizeMode",
    // "selectedOutputUniqueID", "outputSettings"): read back from the player,
    // and applied (stopping and restarting a running output).
    virtual QVariantMap settings() const = 0;
    virtual void setSettings(const QVariantMap &settings) = 0;
    // Brings the engine's settings back to their defaults.
    virtual void updateSettings() = 0;

    // The output in use, or null; selecting takes only the device registry's
    // own outputs (false otherwise, leaving the player without output).
    virtual std::shared_ptr<KVRDeviceOutput> selectedOutputDevice() const = 0;
    virtual bool selectOutputDevice(const std::shared_ptr<KVRDeviceOutput> &output) = 0;
    // The selected output's display mode, or null; selecting by name is false
    // when the output offers no mode of that name.
    virtual std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const = 0;
    virtual bool selectDisplayModeWithName(const QString &name) = 0;
    // "<output> (<mode>)", or the reason there is none.
    virtual QString playerFormatDescription() const = 0;
    // The settings views of the selected output and of any output (null when
    // it has none), its unsaved changes, and their revert.
    virtual QWidget *configurationView() = 0;
    virtual QWidget *configurationViewForDeviceOutput(const std::shared_ptr<KVRDeviceOutput> &output) = 0;
    virtual bool areSelectedOutputSettingsDirty() const = 0;
    virtual void revertSelectedOutputSettings() = 0;

    // Whether the engine resizes and composes pictures (the GPU engine), and
    // the choice of engine.
    virtual bool isTORVEXAResizeEnabled() const = 0;
    virtual void setEnableTORVEXAPlayout(bool enable) = 0;

    // Keying of the selected output.
    virtual bool alphaKeyState() const = 0;
    virtual void setAlphaKeyState(bool state) = 0;
    // Whether the selected output takes pictures with an alpha channel (the
    // only outputs that can key).
    virtual bool isARGB() const = 0;

    // The lock of the playback controls (the operator's, also set while the
    // playing document is used by the scheduler). Setting it posts
    // "controlsLockedValueDidChange" with the player (as a PlaybackController)
    // as the notice's object, every time.
    virtual bool isLocked() const = 0;
    virtual void setIsLocked(bool locked) = 0;

    // The window in charge of the player (the playlist window of the
    // document that plays), not owned; it clears itself before it goes.
    // Setting another one tells the old one it lost the role, then tells
    // the new one the last status and that it has the role.
    virtual void setDelegate(PlaybackController_Delegate *delegate) = 0;

    // Shares of a frame period taken by reading, decoding, rendering and
    // transfer, and the share of memory in use; 0 when unknown.
    virtual double diskPerformanceRatio() = 0;
    virtual double decompressionPerformanceRatio() = 0;
    virtual double renderingPerformanceRatio() = 0;
    virtual double transferPerformanceRatio() = 0;
    virtual double memoryPerformanceRatio() = 0;

    // --- Media jobs -----------------------------------------------------

    // Starts a media-information job for the file and returns at once.
    virtual void validateMediaFileAtPath(const QString &path, MediaInformationHandler completionHandler) = 0;

    // Starts a thumbnail job (width and height in pixels, time in seconds)
    // and returns at once.
    virtual void getThumbnailOfMediaFileAtPath(const QString &path, int32_t width, int32_t height,
                                               double timeInSeconds, ThumbnailHandler completionHandler) = 0;
};
