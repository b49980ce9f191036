#pragma once

// The application's real as-run writer for the on-air window tests, and its
// day files read back. The writer is an ApplicationDelegate used only for
// its as-run log (the shell's start-up is not run): it is installed as the
// as-run service while the test's other services stay the doubles.

#include "app/ApplicationDelegate.h"
#include "platform/Defaults.h"
#include "playlist/AsRunLogService.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace vantelo::test {

class AsRunLogFile
{
public:
    // Writes the as-run log into the folder from now on.
    explicit AsRunLogFile(const QString &folder) : m_folder(folder)
    {
        platform::Defaults &defaults = platform::Defaults::standard();
        defaults.setValue(QStringLiteral("asRunLogFolderPath"), folder);
        defaults.setValue(QStringLiteral("GenerateLogs"), true);
        m_previous = AsRunLogService::shared();
        AsRunLogService::setShared(&m_writer);
    }

    ~AsRunLogFile()
    {
        if (AsRunLogService::shared() == &m_writer)
            AsRunLogService::setShared(m_previous);
        m_writer.asRunLogQueue()->sync([] {});
        platform::Defaults &defaults = platform::Defaults::standard();
        defaults.removeObject(QStringLiteral("asRunLogFolderPath"));
        defaults.removeObject(QStringLiteral("GenerateLogs"));
    }

    AsRunLogFile(const AsRunLogFile &) = delete;
    AsRunLogFile &operator=(const AsRunLogFile &) = delete;

    // Every line written so far, each split at its TABs (mark, date, time,
    // weekday, document, then the text's own fields), in the order of the
    // files' days. Waits for the writes queued before the call.
    QList<QStringList> lines() const
    {
        m_writer.asRunLogQueue()->sync([] {});
        QList<QStringList> lines;
        const QDir folder(m_folder);
        for (const QString &name : folder.entryList({QStringLiteral("VanteloVideo Log *.txt")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                lines.append(line.split(QLatin1Char('\t')));
        }
        return lines;
    }

    // The lines whose event (the field after the document) is one of these.
    QList<QStringList> linesOf(const QStringList &events) const
    {
        QList<QStringList> found;
        for (const QStringList &line : lines()) {
            if (line.size() > kEventField && events.contains(line.at(kEventField)))
                found.append(line);
        }
        return found;
    }

    static constexpr qsizetype kDocumentField = 4;
    static constexpr qsizetype kEventField = 5;

private:
    QString m_folder;
    ApplicationDelegate m_writer;
    AsRunLogService *m_previous = nullptr;
};

} // namespace vantelo::test
