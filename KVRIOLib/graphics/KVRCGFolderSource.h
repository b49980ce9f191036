#pragma once

#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRWatchFolder.h"
#include "KVRIOLib/Utilities/StringAdditions.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KVRCGFolderSource;

// What a folder source tells its dynamic ticker, on the thread that started
// the source.
class KVRCGFolderSourceDelegate
{
public:
    virtual ~KVRCGFolderSourceDelegate() = default;
    virtual void folderSourceHasNewContentAvailable(KVRCGFolderSource &source) = 0;
};

// A content source whose entries are the text files of one watched folder,
// ordered by name (digit runs by value, extension left out). A file's text is
// read when its entry is handed out, so the ticker shows its current text.
// The cursor is the name of the entry handed out last: files added or
// removed meanwhile do not disturb the order, and a file added before the
// cursor waits for the next cycle.
//
// The folder is outside input shown on air, so only regular files are
// entries (decided without following links: a link, FIFO, socket or device
// never is one), and a file is read without following a link, without
// blocking, at most kMaxFileBytes, and only as valid UTF-8.
//
// Made with std::make_shared (entries refer to their source weakly). The
// watcher is owned; the delegate is not.
//
// Threads: startSource(), stopSource(), setWatchFolderPath() and the
// watcher's reports (listing, change handling) run on the thread that starts
// the source, whose Qt event loop must run; destroy the source there.
// nextSourceItem() runs on the ticker's threads and reads the file under the
// source's lock, which also guards the entries, the cursor and the folder
// path. reset(), the settings and the descriptions may be used on any thread.
class KVRCGFolderSource : public KVRCGSource, public KVRWatchFolderDelegate
{
public:
    // Larger files fail to read like unreadable ones.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    // Read errors of entries.
    static const QString kReadErrorDomain; // "KVRCGFolderSource"

    using URLComparator = std::function<StringAdditions::Ordering(const QUrl &, const QUrl &)>;

    // A source without watcher, delegate and file types.
    KVRCGFolderSource();
    // A source watching the folder (not yet started) and accepting files of
    // the type identifiers; without a list, ["public.plain-text"].
    KVRCGFolderSource(const QString &folderPath, KVRCGFolderSourceDelegate *delegate,
                      const std::optional<QStringList> &fileTypes = std::nullopt);
    ~KVRCGFolderSource() override;

    // Replaces the watcher with one on the path and starts it; nothing when
    // the path is the watcher's.
    void setWatchFolderPath(const QString &path);
    void startSource() override;
    void stopSource() override;
    // Forgets the cursor.
    void reset() override;
    // The entry after the cursor by name with its file's current text, or the
    // first (cycling; nothing in play-once mode). A file that cannot be read
    // leaves the entry's text, moves the cursor and sets the error.
    ItemPtr nextSourceItem(platform::Error *outError = nullptr) override;
    // The folder, or empty without a path.
    QUrl url() const override;

    // Asks the watcher for its URLs, keeps the accepted ones in order.
    void reloadURLs();
    // Replaces every entry by one new entry per URL.
    void setURLs(const QList<QUrl> &urls);
    // The regular, readable files of an accepted type, in the given order.
    QList<QUrl> filteredURLs(const QList<QUrl> &urls) const;
    // Paths without extension in the order a file browser shows.
    static URLComparator sortComparator();

    // KVRWatchFolderDelegate: the single-file reports are not used.
    void watchFolderFileAddedAtURL(KVRWatchFolder &, const QUrl &, bool) override {}
    void watchFolderFileRemovedAtURL(KVRWatchFolder &, const QUrl &, bool) override {}
    void watchFolderFileUpdatedAtURL(KVRWatchFolder &, const QUrl &, bool) override {}
    void watchFolder(KVRWatchFolder &watchFolder, const QList<QUrl> &addedURLs, const QList<QUrl> &updatedURLs,
                     const QList<QUrl> &deletedURLs) override;
    void watchFolderDidReloadCurrentURLs(KVRWatchFolder &watchFolder) override;

    // The "dictionaryRepresentation" of each entry.
    QVariantList sourceItemsStatusDescription() const;
    QString type() const { return QStringLiteral("Folder based"); }

    // The text of the last start failure (the watcher's message); none after
    // a successful start.
    QString errorDescription() const override;
    QString warningDescription() const override { return QString(); }
    void setErrorDescription(const QString &text);

    KVRCGFolderSourceDelegate *delegate() const { return m_delegate.load(); }
    void setDelegate(KVRCGFolderSourceDelegate *delegate) { m_delegate.store(delegate); }
    bool playContentOnlyOnce() const { return m_playContentOnlyOnce.load(); }
    void setPlayContentOnlyOnce(bool once) override;
    std::optional<QStringList> fileTypes() const { return m_fileTypes; }
    QString watchFolderPath() const;

    // "watchFolderTicker" holding "watchFolderPath".
    platform::XmlElement XMLElement() const override;
    // The folder path of such an element; nothing when it has none.
    static std::optional<QString> watchFolderPathFromXMLElement(const platform::XmlElement &element);
    // "watchFolderPath" and "Content".
    std::optional<QVariantMap> dictionaryRepresentation() const override;
    void removeAppliableValuesFromRESTDictionary(QVariantMap &values, QString *outErrorString) override;
    void applyValuesFromRESTDictionary(const QVariantMap &values) override;
    QSet<QString> keysForValuesToObserveForUndo() const override { return undoKeys(); }
    static QSet<QString> undoKeys() { return {QStringLiteral("playContentOnlyOnce")}; }

    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

    // Reads a file of the folder as the entries do: a regular file not
    // reached through a link, at most kMaxFileBytes, strict UTF-8. Any thread.
    static std::optional<QString> readTextFile(const QString &path, platform::Error *outError = nullptr);
    // The MIME name a type identifier stands for; empty for an unknown one.
    static QString mimeNameForTypeIdentifier(const QString &typeIdentifier);

private:
    ItemPtr makeItem(const QUrl &url);
    ItemPtr makeItem(const QUrl &url, const QString &path);
    template <typename MakeRunHandler>
    std::vector<char> acceptedFlags(const QList<QUrl> &urls, MakeRunHandler makeRunHandler) const;

    std::atomic<KVRCGFolderSourceDelegate *> m_delegate{nullptr};
    std::atomic<bool> m_playContentOnlyOnce{false};
    const std::optional<QStringList> m_fileTypes;
    QStringList m_acceptedMimeNames; // of m_fileTypes
    // Under the source's lock:
    ItemPtr m_lastReturnedSourceItem; // the cursor
    QString m_errorDescription;
    QString m_folderPath;
    // Starting thread only; last, so that it stops before the rest goes.
    std::unique_ptr<KVRWatchFolder> m_watchFolder;
};
