#pragma once

// A player factory for tests: makes players with the function the test sets
// (a RecordingPlaybackController by default), answers the outputs and the
// hardware check the test sets, and records every call with its arguments.

#include "app/PlayerFactory.h"
#include "platform/Defaults.h"
#include "tests/doubles/CallRecorder.h"
#include "tests/doubles/RecordingPlaybackController.h"

#include <functional>

namespace vantelo::test {

class RecordingPlayerFactory : public PlayerFactory
{
public:
    using MakePlayer = std::function<std::shared_ptr<PlaybackController>(const QVariantMap &settings)>;

    std::shared_ptr<PlaybackController> makePlayer(const QVariantMap &settings, bool enableTORVEXAPlayout) override
    {
        recorder.record(QStringLiteral("makePlayer"), {settings, enableTORVEXAPlayout});
        std::shared_ptr<PlaybackController> player =
            makePlayerFunction ? makePlayerFunction(settings) : std::make_shared<RecordingPlaybackController>();
        players.append(player);
        return player;
    }

    KVRDeviceOutputList availableDeviceOutputs() override
    {
        recorder.record(QStringLiteral("availableDeviceOutputs"));
        return outputsAnswer;
    }

    bool isHardwareConfigurationCompatibleWithTORVEXAEngine(QString *reason) override
    {
        recorder.record(QStringLiteral("isHardwareConfigurationCompatibleWithTORVEXAEngine"));
        if (reason)
            *reason = reasonAnswer;
        return compatibleAnswer;
    }

    // A factory that hands out the players in order, with one settings
    // dictionary stored for each under "newV3Players" (the caller removes
    // the key when done).
    static std::shared_ptr<RecordingPlayerFactory> handingOut(const QList<std::shared_ptr<PlaybackController>> &made)
    {
        QVariantList stored;
        for (qsizetype index = 0; index < made.size(); ++index)
            stored.append(QVariantMap{{QStringLiteral("name"), QStringLiteral("Player %1").arg(index + 1)}});
        platform::Defaults::standard().setValue(QStringLiteral("newV3Players"), stored);
        return handingOutInOrder(made);
    }

    // The same for a test that stores "newV3Players" itself: the settings
    // it stored are kept; only when none are stored is one empty settings
    // dictionary stored per player (no first start, no output search).
    static std::shared_ptr<RecordingPlayerFactory>
    handingOutForStoredSettings(const QList<std::shared_ptr<PlaybackController>> &made)
    {
        platform::Defaults &defaults = platform::Defaults::standard();
        if (defaults.arrayForKey(QStringLiteral("newV3Players")).isEmpty()) {
            QVariantList stored;
            for (qsizetype index = 0; index < made.size(); ++index)
                stored.append(QVariantMap());
            defaults.setValue(QStringLiteral("newV3Players"), stored);
        }
        return handingOutInOrder(made);
    }

    // A factory whose players are the given ones, in order.
    static std::shared_ptr<RecordingPlayerFactory> handingOutInOrder(const QList<std::shared_ptr<PlaybackController>> &made)
    {
        auto factory = std::make_shared<RecordingPlayerFactory>();
        factory->makePlayerFunction = [made, next = qsizetype(0)](const QVariantMap &) mutable {
            return made.value(next++);
        };
        return factory;
    }

    CallRecorder recorder;
    MakePlayer makePlayerFunction;
    KVRDeviceOutputList outputsAnswer;
    bool compatibleAnswer = true;
    QString reasonAnswer;
    // Every player made, in order.
    QList<std::shared_ptr<PlaybackController>> players;
};

} // namespace vantelo::test
