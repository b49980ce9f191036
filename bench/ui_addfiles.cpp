// Adding a folder tree to a playlist: what the add costs over walking the
// tree.
//
// A tree of 200 folders of 10 files each is added to an empty playlist
// through its window (filtering, link resolution, the logo and playlist
// tests, one insertion, the start times, the count and the validation of
// every item) against a bare walk of the same tree with QDirIterator that
// makes one PlaylistItem per file, in the same run; best of three rounds
// each. Goal: a ratio of at most 3.
//
//   build/bench/bench_ui_addfiles [folders] [files per folder]
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaylistWindowController.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int folders = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int files = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    // No player here: the validation says so once per item.
    QLoggingCategory::setFilterRules(QStringLiteral("vantelo.playlist.validation.warning=false"));

    QTemporaryDir tree;
    if (!tree.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    const QString root = QDir(tree.path()).canonicalPath() + QStringLiteral("/tree");
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/folder %1").arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < files; ++i) {
            QFile file(folder + QStringLiteral("/clip %1.mov").arg(i));
            if (!file.open(QIODevice::WriteOnly)) {
                std::printf("cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
        }
    }
    const int expected = folders * files;

    PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });

    const auto walk = [&root] {
        QList<std::shared_ptr<PlaylistItem>> items;
        QDirIterator iterator(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (iterator.hasNext())
            items.append(PlaylistItem::itemWithMediaFilePath(iterator.next()));
        return items.size();
    };
    walk(); // the tree in the file system's caches for both

    qint64 walkNs = std::numeric_limits<qint64>::max();
    qint64 addNs = std::numeric_limits<qint64>::max();
    bool complete = true;
    QElapsedTimer timer;
    for (int round = 0; round < 3; ++round) {
        timer.start();
        complete = walk() == expected && complete;
        walkNs = std::min(walkNs, timer.nsecsElapsed());

        auto document = std::make_shared<PlaylistDocument>();
        document->makeWindowControllers();
        auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        timer.restart();
        window->addFilesAndDirectoriesToPlaylist({QUrl::fromLocalFile(root)}, 0);
        addNs = std::min(addNs, timer.nsecsElapsed());
        complete = document->playlistItemsCount() == expected && complete;
        document->close();
    }

    std::printf("tree: %d folders of %d files (%d items)\n", folders, files, expected);
    std::printf("add to the playlist: %.2f ms\n", double(addNs) / 1e6);
    std::printf("bare walk:           %.2f ms\n", double(walkNs) / 1e6);
    std::printf("ratio:               %.2f (goal: at most 3)\n", double(addNs) / double(std::max<qint64>(1, walkNs)));
    std::printf("check:               %s\n", complete ? "every file added" : "MISMATCH");
    PlaylistDocument::setWindowControllerFactory({});
    return complete ? 0 : 1;
}
