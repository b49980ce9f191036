#pragma once

#include "KVRIOLib/graphics/KVRWatchFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace vantelo::test {

// A watch-folder delegate that keeps what it was told, in order.
class RecordingWatchFolderDelegate : public KVRWatchFolderDelegate
{
public:
    struct Batch {
        QList<QUrl> added, updated, deleted;
    };

    void watchFolderFileAddedAtURL(KVRWatchFolder &, const QUrl &url, bool isDirectory) override
    {
        singles.append(QStringLiteral("added %1%2").arg(url.fileName(), isDirectory ? QStringLiteral("/") : QString()));
    }
    void watchFolderFileRemovedAtURL(KVRWatchFolder &, const QUrl &url, bool isDirectory) override
    {
        singles.append(QStringLiteral("removed %1%2").arg(url.fileName(), isDirectory ? QStringLiteral("/") : QString()));
    }
    void watchFolderFileUpdatedAtURL(KVRWatchFolder &, const QUrl &url, bool isDirectory) override
    {
        singles.append(QStringLiteral("updated %1%2").arg(url.fileName(), isDirectory ? QStringLiteral("/") : QString()));
    }
    void watchFolder(KVRWatchFolder &, const QList<QUrl> &added, const QList<QUrl> &updated,
                     const QList<QUrl> &deleted) override
    {
        batches.append(Batch{added, updated, deleted});
    }
    void watchFolderDidReloadCurrentURLs(KVRWatchFolder &) override { ++reloads; }

    // Whether a batch so far added a URL of that file name.
    bool added(const QString &fileName) const
    {
        for (const Batch &batch : batches)
            for (const QUrl &url : batch.added)
                if (url.fileName() == fileName)
                    return true;
        return false;
    }

    QStringList singles;
    QList<Batch> batches;
    int reloads = 0;
};

// Writes a file (replacing it); false when it cannot.
bool writeFile(const QString &path, const QByteArray &bytes);

// Lines written to standard error while it lives (the console of the
// graphics classes), read back with text().
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QString text() const;

private:
    int m_savedError = -1;
    QString m_path;
};

} // namespace vantelo::test
