/*
 * Turns a set of event flag bits into readable text by walking a fixed table of bits and names.
 */
#include "KVRIOLib/graphics/KVRWatchFolderEvent.h"

#include <array>
#include <utility>

QString KVRWatchFolderEvent::stringFromFSEventStreamEventFlag(uint32_t flags)
{
    // A new flag needs an entry here and a larger array size. A bit without an entry is passed
    // over silently.
    static const std::array<std::pair<uint32_t, const char *>, 20> names{{
        {ScanSubDirs, " ScanSubDirs"},
        {UserDropped, " UserDropped"},
        {KernelDropped, " KernelDropped"},
        {IdsWrapped, " IdsWrapped"},
        {HistoryDone, " HistoryDone"},
        {RootChanged, " RootChanged"},
        {Mount, " Mount"},
        {Unmount, " Unmount"},
        {ItemCreated, " ItemCreated"},
        {ItemRemoved, " ItemRemoved"},
        {ItemInodeMetaMod, " ItemInodeMetaMod"},
        {ItemRenamed, " ItemRenamed"},
        {ItemModified, " ItemModified"},
        {ItemFinderInfoMod, " ItemFinderInfoMod"},
        {ItemChangeOwner, " ItemChangeOwner"},
        {ItemXattrMod, " ItemXattrMod"},
        {ItemIsFile, " ItemIsFile"},
        {ItemIsDir, " ItemIsDir"},
        {ItemIsSymlink, " ItemIsSymlink"},
        {OwnEvent, " OwnEvent"},
    }};
    QString text = QStringLiteral("");
    // The table's order decides the order of the names: 0x20100 gives " ItemCreated ItemIsDir",
    // with the leading blank kept.
    for (const auto &[bit, name] : names) {
        if (flags & bit)
            text += QLatin1String(name);
    }
    return text;
}
