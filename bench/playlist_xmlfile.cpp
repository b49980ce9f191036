// XML playlist file: what reading and writing a large playlist costs.
//
// A playlist of 5,000 clips is written and read back through the document
// (settings, item forms, identity checks, no validation player), and the same
// file is parsed and serialised by libxml2 alone with no model, as a lint run
// would. Printed: milliseconds of each and the ratio document / bare parser.
//
//   build/bench/bench_playlist_xmlfile [items]
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

    auto source = std::make_shared<PlaylistDocument>();
    PlaylistDocument::ItemList items;
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(QStringLiteral("Clip %1").arg(i));
        item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/missing/clip%1.mov").arg(i)));
        item->setDurationInSeconds(10 + i % 7);
        item->setFramesPerSecond(25);
        items.append(item);
    }
    source->addClips(items);

    QElapsedTimer timer;
    timer.start();
    const auto written = source->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
    const double writeMs = timer.nsecsElapsed() / 1e6;
    if (!written) {
        std::fprintf(stderr, "writing failed\n");
        return 1;
    }
    const QByteArray data = written.value();

    timer.restart();
    auto target = std::make_shared<PlaylistDocument>();
    const platform::Error error = target->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType);
    const double readMs = timer.nsecsElapsed() / 1e6;
    if (error || target->playlistItemsCount() != count) {
        std::fprintf(stderr, "reading failed\n");
        return 1;
    }

    timer.restart();
    xmlDocPtr bare = xmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    const double bareReadMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    xmlChar *out = nullptr;
    int outSize = 0;
    xmlDocDumpFormatMemoryEnc(bare, &out, &outSize, "UTF-8", 1);
    const double bareWriteMs = timer.nsecsElapsed() / 1e6;
    xmlFree(out);
    xmlFreeDoc(bare);

    std::printf("items %d, file %lld bytes\n", count, static_cast<long long>(data.size()));
    std::printf("write: document %.1f ms, libxml2 alone %.1f ms, ratio %.2f\n", writeMs, bareWriteMs,
                writeMs / bareWriteMs);
    std::printf("read:  document %.1f ms, libxml2 alone %.1f ms, ratio %.2f\n", readMs, bareReadMs,
                readMs / bareReadMs);
    return 0;
}
