#pragma once

#include <QString>

#include <cstdint>

// One raw event of a watched folder's event stream: the path it names, its
// flag bits and its identifier (growing across every stream of the process).
//
// The flag bits, whatever the kernel interface underneath:
//   0x1 ScanSubDirs      0x800 ItemRenamed
//   0x2 UserDropped      0x1000 ItemModified
//   0x4 KernelDropped    0x2000 ItemFinderInfoMod
//   0x8 IdsWrapped       0x4000 ItemChangeOwner
//   0x10 HistoryDone     0x8000 ItemXattrMod
//   0x20 RootChanged     0x10000 ItemIsFile
//   0x40 Mount           0x20000 ItemIsDir
//   0x80 Unmount         0x40000 ItemIsSymlink
//   0x100 ItemCreated    0x80000 OwnEvent
//   0x200 ItemRemoved
//   0x400 ItemInodeMetaMod
//
// A value; any thread.
class KVRWatchFolderEvent
{
public:
    enum Flag : uint32_t {
        ScanSubDirs = 0x1,
        UserDropped = 0x2,
        KernelDropped = 0x4,
        IdsWrapped = 0x8,
        HistoryDone = 0x10,
        RootChanged = 0x20,
        Mount = 0x40,
        Unmount = 0x80,
        ItemCreated = 0x100,
        ItemRemoved = 0x200,
        ItemInodeMetaMod = 0x400,
        ItemRenamed = 0x800,
        ItemModified = 0x1000,
        ItemFinderInfoMod = 0x2000,
        ItemChangeOwner = 0x4000,
        ItemXattrMod = 0x8000,
        ItemIsFile = 0x10000,
        ItemIsDir = 0x20000,
        ItemIsSymlink = 0x40000,
        OwnEvent = 0x80000,
    };

    KVRWatchFolderEvent() = default;
    KVRWatchFolderEvent(const QString &path, uint32_t flags, uint64_t id) : m_path(path), m_flags(flags), m_id(id) {}

    const QString &path() const { return m_path; }
    uint32_t flags() const { return m_flags; }
    uint64_t Id() const { return m_id; }

    // The names of this event's flags.
    QString itemsFlagsString() const { return stringFromFSEventStreamEventFlag(m_flags); }

    // For each set bit, in the order of the table above, its name with a
    // blank in front; "" for no bit.
    static QString stringFromFSEventStreamEventFlag(uint32_t flags);

private:
    QString m_path;
    uint32_t m_flags = 0;
    uint64_t m_id = 0;
};
