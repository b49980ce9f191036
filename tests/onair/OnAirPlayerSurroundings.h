#pragma once

// What the on-air player tests set before each test: documents open with a
// recording window controller (no real window), and no image of the playlist
// is taken for the station logo, so every frame carries only its clip.

#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <memory>

namespace onair {

inline void usePlayerSurroundings()
{
    PlaylistDocument::setWindowControllerFactory(
        [] { return std::make_shared<vantelo::test::RecordingPlayerWindowController>(); });
    platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
}

} // namespace onair
