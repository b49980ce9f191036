#pragma once

// A playlist window that can be an output player's delegate, for tests:
// records the window calls and the player's delegate calls (with the item's
// display name or the status) in one recorder.

#include "KVRIOLib/playout/PlaybackController_Delegate.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"

namespace vantelo::test {

class RecordingPlayerWindowController : public RecordingPlaylistWindowController, public PlaybackController_Delegate
{
public:
    void becomePlayerDelegate() override { recorder.record(QStringLiteral("becomePlayerDelegate")); }
    void relinquishPlayerDelegate() override { recorder.record(QStringLiteral("relinquishPlayerDelegate")); }
    void playbackItemDidChange(const std::shared_ptr<PlaylistItem> &item) override
    {
        recorder.record(QStringLiteral("playbackItemDidChange"), {item ? item->displayName() : QString()});
    }
    void playbackStatusDidChange(KVREnginePlaybackStatus status) override
    {
        recorder.record(QStringLiteral("playbackStatusDidChange"), {int(status)});
    }
    void errorOnItem(const std::shared_ptr<PlaylistItem> &item) override
    {
        recorder.record(QStringLiteral("errorOnItem"), {item ? item->displayName() : QString()});
    }

    // The delegate calls only, as "name" or "name(argument)".
    QStringList delegateCalls() const
    {
        static const QStringList names{QStringLiteral("becomePlayerDelegate"), QStringLiteral("relinquishPlayerDelegate"),
                                       QStringLiteral("playbackItemDidChange"), QStringLiteral("playbackStatusDidChange"),
                                       QStringLiteral("errorOnItem")};
        QStringList calls;
        for (const RecordedCall &call : recorder.calls()) {
            if (!names.contains(call.name))
                continue;
            calls.append(call.arguments.isEmpty()
                             ? call.name
                             : call.name + QLatin1Char('(') + call.arguments.first().toString() + QLatin1Char(')'));
        }
        return calls;
    }
};

} // namespace vantelo::test
