#pragma once

#include "playlist/ServiceSlot.h"

#include <QString>

// The as-run log of the application: what went on air, and what failed.
//
//     if (AsRunLogService *log = AsRunLogService::shared())
//         log->writeStringToAsRunLog(QStringLiteral("CLIP START\t") + AsRunLogService::asRunLogField(clipName),
//                                    documentName, false, false);
//
// The log is tab- and CR LF-separated: a TAB the caller puts in the text
// separates fields on purpose (an action, then a clip name), so a name from a
// file or from the operator must not bring TABs or line ends of its own.
class AsRunLogService : public ServiceSlot<AsRunLogService>
{
public:
    virtual ~AsRunLogService() = default;

    // Appends the line to the as-run log under the document's name (none when
    // empty); a problem is marked as one. The show flag is accepted for the
    // callers' sake and has no effect. Any thread; returns at once, without
    // waiting for the disk.
    virtual void writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                                       bool show) = 0;

    // The name (clip, playlist, live source, path) as one field of an as-run
    // text: its TAB, CR and LF become spaces, so that it can neither add
    // fields nor forge lines. Any thread.
    static QString asRunLogField(QString name)
    {
        for (const QChar separator : {QLatin1Char('\t'), QLatin1Char('\r'), QLatin1Char('\n')}) {
            if (name.contains(separator))
                name.replace(separator, QLatin1Char(' '));
        }
        return name;
    }
};
