#pragma once

#include "platform/DocumentType.h"
#include "platform/Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform {

class Document;

// The documents of the application: the document types it knows (by name
// and by extension), the open documents, making new untitled documents and
// opening files, the untitled names, the review of unsaved documents when
// the application quits, and autosaving.
//
// One controller is the shared one (the application's; the shell installs
// its own subclass); tests make their own. Documents made by a controller
// but not added to it (the scheduler reads some first) join it with
// addDocument.
//
// Threads: main thread only.
class DocumentController : public QObject
{
    Q_OBJECT

public:
    static inline const QString kErrorDomain = QStringLiteral("DocumentController");
    enum ErrorCode : int {
        ErrorUnknownType = 1, // no registered type for the name or the file
        ErrorCannotMake = 2,  // the type's factory made no document
    };

    explicit DocumentController(QObject *parent = nullptr);
    // Closes nothing: documents still open simply leave the controller.
    ~DocumentController() override;

    // The application's controller; null until one is installed. Not owned.
    static DocumentController *shared();
    static void setShared(DocumentController *controller);

    // --- Types -------------------------------------------------------------

    // Refused: a type without a name or a factory, or a name already known.
    Error registerDocumentType(const DocumentType &type);
    QList<DocumentType> documentTypes() const { return m_types; }
    std::optional<DocumentType> documentTypeNamed(const QString &name) const;
    // The type of new documents: the first writable type registered; empty
    // when there is none.
    QString defaultType() const;
    // The type a file is opened as, by its extension (any case); a folder
    // only as a package type and a file only as another type.
    Result<QString> typeForContentsOfURL(const QUrl &url) const;

    // --- Documents ---------------------------------------------------------

    // The open documents in the order they joined.
    QList<std::shared_ptr<Document>> documents() const { return m_documents; }
    // Adding a document twice keeps one entry.
    void addDocument(const std::shared_ptr<Document> &document);
    void removeDocument(const Document *document);
    // The open document whose file is at the URL (the same file, whatever
    // the spelling of its path); null when none.
    std::shared_ptr<Document> documentForURL(const QUrl &url) const;

    // --- Making and opening ------------------------------------------------

    // A new untitled document of the type with the next untitled name; not
    // yet added.
    Result<std::shared_ptr<Document>> makeUntitledDocumentOfType(const QString &type);
    // A document of the type read from the URL; not yet added. The document
    // knows its file and type while it reads.
    Result<std::shared_ptr<Document>> makeDocumentWithContentsOfURL(const QUrl &url, const QString &type);
    // An untitled document of the default type, added, with its windows
    // (shown when display is set).
    Result<std::shared_ptr<Document>> openUntitledDocumentAndDisplay(bool display);
    // The open document of the file, or the file read as the type its
    // extension names, added, with its windows (shown when display is set).
    Result<std::shared_ptr<Document>> openDocumentWithContentsOfURL(const QUrl &url, bool display);

    // "Untitled" for the first untitled document, then "Untitled 2",
    // "Untitled 3", ...: the lowest not in use by an open document.
    QString nextUntitledName() const;

    // Where an untitled document is to be saved: the application asks the
    // operator (a save panel). Default: nowhere.
    virtual std::optional<QUrl> chooseSaveLocation(const Document &document, const QString &type);

    // --- Quitting ----------------------------------------------------------

    // Asked when the application is to quit: every document with unsaved
    // changes may close (Document::canClose, which asks the operator) or
    // the quit is refused (false). When the quit cannot be cancelled,
    // nothing is asked: documents with a file are autosaved and the others
    // are named in the log. The title is the question's (the application's
    // "Quit").
    virtual bool reviewUnsavedDocuments(const QString &alertTitle, bool cancellable);
    // Whether the application's quit review has begun. The framework runs no
    // review of its own that outlives the call, so it answers false; the
    // application's controller answers its own state.
    virtual bool isQuitting() const { return false; }
    // Closes every document (without asking).
    void closeAllDocuments();

    // --- Autosaving --------------------------------------------------------

    // Seconds between autosaves of the documents that autosave in place; 0
    // (the default) turns the timer off.
    double autosavingDelay() const { return m_autosavingDelay; }
    void setAutosavingDelay(double seconds);
    // Autosaves every document now; a failure is logged, never asked about.
    void autosaveAllDocuments();

private:
    QList<DocumentType> m_types;
    QList<std::shared_ptr<Document>> m_documents;
    double m_autosavingDelay = 0;
    QTimer m_autosaveTimer;
};

} // namespace platform
