// The program's shell around a real output player on "Virtual Output 1",
// running on its own real-time clock: the application delegate with the
// program's players (the stored player on that output), its preferences and
// log windows, and the playlist windows of saved playlists, with the as-run
// log and the resume-playback folder of the test's own. One run per engine.
#pragma once

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "app/ApplicationDelegate.h"
#include "app/DevicePlayerFactory.h"
#include "app/VanteloDocumentController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"
#include "ui/TimeInformations.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace vantelo::test::onairwindow {

// Starts a whole application delegate from stored preferences and hands tests the player it builds
// for itself. SetUp writes the preferences, the alert answer and the output's stored settings
// first, because the delegate is created from that state; only then does it fetch the player and
// check that engine, output and display mode came through. Tests open saved playlists through
// openPlaylist and judge the outcome from the as-run files and the resume folder on disk. TearDown
// goes the other way: output, documents, delegate, then the alert presenter and the preferences,
// which are shared by the whole process.
inline const QString kPlayersKey = QStringLiteral("newV3Players");
inline const QString kEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");
inline const QString kSchedulingKey = QStringLiteral("Enable Scheduling");

struct EngineRow
{
    const char *name;
    // Written to the kEngineKey preference before the delegate exists; SetUp then requires the
    // player to report the same engine.
    bool gpuEngine;
};
inline const EngineRow kEngines[] = {{"DirectEngine", false}, {"GPUEngine", true}};

// Sends a real mouse click to the middle of a segment. The widths of the segments before it give
// its left edge: with widths 40, 40 and 50, segment 2 starts at x = 80 and is clicked at 105. This
// takes the segments to lie side by side from x = 0.
inline void clickSegment(MIDIAssignableSegmentedControl *control, int segment)
{
    int x = 0;
    for (int before = 0; before < segment; ++before)
        x += control->widthForSegment(before);
    QTest::mouseClick(control, Qt::LeftButton, {},
                      QPoint(x + control->widthForSegment(segment) / 2, control->height() / 2));
}

