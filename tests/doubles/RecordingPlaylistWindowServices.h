#pragma once

// What the playlist windows ask of the application shell, for tests: records
// every call, and hands out a recording clip inspector and a time information
// the test ticks by hand. Installs itself as the shared services for its
// lifetime.

#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/CallRecorder.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/TimeInformationsInterface.h"

#include <QObject>

namespace vantelo::test {

// The clip inspector: records what it is fed. The document is recorded by
// its display name ("" for none), the clips by theirs.
class RecordingClipInspector : public ClipInspectorWindowControllerInterface
{
public:
    void showWindow() override { recorder.record(QStringLiteral("showWindow")); }
    bool isWindowLoadedAndVisible() const override { return false; }
    void updateContents() override { recorder.record(QStringLiteral("updateContents")); }
    void setCurrentDocument(PlaylistDocument *document) override
    {
        currentDocument = document;
        recorder.record(QStringLiteral("setCurrentDocument"), {document ? document->displayName() : QString()});
    }
    void setClipsArray(const QList<std::shared_ptr<PlaylistItem>> &clips) override
    {
        QStringList names;
        for (const auto &clip : clips)
            names.append(clip->displayName());
        clipsArray = clips;
        recorder.record(QStringLiteral("setClipsArray"), {names});
    }
    void selectPaneWithIdentifier(int identifier) override
    {
        recorder.record(QStringLiteral("selectPaneWithIdentifier"), {identifier});
    }

    CallRecorder recorder;
    PlaylistDocument *currentDocument = nullptr; // not owned
    QList<std::shared_ptr<PlaylistItem>> clipsArray;
};

// The time information: tick() calls every observer with the dictionary.
// The observations ride on a plain signal of a helper object, so that the
// double needs no meta-object code of its own.
class ManualTimeInformations : public TimeInformationsInterface
{
public:
    QVariantMap timeInformation() const override
    {
        recorder.record(QStringLiteral("timeInformation"));
        return current;
    }
    QMetaObject::Connection observeTimeInformation(QObject *context, Observer observer) override
    {
        recorder.record(QStringLiteral("observeTimeInformation"));
        auto connection = QObject::connect(&m_emitter, &QObject::objectNameChanged, context,
                                           [this, observer = std::move(observer)] { observer(current); });
        m_connections.append(connection);
        return connection;
    }
    void tick(const QVariantMap &information)
    {
        current = information;
        m_emitter.setObjectName(QString::number(++m_ticks));
    }
    // The observations still connected (one whose context went is not).
    int observerCount() const
    {
        int count = 0;
        for (const auto &connection : m_connections)
            count += connection ? 1 : 0;
        return count;
    }

    CallRecorder recorder;
    QVariantMap current;

private:
    QObject m_emitter;
    QList<QMetaObject::Connection> m_connections;
    quint64 m_ticks = 0;
};

class RecordingPlaylistWindowServices : public PlaylistWindowServices
{
public:
    RecordingPlaylistWindowServices() { PlaylistWindowServices::setShared(this); }
    ~RecordingPlaylistWindowServices() override
    {
        if (PlaylistWindowServices::shared() == this)
            PlaylistWindowServices::setShared(nullptr);
    }

    ClipInspectorWindowControllerInterface *clipInspectorWindowController() const override
    {
        return const_cast<RecordingClipInspector *>(&inspector);
    }
    // The manual one unless the test gives a real one.
    TimeInformationsInterface *timeInformations() const override
    {
        return realTimeInformations ? realTimeInformations : const_cast<ManualTimeInformations *>(&times);
    }
    // None unless the test gives one.
    ActionsController *actionsController() const override { return actions; }
    void sendMIDINote(int32_t note, int32_t channel) override
    {
        recorder.record(QStringLiteral("sendMIDINote"), {note, channel});
    }
    void startLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window) override
    {
        recorder.record(QStringLiteral("startLearningMIDINoteForWindowController"),
                        {QVariant::fromValue(reinterpret_cast<quintptr>(window))});
    }
    void stopLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window) override
    {
        recorder.record(QStringLiteral("stopLearningMIDINoteForWindowController"),
                        {QVariant::fromValue(reinterpret_cast<quintptr>(window))});
    }
    void setMIDINote(int32_t note, int32_t channel, int32_t controlIndex, int32_t controlPartIndex) override
    {
        recorder.record(QStringLiteral("setMIDINote"), {note, channel, controlIndex, controlPartIndex});
    }
    void showClipInspector() override { recorder.record(QStringLiteral("showClipInspector")); }
    void showLivePreferences() override { recorder.record(QStringLiteral("showLivePreferences")); }
    QStringList logoFilenames() const override { return logoFilenamesAnswer; }
    void enableDisableScheduling() override { recorder.record(QStringLiteral("enableDisableScheduling")); }

    CallRecorder recorder;
    RecordingClipInspector inspector;
    ManualTimeInformations times;
    QStringList logoFilenamesAnswer;
    ActionsController *actions = nullptr; // not owned
    TimeInformationsInterface *realTimeInformations = nullptr; // not owned
};

} // namespace vantelo::test
