#pragma once

#include <QString>

namespace platform {
class Defaults;
}

namespace tools {

// The settings of the tools program (its own settings domain) that its
// windows share: the keys, their factory values, and the folder in which
// the open and save panels start.
//
// Threads: any (Defaults is thread-safe).
class ToolsDefaults
{
public:
    ToolsDefaults() = delete;

    static inline const QString kReopenLatestScheduleKey =
        QStringLiteral("By default ask if we need to ask to reopen the latest playlist");
    // The log analyser's look-back, stored as texts by the preferences and
    // read as integers.
    static inline const QString kMonthTimeIntervalKey = QStringLiteral("Month Time Interval");
    static inline const QString kDayTimeIntervalKey = QStringLiteral("Day Time Interval");
    static inline const QString kHourTimeIntervalKey = QStringLiteral("Hour Time Interval");
    static inline const QString kMinutesTimeIntervalKey = QStringLiteral("Minutes Time Interval");
    static inline const QString kSecondesTimeIntervalKey = QStringLiteral("Secondes Time Interval");
    // The folder chosen in the preferences; "Path Prefix" is the older key
    // of the same folder, which nothing in this program writes.
    static inline const QString kPathPrefixKey = QStringLiteral("PathPrefix");
    static inline const QString kOldPathPrefixKey = QStringLiteral("Path Prefix");
    static inline const QString kAsRunLogsFolderPathKey = QStringLiteral("As Run Logs Folder Path");

    // Registers the factory values (a one-month look-back, no reopening
    // without asking, an empty "PathPrefix").
    static void registerDefaults(platform::Defaults &defaults);

    // The folder the tools' open and save panels start in: "PathPrefix"
    // when set (the preferences write it), else "Path Prefix"; empty for
    // the panel's own choice.
    static QString panelStartFolder(const platform::Defaults &defaults);

    // The folder VanteloVideo writes its as-run logs to: its own setting
    // "asRunLogFolderPath" (read from its settings file), else its factory
    // folder "VanteloVideo Logs" in the documents folder. Created by
    // VanteloVideo, not here.
    static QString vanteloVideoAsRunLogsFolder();
    // The folder the log analyser reads: the one chosen ("As Run Logs
    // Folder Path"), else VanteloVideo's.
    static QString asRunLogsFolder(const platform::Defaults &defaults);
};

} // namespace tools