class ProgramShellOnAir : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("shell-onair"));
        asRunFolder = folder + QStringLiteral("/asrun");
        resumeFolder = folder + QStringLiteral("/resume");
        ASSERT_TRUE(QDir().mkpath(asRunFolder));
        platform::Defaults &defaults = platform::Defaults::standard();
        defaults.setValue(QStringLiteral("asRunLogFolderPath"), asRunFolder);
        defaults.setValue(QStringLiteral("GenerateLogs"), true);
        defaults.setValue(kEngineKey, GetParam().gpuEngine);
        defaults.setValue(kSchedulingKey, false);
        defaults.setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
        // Alerts are answered by button index, so no test waits for a person. An alert without an
        // "OK" button gets -1, what indexOf returns when nothing matches.
        m_previousPresenter = platform::Alert::setPresenter([](const platform::Alert &alert) {
            // "Applying those settings will interrupt playback.": go ahead.
            return int(alert.buttonTitles().indexOf(QStringLiteral("OK")));
        });

        output = KVREngineBase::deviceController()->outputWithName(QStringLiteral("Virtual Output 1"));
        ASSERT_NE(output, nullptr);
        // The registry's first notices of its outputs come before the
        // program has players, as at a start of the program.
        ASSERT_TRUE(drainPostedEvents());
        // The program's stored player: the output on its own clock.
        defaults.setValue(kPlayersKey, QVariantList{QVariantMap{
                                           {QStringLiteral("name"), output->name()},
                                           {QStringLiteral("resizeMode"), 2},
                                           {QStringLiteral("selectedOutputUniqueID"), output->uniqueID()},
                                           {QStringLiteral("outputSettings"), outputSettings()},
                                       }});

        TimeInformations::installFactories();
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = resumeFolder;
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("shell-onair-actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        configuration.playerFactory = std::make_shared<DevicePlayerFactory>();
        configuration.makePlaylistWindow = unfocusedWindow;
        // The configuration is moved from here, so every field has to be set above this line.
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
        delegate->awakeFromNib();
        // The cast gives null if the delegate has no video player or one of another class, and the
        // assertion then stops the set-up before the player is used.
        player = dynamic_cast<DevicePlaybackController *>(delegate->videoPlayer());
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(player->usesTORVEXAEngine(), GetParam().gpuEngine);
        ASSERT_EQ(player->selectedOutputDevice(), output);
        ASSERT_EQ(player->selectedDisplayModeName(), outputSettings().value(QStringLiteral("displayModeName")));
    }

    // The stored settings of the output: on its own clock, frames
    // discarded, unless a test says otherwise.
    virtual QVariantMap outputSettings() const
    {
        // SetUp reads this twice, once to store the settings and once to compare the player's
        // display mode, so an override has to keep a displayModeName entry.
        return {{QStringLiteral("sink"), QStringLiteral("discard")},
                {QStringLiteral("clock"), QStringLiteral("realtime")},
                {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")}};
    }

    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when player and delegate may still
        // be null. The output ends first, while the delegate that provides the player is alive.
        if (player)
            player->endOutput();
        if (delegate && delegate->documentController())
            delegate->documentController()->closeAllDocuments();
        delegate.reset();
        // Put back only after the documents are closed and the delegate is gone, so an alert
        // raised during either still gets its automatic answer.
        platform::Alert::setPresenter(m_previousPresenter);
        platform::Defaults &defaults = platform::Defaults::standard();
        // The keys are removed, not set back to earlier values, so the next test in the process
        // finds none of these settings.
        for (const QString &key : {kPlayersKey, kEngineKey, kSchedulingKey, QStringLiteral("asRunLogFolderPath"),
                                   QStringLiteral("GenerateLogs"), DevicePlaybackController::kUseImagesAsLogosKey})
            defaults.removeObject(key);
    }

    // A saved playlist of the items, opened in its window.
    PlaylistWindowController *openPlaylist(const QString &name, const QList<std::shared_ptr<PlaylistItem>> &items,
                                           bool chain)
    {
        auto made = std::make_shared<PlaylistDocument>();
        // Switched off before the clips and options are set, so building the playlist registers no
        // undo steps.
        made->undoManager().disableUndoRegistration();
        made->addClips(items);
        made->setChain(chain);
        made->setLoop(false);
        made->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".xpls");
        const platform::Error saved = made->saveAs(QUrl::fromLocalFile(path));
        EXPECT_FALSE(saved) << saved.toString().toStdString();
        // The document that wrote the file is closed before the file is opened, so the test works
        // on what was read back from disk.
        made->close();
        const auto opened = delegate->documentController()->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true);
        EXPECT_TRUE(opened);
        if (!opened)
            return nullptr;
        // Keeps only the playlist opened last; a second call replaces it here, while TearDown
        // closes documents through the document controller.
        document = std::dynamic_pointer_cast<PlaylistDocument>(*opened);
        // Null if the document or its window is of another class. That case adds no test failure
        // here, so callers should check the result.
        auto *window = document ? dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get())
                                : nullptr;
        if (window) {
            window->window()->resize(700, 400);
            window->window()->show();
        }
        return window;
    }

    // The as-run lines so far, each without its date fields.
    QStringList asRunEvents() const
    {
        // An empty job run synchronously on the log's queue: once it returns, lines queued earlier
        // have been written and the files can be read.
        delegate->asRunLogQueue()->sync([] {});
        QStringList events;
        for (const QString &name : QDir(asRunFolder).entryList(QDir::Files, QDir::Name)) {
            QFile file(asRunFolder + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Drops the first five tab-separated fields, so a line of five fields followed by
            // "CLIP START" and a name begins at "CLIP START". A line with fewer fields gives an
            // empty string, which still counts as an entry.
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                events.append(line.section(QLatin1Char('\t'), 5));
        }
        return events;
    }

    // Reads the log files afresh on each call, so a test can compare the count before and after a
    // step.
    qsizetype clipStarts() const
    {
        qsizetype count = 0;
        for (const QString &event : asRunEvents())
            count += event.startsWith(QLatin1String("CLIP START")) ? 1 : 0;
        return count;
    }

    // An absent resume folder gives an empty list, the same as an empty one.
    QStringList resumeFiles() const { return QDir(resumeFolder).entryList(QDir::Files); }

    QString folder;
    QString asRunFolder;
    QString resumeFolder;
    std::shared_ptr<KVRDeviceOutput> output;
    std::unique_ptr<ApplicationDelegate> delegate;
    // Borrowed from the delegate, and not to be used once the delegate is reset.
    DevicePlaybackController *player = nullptr;
    std::shared_ptr<PlaylistDocument> document;

private:
    platform::Alert::Presenter m_previousPresenter;
};


} // namespace vantelo::test::onairwindow
