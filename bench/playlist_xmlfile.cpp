// XML playlist file: what reading and writing a large playlist costs.
//
// A playlist of 5,000 clips is written and read back through the document
// (settings, item forms, identity checks, no validation player), and the same
// file is parsed and serialised by libxml2 alone with no model, as a lint run
// would. Round after round, each in turn, so that both see the same machine
// load; printed: the best round's milliseconds of each and the ratio
// document / bare parser (goal: at most 3 for both), then the same for the
// processor time each took (steadier on a loaded machine).
//
// The document reports each item it cannot validate for want of a player;
// those log lines are switched off here, as they are no part of the file.
//
//   build/bench/bench_playlist_xmlfile [items] [rounds]
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <time.h>

namespace {

// Merges the small blocks freed so far. By default the C library puts small
// freed blocks aside and merges them later, in whichever step next asks for
// or gives back a large block: a step would pay for the tree the step before
// it freed (ours for libxml2's and the other way round). Asking for a large
// block and giving it back does that merging before the clock starts; each
// step's own allocations and frees run as the program's would.
void mergeFreedBlocks()
{
    void *volatile block = std::malloc(std::size_t(1) << 16);
    std::free(block);
}

// The processor time of the whole process, in milliseconds.
double processorMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The best round of a step: its elapsed time, and the processor time it
// took, which the other work of a shared machine hardly changes.
struct Best {
    double ms = std::numeric_limits<double>::max();
    double cpuMs = std::numeric_limits<double>::max();
    QElapsedTimer timer;
    double cpuStart = 0;
    void start()
    {
        mergeFreedBlocks();
        cpuStart = processorMs();
        timer.start();
    }
    void stop()
    {
        ms = std::min(ms, timer.nsecsElapsed() / 1e6);
        cpuMs = std::min(cpuMs, processorMs() - cpuStart);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantelo.playlist.validation=false"));
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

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

    Best write, bareWrite, read, bareRead;
    QByteArray data;
    for (int round = 0; round < rounds; ++round) {
        write.start();
        const auto written = source->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
        write.stop();
        if (!written) {
            std::fprintf(stderr, "writing failed\n");
            return 1;
        }
        data = written.value();

        xmlDocPtr bare = xmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        bareWrite.start();
        xmlChar *out = nullptr;
        int outSize = 0;
        xmlDocDumpFormatMemoryEnc(bare, &out, &outSize, "UTF-8", 1);
        bareWrite.stop();
        xmlFree(out);
        xmlFreeDoc(bare);

        read.start();
        auto target = std::make_shared<PlaylistDocument>();
        const platform::Error error = target->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType);
        read.stop();
        if (error || target->playlistItemsCount() != count) {
            std::fprintf(stderr, "reading failed\n");
            return 1;
        }
        target.reset();

        bareRead.start();
        bare = xmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        bareRead.stop();
        xmlFreeDoc(bare);
    }

    std::printf("items %d, file %lld bytes, best of %d rounds\n", count, static_cast<long long>(data.size()), rounds);
    std::printf("write: document %.1f ms, libxml2 alone %.1f ms, ratio %.2f\n", write.ms, bareWrite.ms,
                write.ms / bareWrite.ms);
    std::printf("read:  document %.1f ms, libxml2 alone %.1f ms, ratio %.2f\n", read.ms, bareRead.ms,
                read.ms / bareRead.ms);
    std::printf("processor time: write %.1f / %.1f ms, ratio %.2f; read %.1f / %.1f ms, ratio %.2f\n", write.cpuMs,
                bareWrite.cpuMs, write.cpuMs / bareWrite.cpuMs, read.cpuMs, bareRead.cpuMs,
                read.cpuMs / bareRead.cpuMs);
    return 0;
}
