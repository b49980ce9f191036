#pragma once

// The process's memory as the long on-air runs sample it: resident and
// shared (memfd and other shared mappings) memory from /proc/self/status,
// and the pictures it holds (the pixel buffers mapped, from
// /proc/self/maps). How many frames a read-ahead holds depends on how fast
// the machine decodes; what the process keeps beside its pictures does not.
// Picture memory kept as spare for the next pictures (SharedMemorySegment)
// is mapped too, and counted apart.

#include "KVRIOLib/decoding/KVRDecodedFramePool.h"
#include "platform/SharedMemorySegment.h"

#include <QFile>
#include <QList>

#include <malloc.h>

namespace onair {

struct ProcessMemory
{
    double resident = 0;
    double shared = 0;
    int pictures = 0;        // pixel buffers mapped
    double pictureBytes = 0; // their size
    double heapInUse = 0;    // the C library's heaps: handed out and not freed, and the
                             // decoded pictures mapped apart from them
    double spareBytes = 0;   // picture memory kept for the next pictures (among the mapped)
    double residentBesidePictures() const { return resident - pictureBytes; }
    double sharedBesidePictures() const { return shared - pictureBytes; }
    double sharedBesideSpares() const { return shared - spareBytes; }
};

// False when /proc cannot be read.
inline bool readProcessMemory(ProcessMemory *sample)
{
    *sample = ProcessMemory();
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool resident = false;
    bool shared = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields.first() == "VmRSS:") {
            sample->resident = fields.at(1).toDouble() * 1024.0;
            resident = true;
        } else if (fields.first() == "RssShmem:") {
            sample->shared = fields.at(1).toDouble() * 1024.0;
            shared = true;
        }
    }
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (!line.contains("vantelo-pixelbuffer"))
            continue;
        const QByteArray range = line.left(line.indexOf(' '));
        const qsizetype dash = range.indexOf('-');
        sample->pictureBytes +=
            double(range.mid(dash + 1).toULongLong(nullptr, 16) - range.left(dash).toULongLong(nullptr, 16));
        ++sample->pictures;
    }
    sample->spareBytes = double(platform::SharedMemorySegment::spareBytes());
    const struct mallinfo2 heap = mallinfo2();
    sample->heapInUse = double(heap.uordblks) + double(heap.hblkhd) + double(KVRDecodedFramePool::mappedBytes());
    return resident && shared;
}

} // namespace onair
