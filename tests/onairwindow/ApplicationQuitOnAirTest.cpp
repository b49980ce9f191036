// The program's quit with two real output players, each on its own virtual
// output: every player's output ends, not only the first's.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Defaults.h"
#include "tests/doubles/RecordingPlayerFactory.h"

namespace {

// The named virtual output, stepped by nobody: it runs until it is ended.
std::shared_ptr<KVRDeviceOutput> virtualOutput(const QString &name)
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() != name)
            continue;
        // Set on the shared output itself, before a player selects it, so both outputs run with
        // the same format and differ only by name.
        output->setSettingsDictionary({
            {QStringLiteral("sink"), QStringLiteral("discard")},
            {QStringLiteral("clock"), QStringLiteral("step")},
            {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
            {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")},
        });
        return output;
    }
    // No output has that name; the test asserts on null before it builds a player.
    return nullptr;
}

} // namespace

TEST(ApplicationQuitOnAir, EveryPlayersOutputEndsAtQuit)
{
    const auto firstOutput = virtualOutput(QStringLiteral("Virtual Output 1"));
    const auto secondOutput = virtualOutput(QStringLiteral("Virtual Output 2"));
    ASSERT_NE(firstOutput, nullptr);
    ASSERT_NE(secondOutput, nullptr);
    // The false chooses the direct engine rather than the GPU one. The test keeps its own
    // pointers, so it can still ask the players after the quit.
    auto first = std::make_shared<DevicePlaybackController>(QVariantMap{}, false);
    auto second = std::make_shared<DevicePlaybackController>(QVariantMap{}, false);
    ASSERT_TRUE(first->selectOutputDevice(firstOutput));
    ASSERT_TRUE(second->selectOutputDevice(secondOutput));
    ASSERT_TRUE(first->startOutput());
    ASSERT_TRUE(second->startOutput());
    // Without these two checks, an output that never started would pass the expectations after the
    // quit.
    ASSERT_TRUE(firstOutput->isRunning());
    ASSERT_TRUE(secondOutput->isRunning());

    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = vantelo::test::makeTempFolder(QStringLiteral("quit-resume"));
        configuration.actionsFolderPath = vantelo::test::makeTempFolder(QStringLiteral("quit-actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        configuration.playerFactory = vantelo::test::RecordingPlayerFactory::handingOut({first, second});
        ApplicationDelegate delegate(std::move(configuration));
        delegate.buildVideoPlayersArray();
        // Both players must be the delegate's before it quits: with only one, the second output
        // would be outside its reach.
        ASSERT_EQ(delegate.devicePlaybackControllers().size(), 2);

        delegate.applicationWillTerminate();

        // Checked inside the block, while the delegate still lives, so that its destructor cannot
        // be what ended the outputs.
        EXPECT_FALSE(firstOutput->isRunning());
        EXPECT_FALSE(secondOutput->isRunning()) << "the second player's output still runs";
        EXPECT_FALSE(first->isOutputting());
        EXPECT_FALSE(second->isOutputting());
    }
    // The delegate is destroyed by now, so nothing it does on its way out can follow this removal.
    platform::Defaults::standard().removeObject(QStringLiteral("newV3Players"));
}
