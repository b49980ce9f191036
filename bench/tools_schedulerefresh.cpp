// The schedule editor's refresh with purge, against bare duration reads.
//
// A temporary folder gets 1,000 playlist files of 200 items each (written
// by the XML playlist writer); a schedule of 1,000 entries names them. The
// refresh with purge (the database emptied before each entry, so every file
// is read) is timed from its start to its end on the main thread. The
// reference is 1,000 bare PlaylistDocument::durationOfPlaylistAtPath calls on
// the same files in the same run. While the refresh runs, the main thread
// waits in its event loop and takes the list's lock every millisecond, as
// the table does when it draws, and the longest wait for it is kept. Each figure is the best of three rounds
// (the wait: the longest of all rounds).
//
// Goals: the refresh takes at most 1.2 times the bare reads; no wait for the
// lock over 50 ms.
//
//   build/bench/bench_tools_schedulerefresh [entries] [items]
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tools/ScheduleWindowController.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantelo.*=false"));
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int itemCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    constexpr int kRounds = 3;

    QTemporaryDir folder;
    auto document = std::make_shared<PlaylistDocument>();
    PlaylistDocument::ItemList items;
    for (int i = 0; i < itemCount; ++i) {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(QStringLiteral("Clip %1").arg(i));
        item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/missing/clip%1.mov").arg(i)));
        item->setDurationInSeconds(10 + i % 7);
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        items.append(item);
    }
    document->addClips(items);
    const auto data = document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
    if (!data) {
        std::fprintf(stderr, "writing the playlist failed\n");
        return 1;
    }
    QStringList paths;
    for (int i = 0; i < entries; ++i) {
        const QString path = folder.filePath(QStringLiteral("Playlist %1.xpls").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data.value()) != data.value().size()) {
            std::fprintf(stderr, "writing %s failed\n", qPrintable(path));
            return 1;
        }
        paths.append(path);
    }

    double bestBare = std::numeric_limits<double>::max();
    double bestRefresh = std::numeric_limits<double>::max();
    qint64 longestWaitNs = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        double sum = 0;
        for (const QString &path : paths) {
            bool looping = false;
            int32_t missing = 0;
            sum += PlaylistDocument::durationOfPlaylistAtPath(path, &looping, &missing);
        }
        bestBare = std::min(bestBare, timer.nsecsElapsed() / 1e9);
        if (sum <= 0)
            std::fprintf(stderr, "no duration read\n");

        tools::ScheduleWindowController editor;
        {
            std::lock_guard lock(editor.playlistInfoArrayLock());
            for (const QString &path : paths) {
                auto entry = std::make_shared<tools::PlaylistInfo>();
                entry->setURL(QUrl::fromLocalFile(path));
                editor.playlistInfoArray().append(entry);
            }
        }
        bool finished = false;
        QObject::connect(&editor, &tools::ScheduleWindowController::refreshDidFinish, [&] { finished = true; });
        // The main thread waits in its event loop as the window's does; a
        // 1 ms timer takes the list's lock as the table does when it draws
        // (far more often than a table draws) and keeps the longest wait.
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            QElapsedTimer wait;
            wait.start();
            std::lock_guard lock(editor.playlistInfoArrayLock());
            longestWaitNs = std::max(longestWaitNs, wait.nsecsElapsed());
        });
        timer.restart();
        probe.start();
        editor.refreshAllPlaylistWithDataBasePurge(true);
        while (!finished)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        probe.stop();
        bestRefresh = std::min(bestRefresh, timer.nsecsElapsed() / 1e9);
    }

    std::printf("entries %d, items per playlist %d\n", entries, itemCount);
    std::printf("bare durationOfPlaylistAtPath x%d: %.3f s\n", entries, bestBare);
    std::printf("refresh with purge:               %.3f s\n", bestRefresh);
    std::printf("ratio refresh / bare: %.2f (goal 1.2 or less)\n", bestRefresh / bestBare);
    std::printf("longest main-thread wait for the list lock: %.3f ms (goal 50 ms or less)\n",
                longestWaitNs / 1e6);
    return 0;
}
