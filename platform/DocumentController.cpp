/*
 * Keeps the known document types and the open documents. Opening goes from a URL to a type name,
 * from the type's factory to a document, through the read and then into the list, so a failure on
 * the way returns its error with the list untouched. Types must be registered before a document
 * can be made or opened. The list shares ownership of its documents while they point back to the
 * controller, and adding, removing and destruction keep both sides in step. The quit review,
 * closing and autosaving walk a copy of the list.
 */
#include "platform/DocumentController.h"

#include "platform/Dispatch.h"
#include "platform/Document.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>

Q_LOGGING_CATEGORY(lcDocumentController, "vantelo.platform.documentcontroller")

namespace platform {

namespace {

std::atomic<DocumentController *> s_shared{nullptr};

Error controllerError(int code, const QString &description)
{
    return Error(DocumentController::kErrorDomain, code, description);
}

// Two spellings of one file, such as a symbolic link and its target, give the same canonical path.
// That path is empty for a file that does not exist, so a missing file falls back to its absolute
// path and can still be matched by text.
QString comparablePath(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

DocumentController::DocumentController(QObject *parent) : QObject(parent)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    connect(&m_autosaveTimer, &QTimer::timeout, this, &DocumentController::autosaveAllDocuments);
}

DocumentController::~DocumentController()
{
    // Documents are shared and may outlive the controller, so their back pointers are cleared
    // before it goes.
    for (const auto &document : std::as_const(m_documents))
        document->setDocumentController(nullptr);
    DocumentController *self = this;
    // Clears the shared pointer only if it still points here; destroying a test's own controller
    // leaves the application's installed.
    s_shared.compare_exchange_strong(self, nullptr);
}

DocumentController *DocumentController::shared()
{
    return s_shared.load(std::memory_order_acquire);
}

void DocumentController::setShared(DocumentController *controller)
{
    s_shared.store(controller, std::memory_order_release);
}

// --- Types --------------------------------------------------------------------

Error DocumentController::registerDocumentType(const DocumentType &type)
{
    if (type.name.isEmpty() || !type.makeDocument)
        return controllerError(ErrorUnknownType, QStringLiteral("A document type needs a name and a way to make its documents."));
    // Lookup stops at the first match, so a second type of the same name could never be found by
    // it.
    if (documentTypeNamed(type.name))
        return controllerError(ErrorUnknownType, QStringLiteral("The document type %1 is already known.").arg(type.name));
    // Registration order is priority: defaultType and typeForContentsOfURL both take the first
    // type that fits.
    m_types.append(type);
    return {};
}

std::optional<DocumentType> DocumentController::documentTypeNamed(const QString &name) const
{
    for (const DocumentType &type : m_types)
        if (type.name == name)
            return type;
    return std::nullopt;
}

QString DocumentController::defaultType() const
{
    for (const DocumentType &type : m_types)
        if (type.isWritable)
            return type.name;
    return {};
}

Result<QString> DocumentController::typeForContentsOfURL(const QUrl &url) const
{
    const QFileInfo info(url.toLocalFile());
    // Only the part after the last dot counts: "notes.tar.gz" gives "gz". A name without a dot
    // gives an empty extension, which matches no type.
    const QString extension = info.suffix();
    // Also false for a path that does not exist, so a missing file is matched against the
    // non-package types and its absence is not noticed here.
    const bool isFolder = info.isDir();
    for (const DocumentType &type : m_types) {
        if (type.isPackage != isFolder)
            continue;
        for (const QString &candidate : type.extensions)
            if (!extension.isEmpty() && candidate.compare(extension, Qt::CaseInsensitive) == 0)
                return type.name;
    }
    return controllerError(ErrorUnknownType,
                           QStringLiteral("The document \u201C%1\u201D couldn\u2019t be opened because this application "
                                          "can\u2019t open files of this kind.")
                               .arg(info.fileName()));
}

// --- Documents ----------------------------------------------------------------

void DocumentController::addDocument(const std::shared_ptr<Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!document || m_documents.contains(document))
        return;
    // A document has one controller at a time. Leaving the other one clears the document's back
    // pointer, so this must come before setDocumentController below, or the new pointer would be
    // lost.
    if (DocumentController *other = document->documentController(); other && other != this)
        other->removeDocument(document.get());
    m_documents.append(document);
    document->setDocumentController(this);
}

void DocumentController::removeDocument(const Document *document)
{
    for (qsizetype i = 0; i < m_documents.size(); ++i) {
        if (m_documents.at(i).get() == document) {
            // Keep the document alive until it has heard that it left.
            const std::shared_ptr<Document> removed = m_documents.takeAt(i);
            removed->setDocumentController(nullptr);
            return;
        }
    }
}

std::shared_ptr<Document> DocumentController::documentForURL(const QUrl &url) const
{
    if (url.isEmpty() || !url.isLocalFile())
        return nullptr;
    const QString path = comparablePath(url);
    for (const auto &document : m_documents)
        if (!document->fileURL().isEmpty() && comparablePath(document->fileURL()) == path)
            return document;
    return nullptr;
}

// --- Making and opening -------------------------------------------------------

QString DocumentController::nextUntitledName() const
{
    // Only documents that have joined and have no file count. Handing out a name does not reserve
    // it: two untitled documents made before either is added get the same one.
    QStringList inUse;
    for (const auto &document : m_documents)
        if (document->fileURL().isEmpty())
            inUse.append(document->untitledName());
    const QString first = QStringLiteral("Untitled");
    if (!inUse.contains(first))
        return first;
    // Ends at the latest one past the number of names in use. With "Untitled" and "Untitled 3"
    // taken, 2 is tried first and is free, so the result is "Untitled 2".
    for (int number = 2;; ++number) {
        const QString name = QStringLiteral("Untitled %1").arg(number);
        if (!inUse.contains(name))
            return name;
    }
}

Result<std::shared_ptr<Document>> DocumentController::makeUntitledDocumentOfType(const QString &typeName)
{
    const std::optional<DocumentType> type = documentTypeNamed(typeName);
    if (!type)
        return controllerError(ErrorUnknownType, QStringLiteral("No document of the type %1 can be made.").arg(typeName));
    std::shared_ptr<Document> document = type->makeDocument();
    if (!document)
        return controllerError(ErrorCannotMake, QStringLiteral("No document of the type %1 could be made.").arg(typeName));
    document->setFileType(typeName);
    document->setUntitledName(nextUntitledName());
    return document;
}

Result<std::shared_ptr<Document>> DocumentController::makeDocumentWithContentsOfURL(const QUrl &url,
                                                                                    const QString &typeName)
{
    const std::optional<DocumentType> type = documentTypeNamed(typeName);
    if (!type)
        return controllerError(ErrorUnknownType, QStringLiteral("No document of the type %1 can be opened.").arg(typeName));
    std::shared_ptr<Document> document = type->makeDocument();
    if (!document)
        return controllerError(ErrorCannotMake, QStringLiteral("No document of the type %1 could be made.").arg(typeName));
    // An Error that tests true is a failure; the document is then let go without having joined the
    // list.
    if (Error error = document->readContents(url, typeName, true)) {
        qCWarning(lcDocumentController).noquote() << "couldn\u2019t open" << url.toLocalFile() << error.toString();
        return error;
    }
    // A read that made the document untitled (an older format) gives it an
    // untitled name of its own for when it shows no name of its own.
    if (document->fileURL().isEmpty())
        document->setUntitledName(nextUntitledName());
    return document;
}

Result<std::shared_ptr<Document>> DocumentController::openUntitledDocumentAndDisplay(bool display)
{
    // Empty when no type is writable. No type can be registered without a name, so the next call
    // then fails with ErrorUnknownType.
    const QString type = defaultType();
    auto document = makeUntitledDocumentOfType(type);
    if (!document)
        return document;
    // Joining comes first so that the document already has its controller while it makes its
    // windows.
    addDocument(*document);
    (*document)->makeWindowControllers();
    if (display)
        (*document)->showWindows();
    return document;
}

Result<std::shared_ptr<Document>> DocumentController::openDocumentWithContentsOfURL(const QUrl &url, bool display)
{
    // A file that is already open is neither read again nor given a second document.
    if (std::shared_ptr<Document> open = documentForURL(url)) {
        if (display)
            open->showWindows();
        return open;
    }
    const Result<QString> type = typeForContentsOfURL(url);
    if (!type)
        return type.error();
    auto document = makeDocumentWithContentsOfURL(url, *type);
    if (!document)
        return document;
    addDocument(*document);
    (*document)->makeWindowControllers();
    if (display)
        (*document)->showWindows();
    return document;
}

std::optional<QUrl> DocumentController::chooseSaveLocation(const Document &document, const QString &)
{
    qCWarning(lcDocumentController).noquote() << "nobody to ask where to save" << document.displayName();
    return std::nullopt;
}

// --- Quitting -----------------------------------------------------------------

bool DocumentController::reviewUnsavedDocuments(const QString &alertTitle, bool cancellable)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The copy holds its own references, so a document leaving the list while it is asked neither
    // disturbs the loop nor is destroyed during it.
    const auto documents = m_documents;
    for (const auto &document : documents) {
        if (!cancellable) {
            if (!document->isDocumentEdited())
                continue;
            // The quit goes on whatever is answered: keep what can be kept.
            if (document->fileURL().isEmpty() || !document->autosavesInPlace()) {
                // An untitled document has no file to write to, and one that does not autosave in
                // place is not written unasked; both are given up with a log entry.
                qCWarning(lcDocumentController).noquote() << alertTitle << "- unsaved changes of"
                                                          << document->displayName() << "are lost";
                continue;
            }
            // A failure is logged and the loop goes on, so the remaining documents still get their
            // save.
            if (Error error = document->autosave())
                qCWarning(lcDocumentController).noquote() << alertTitle << "- couldn\u2019t save"
                                                          << document->displayName() << error.toString();
            continue;
        }
        // The first refusal ends the review; the documents after it are not asked.
        if (!document->canClose())
            return false;
    }
    return true;
}

void DocumentController::closeAllDocuments()
{
    const auto documents = m_documents;
    for (const auto &document : documents)
        document->close();
}

// --- Autosaving ---------------------------------------------------------------

void DocumentController::setAutosavingDelay(double seconds)
{
    // Zero, negative and NaN delays all fail the comparison and are stored as 0, which stops the
    // timer.
    m_autosavingDelay = seconds > 0 ? seconds : 0;
    // The timer takes milliseconds, so 2.5 seconds becomes 2500. Starting it while it runs begins
    // a new interval.
    if (m_autosavingDelay > 0)
        m_autosaveTimer.start(int(m_autosavingDelay * 1000));
    else
        m_autosaveTimer.stop();
}

// Runs from the timer or by a direct call. Nothing is filtered here: edited or not, titled or not,
// each document gets the call, and one failure does not stop the rest.
void DocumentController::autosaveAllDocuments()
{
    const auto documents = m_documents;
    for (const auto &document : documents)
        if (Error error = document->autosave())
            qCWarning(lcDocumentController).noquote() << "couldn\u2019t autosave" << document->displayName()
                                                      << error.toString();
}

} // namespace platform
