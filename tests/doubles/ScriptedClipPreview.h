#pragma once

// A clip preview for tests of the Timeline pane: it reads no file, holds
// the time and duration the test sets, records every request, and reports a
// finished seek to its delegate only when the test says so (report()), as
// the real preview does later on the main queue.

#include "ui/ClipPreview.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>

namespace vantelo::test {

class ScriptedClipPreview : public ClipPreview
{
public:
    struct Seek
    {
        double seconds;
        bool precisely;
        bool backwards;
    };

    ScriptedClipPreview(ClipPreviewDelegate *delegate, double duration) : delegate(delegate), duration(duration) {}

    QWidget *view() const override { return nullptr; }
    bool play() override
    {
        calls.append(QStringLiteral("play"));
        playing = true;
        return true;
    }
    bool pause() override
    {
        calls.append(QStringLiteral("pause"));
        const bool was = playing;
        playing = false;
        return was;
    }
    bool isPlaying() const override { return playing; }
    void seekToTime(double seconds, bool precisely, bool backwards) override
    {
        calls.append(QStringLiteral("seek %1%2%3")
                         .arg(seconds)
                         .arg(precisely ? QStringLiteral(" precisely") : QString())
                         .arg(backwards ? QStringLiteral(" backwards") : QString()));
        seeks.append({seconds, precisely, backwards});
        if (!playing)
            time = seconds;
    }
    void displayNextFrame() override { calls.append(QStringLiteral("next frame")); }
    void displayPreviousFrame() override { calls.append(QStringLiteral("previous frame")); }
    double currentTime() const override { return time; }
    double sessionDuration() const override { return duration; }
    void setSessionDuration(double seconds) override
    {
        calls.append(QStringLiteral("duration %1").arg(seconds));
        duration = seconds;
    }

    // The preview's reports, as the test makes them happen.
    void initialize() { delegate->assetPlayerLayerDidInitialize(this); }
    void report() { delegate->assetPlayerLayer(this, time, true); }
    void finish()
    {
        playing = false;
        delegate->assetPlayerLayerDidFinishPlaying(this);
    }

    ClipPreviewDelegate *delegate; // not owned
    double time = 0.0;
    double duration;
    bool playing = false;
    QStringList calls;
    QList<Seek> seeks;
};

} // namespace vantelo::test
