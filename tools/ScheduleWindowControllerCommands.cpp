#include "tools/ScheduleWindowController.h"

#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/ScheduleFileFormat.h"

#include <QUrl>

namespace tools {

QStringList ScheduleWindowController::addPlaylistPaths(const QStringList &paths, int selectedRow)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QStringList added, refused;
    EntryList entries;
    for (const QString &path : paths) {
        // The schedule file is one line of TAB-separated fields per entry.
        if (!ScheduleFileFormat::canWritePath(path)) {
            refused.append(path);
            continue;
        }
        auto entry = std::make_shared<PlaylistInfo>();
        entry->setURL(PlaylistInfo::urlWithPathWhileResolvingAlias(path));
        entries.append(std::move(entry));
        added.append(path);
    }
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        EntryList &list = m_state->entries;
        qsizetype at = selectedRow < 0 ? list.size() : std::min<qsizetype>(selectedRow + 1, list.size());
        for (const auto &entry : entries)
            list.insert(at++, entry);
    }
    if (!refused.isEmpty()) {
        QStringList shown;
        for (QString path : refused) {
            path.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
            for (const QChar breakChar : {QChar(u'\n'), QChar(u'\r'), QChar(0x0085), QChar(0x2028), QChar(0x2029)})
                path.replace(breakChar, QStringLiteral("\\u%1").arg(breakChar.unicode(), 4, 16, QLatin1Char('0')));
            shown.append(QStringLiteral("\u201C%1\u201D").arg(path));
        }
        platform::Alert(kUnsavablePathsMessage,
                        QStringLiteral("A schedule file cannot hold a path with a tab or a line break: %1.")
                            .arg(shown.join(QStringLiteral(", "))),
                        {QStringLiteral("OK")}, 0)
            .runModal();
    }
    refreshAllPlaylistWithDataBasePurge(false);
    return added;
}

void ScheduleWindowController::rememberScheduleFilePath(const QString &path)
{
    m_savedFilePath = path;
    m_alreadySavedFile = true;
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(kScheduleFilePathKey, path);
    defaults.synchronize();
}

bool ScheduleWindowController::openScheduleAtPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Emptied before reading, but kept aside: a file that cannot be read
    // must not leave an empty list for a later Save to write over it.
    stopRefreshPass();
    EntryList previous;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        previous.swap(m_state->entries);
    }
    if (!readScheduleFile(QUrl::fromLocalFile(path))) {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->entries = previous;
        return false;
    }
    rememberScheduleFilePath(path);
    m_showImportReport = true;
    refreshAllPlaylistWithDataBasePurge(true);
    return true;
}

bool ScheduleWindowController::importScheduleAtPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!readScheduleFile(QUrl::fromLocalFile(path)))
        return false;
    m_showImportReport = true;
    refreshAllPlaylistWithDataBasePurge(true);
    return true;
}

void ScheduleWindowController::saveScheduleAsPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    rememberScheduleFilePath(path);
    saveScheduleToFile(path);
}

bool ScheduleWindowController::saveSchedule()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_alreadySavedFile)
        return false;
    saveScheduleToFile(m_savedFilePath);
    return true;
}

} // namespace tools
