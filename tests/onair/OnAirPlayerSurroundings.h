#pragma once

// What the on-air player tests set before each test: documents open with a
// recording window controller (no real window), and no image of the playlist
// is taken for the station logo, so every frame carries only its clip.

#include "OnAirOutput.h"

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace onair {

inline void usePlayerSurroundings()
{
    PlaylistDocument::setWindowControllerFactory(
        [] { return std::make_shared<vantelo::test::RecordingPlayerWindowController>(); });
    platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
}

// A test of a player on "Virtual Output 1" at 1080i on the given clock
// ("step" or "realtime"), in the surroundings above; the document it makes
// is closed at its end.
template <typename Param>
class PlayerDocumentTest : public ::testing::TestWithParam<Param>
{
protected:
    explicit PlayerDocumentTest(QString clock) : m_clock(std::move(clock)) {}

    void SetUp() override
    {
        usePlayerSurroundings();
        m_output = virtualOutput1080i(m_clock);
        ASSERT_NE(m_output, nullptr);
    }
    void TearDown() override
    {
        if (m_document)
            m_document->close();
        PlaylistDocument::setWindowControllerFactory({});
        QCoreApplication::processEvents();
    }

    const QString m_clock;
    std::shared_ptr<KVRDeviceOutput> m_output;
    std::shared_ptr<PlaylistDocument> m_document;
};

} // namespace onair
