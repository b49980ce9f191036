// Pasting clips: what reading them back from the clipboard's data costs.
//
// Pasting 2,000 items (decoding the clip list, checking every field, new
// identities, one insertion with its reload) against 2,000 plain insertClips
// of copies of the same items, one item each with its reload, in the same
// run. Goal: a ratio of at most 2.
//
//   build/bench/bench_ui_playlistpaste [items]
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaylistWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>

#include <cstdio>

namespace {

std::shared_ptr<PlaylistDocument> openDocument()
{
    auto document = std::make_shared<PlaylistDocument>();
    document->makeWindowControllers();
    return document;
}

PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
{
    return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });

    // The source: clips with a name, a file path, in and out points and an
    // action, like an edited playlist.
    const auto source = openDocument();
    PlaylistDocument::ItemList items;
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(QStringLiteral("Clip %1").arg(i));
        item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/clips/clip-%1.mov").arg(i)));
        item->setMediaFileDurationInSeconds(30);
        item->setHasInPoint(true);
        item->setInPointInSeconds(1);
        item->setDurationInSeconds(29);
        item->setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
        item->setActions({{{PlaylistItem::kActionNameKey, QStringLiteral("Lights")},
                           {PlaylistItem::kActionTimeKey, 3.0f},
                           {PlaylistItem::kActionParameterKey, QStringLiteral("on")}}});
        items.append(item);
    }
    source->addClips(items);
    QMimeData data;
    if (!windowOf(source)->copyRowsToPasteboard(platform::IndexSet::range(0, count), &data)) {
        std::printf("copy failed\n");
        return 1;
    }

    // The reading alone: decoding and checking the clip list.
    QElapsedTimer timer;
    timer.start();
    const auto decoded = PlaylistItem::itemsWithArchivedData(data.data(PlaylistWindowController::kPlaylistItemsDragInfoType));
    const qint64 decodeNs = timer.nsecsElapsed();

    const auto pasted = openDocument();
    timer.restart();
    const bool ok = windowOf(pasted)->pasteRowsFromPasteboard(&data);
    const qint64 pasteNs = timer.nsecsElapsed();

    const auto inserted = openDocument();
    PlaylistDocument::ItemList copies;
    for (const auto &item : std::as_const(items))
        copies.append(item->copy());
    timer.restart();
    for (int i = 0; i < count; ++i)
        inserted->insertClips({copies.at(i)}, platform::IndexSet(i), platform::IndexSet(i), true);
    const qint64 insertNs = timer.nsecsElapsed();

    std::printf("items: %d (%lld bytes on the clipboard)\n", count, static_cast<long long>(data.data(PlaylistWindowController::kPlaylistItemsDragInfoType).size()));
    std::printf("paste:           %.2f ms\n", double(pasteNs) / 1e6);
    std::printf("  of which read: %.2f ms\n", double(decodeNs) / 1e6);
    std::printf("%d insertClips: %.2f ms\n", count, double(insertNs) / 1e6);
    std::printf("ratio:           %.2f (goal: at most 2)\n", double(pasteNs) / double(std::max<qint64>(1, insertNs)));
    const bool same = ok && decoded && decoded->size() == count && pasted->playlistItemsCount() == count && inserted->playlistItemsCount() == count;
    std::printf("check:           %s\n", same ? "both lists complete" : "MISMATCH");

    for (const auto &document : {source, pasted, inserted})
        document->close();
    PlaylistDocument::setWindowControllerFactory({});
    return same ? 0 : 1;
}
