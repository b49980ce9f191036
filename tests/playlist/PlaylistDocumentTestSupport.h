#pragma once

// A playlist document with its window and the player for tests: the window
// and the player are the recording doubles, installed the way the
// application installs the real ones.

#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "platform/UndoManager.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

namespace vantelo::test {

// A clip that needs no media: a name, a played duration, a playback mode
// and a validation status.
inline std::shared_ptr<PlaylistItem> makeClip(const QString &name, double durationInSeconds = 10,
                                              int32_t playbackMode = PlaylistItem::PlaybackModeNormal,
                                              int32_t validationStatus = PlaylistItem::ValidationStatusValid)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setDurationInSeconds(durationInSeconds);
    item->setPlaybackMode(playbackMode);
    item->setValidationStatus(validationStatus);
    return item;
}

// Lets the event loop close the undo group of the current "event".
inline void endOfEvent()
{
    QCoreApplication::processEvents();
}

class PlaylistDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        PlaylistDocument::setWindowControllerFactory([this] {
            auto made = makeWindow();
            windows.append(made);
            return made;
        });
        document = std::make_shared<PlaylistDocument>();
        document->makeWindowControllers();
        window = std::dynamic_pointer_cast<RecordingPlaylistWindowController>(document->playlistWindowController());
        ASSERT_TRUE(window);
        window->recorder.clear();
    }

    void TearDown() override { PlaylistDocument::setWindowControllerFactory({}); }

    // The window the document makes; a test may make its own kind.
    virtual std::shared_ptr<RecordingPlaylistWindowController> makeWindow()
    {
        return std::make_shared<RecordingPlaylistWindowController>();
    }

    // Appends clips named by the texts, 10 s each, without undo.
    PlaylistDocument::ItemList addClips(const QStringList &names)
    {
        PlaylistDocument::ItemList items;
        for (const QString &name : names)
            items.append(makeClip(name));
        document->undoManager().disableUndoRegistration();
        document->addClips(items);
        document->undoManager().enableUndoRegistration();
        return items;
    }

    // The display names of the list, in order.
    QStringList names() const
    {
        QStringList list;
        for (const auto &item : document->playlistItems())
            list.append(item->displayName());
        return list;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    QList<std::shared_ptr<RecordingPlaylistWindowController>> windows;
    std::shared_ptr<PlaylistDocument> document;
    std::shared_ptr<RecordingPlaylistWindowController> window;
};

} // namespace vantelo::test
