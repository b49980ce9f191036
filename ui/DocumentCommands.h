#pragma once

#include "platform/Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace platform {
class Document;
class DocumentController;
} // namespace platform

// What the File menu of every window does, in one place: new playlists and
// graphics projects, the Open panel, the recent documents, Close, Save,
// Save As and Revert to Saved of a document. Every road that opens a file
// (the Open panel, Open Recent, the command line, a second start of the
// program, a file manager) goes through openURL, so that an open document is
// brought forward and an unreadable file is refused with one alert.
//
// Documents are made and held by the shared document controller; without
// one every command does nothing.
//
// The recent documents are kept in the settings under kRecentDocumentsKey
// (paths, newest first, at most ten); files that are gone are left out when
// the list is read and dropped from the settings.
//
// Threads: main thread only, like every menu.
class DocumentCommands : public QObject
{
    Q_OBJECT

public:
    static inline const QString kRecentDocumentsKey = QStringLiteral("RecentDocumentPaths");
    static constexpr int kMaximumRecentDocuments = 10;
    // The Open panel's filter of plain path lists: the files it shows are
    // read as path lists, whatever their extension.
    static inline const QString kPathListFilter = QStringLiteral("Path Lists (*.txt *.m3u)");

    // The one instance (made on first use).
    static DocumentCommands &shared();

    // --- The program's hooks -----------------------------------------------

    // The document the operator works on when the window a command comes
    // from shows none (the log window, an inspector): the program's front
    // document. Without a provider there is none.
    using FrontDocumentProvider = std::function<std::shared_ptr<platform::Document>()>;
    void setFrontDocumentProvider(FrontDocumentProvider provider) { m_frontDocumentProvider = std::move(provider); }
    std::shared_ptr<platform::Document> frontDocument() const;

    // --- New and Open ------------------------------------------------------

    // An untitled document of the type, added to the controller, with its
    // windows shown; null (and an alert) when it cannot be made.
    std::shared_ptr<platform::Document> newDocumentOfType(const QString &type);
    void newPlaylist();
    void newGraphicsProject();

    // The Open panel as a sheet of the window; the chosen files open one by
    // one through openURL.
    void runOpenPanel(QWidget *window);
    // The open document of the file brought forward, or the file read as
    // the type (by its extension when empty), shown and noted among the
    // recent documents. A file that cannot be read opens nothing and shows
    // one alert with the reader's text; the answer is then null.
    std::shared_ptr<platform::Document> openURL(const QUrl &url, const QString &type = {});

    // --- Recent documents --------------------------------------------------

    // Newest first, only files still there.
    QList<QUrl> recentDocumentURLs() const;
    void noteNewRecentDocumentURL(const QUrl &url);
    void clearRecentDocuments();

    // --- One document ------------------------------------------------------

    // Asks whether to save unsaved changes (Save, Don't Save, Cancel), then
    // closes the document with its windows. False when it stays open.
    bool closeDocument(const std::shared_ptr<platform::Document> &document);
    // Save: in place, or for an untitled document (or one read from an older
    // type) to the file the operator names. A failure shows its alert; the
    // document then keeps its unsaved changes. False when nothing was saved.
    bool saveDocument(const std::shared_ptr<platform::Document> &document);
    bool saveDocumentAs(const std::shared_ptr<platform::Document> &document);
    // After the operator's word, the document's file read again.
    bool revertDocumentToSaved(const std::shared_ptr<platform::Document> &document);

    // The save panel: where the document is to be saved as the type (the
    // name ends with the type's extension); none when the operator
    // cancels. A graphics project's panel carries the choice of copying its
    // media into the package.
    std::optional<QUrl> chooseSaveLocation(const platform::Document &document, const QString &type);

    // The window of the document, for sheets; null when it has none.
    static QWidget *windowOfDocument(const platform::Document &document);

signals:
    void recentDocumentsChanged();

private:
    DocumentCommands() = default;
    platform::DocumentController *controller() const;
    void storeRecentPaths(const QStringList &paths);

    FrontDocumentProvider m_frontDocumentProvider;
};
