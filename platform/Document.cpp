/*
 * Keeps a document's contents, its file on disk and its count of unsaved edits in step. A read
 * goes from readFromURL through a file wrapper to the bytes, and a write comes back the same way
 * through dataOfType, so a subclass can step in at the level it needs. Opening and reverting meet
 * in readContents, and the save commands meet in saveToURL; both record the file's modification
 * date, which later tells a foreign change from the document's own write. The undo manager's
 * signals drive the change count, which decides whether closing asks and whether a changed file is
 * read again. The file is watched while the document is open and has both a controller and a local
 * file.
 */
#include "platform/Document.h"

#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "platform/DocumentController.h"
#include "platform/DocumentFileWatcher.h"
#include "platform/FileWrapper.h"
#include "platform/UndoManager.h"
#include "platform/WindowController.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDocument, "vantelo.platform.document")

namespace platform {

namespace {

// The keys valueForKey answers for itself; the change notifications below use the same constants,
// so observers and lookups agree on the text.
const QString kFileURLKey = QStringLiteral("fileURL");
const QString kFileTypeKey = QStringLiteral("fileType");
const QString kDisplayNameKey = QStringLiteral("displayName");
const QString kIsDocumentEditedKey = QStringLiteral("isDocumentEdited");

// Two spellings of one existing file, such as a symbolic link and its target, match by canonical
// path. The canonical path is empty for a file that does not exist, so the absolute paths are
// compared then. An empty URL matches nothing, not even another empty one.
bool sameFile(const QUrl &a, const QUrl &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo infoA(a.toLocalFile());
    const QFileInfo infoB(b.toLocalFile());
    const QString canonicalA = infoA.canonicalFilePath();
    if (!canonicalA.isEmpty() && canonicalA == infoB.canonicalFilePath())
        return true;
    return infoA.absoluteFilePath() == infoB.absoluteFilePath();
}

Error documentError(int code, const QString &description)
{
    return Error(Document::kErrorDomain, code, description);
}

} // namespace

Document::Document() : m_undoManager(std::make_unique<UndoManager>())
{
    // Documents belong to the main thread from construction on.
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The undo manager is owned by the document, so the connections end
    // with it.
    UndoManager *manager = m_undoManager.get();
    // Each lambda calls the virtual updateChangeCount when its signal fires, so a subclass's
    // override sees undo steps as well as direct calls.
    QObject::connect(manager, &UndoManager::didCloseUndoGroup, manager, [this] { updateChangeCount(ChangeType::Done); });
    QObject::connect(manager, &UndoManager::didUndo, manager, [this] { updateChangeCount(ChangeType::Undone); });
    QObject::connect(manager, &UndoManager::didRedo, manager, [this] { updateChangeCount(ChangeType::Redone); });
}

Document::~Document()
{
    // A controller holds its documents, so none holds this one any more.
    unwatchFile();
    // Windows still attached here belong to a document that was not closed, since close() empties
    // the list. They may outlive the document, so their reference to it is cleared.
    for (const auto &windowController : std::as_const(m_windowControllers))
        windowController->setDocument({});
    // The undo closures may hold the document's own objects: drop them
    // before the members they refer to go.
    m_undoManager->removeAllActions();
}

QVariant Document::valueForKey(const QString &key) const
{
    if (key == kFileURLKey)
        return m_fileURL;
    if (key == kFileTypeKey)
        return m_fileType;
    if (key == kDisplayNameKey)
        return displayName();
    if (key == kIsDocumentEditedKey)
        return isDocumentEdited();
    // Keys not known here are left to the base class.
    return Observable::valueForKey(key);
}

// --- Identity ---------------------------------------------------------------

void Document::setFileURL(const QUrl &url)
{
    if (url == m_fileURL)
        return;
    // The shown name is derived from the URL when no name is set, so a change of URL is announced
    // for both keys.
    ChangeScope displayNameChange(*this, kDisplayNameKey);
    ChangeScope fileURLChange(*this, kFileURLKey);
    // The old watch must end first, because watchFile overwrites the remembered path that
    // unwatchFile needs. The new watch must come after the assignment, because it takes its path
    // from m_fileURL.
    unwatchFile();
    m_fileURL = url;
    watchFile();
}

void Document::setFileType(const QString &type)
{
    if (type == m_fileType)
        return;
    setValueAndNotify(kFileTypeKey, m_fileType, type);
}

QString Document::displayName() const
{
    if (!m_displayName.isEmpty())
        return m_displayName;
    // Just the last extension is cut off: "show.v2.json" is displayed as "show.v2".
    if (!m_fileURL.isEmpty())
        return QFileInfo(m_fileURL.toLocalFile()).completeBaseName();
    return m_untitledName.isEmpty() ? QStringLiteral("Untitled") : m_untitledName;
}

void Document::setDisplayName(const QString &name)
{
    setValueAndNotify(kDisplayNameKey, m_displayName, name);
}

// --- Changes ----------------------------------------------------------------

bool Document::isDocumentEdited() const
{
    // The count alone is not enough: it can return to 0 by a different road than the one that led
    // to the saved state.
    return m_savedStateUnreachable || m_changeCount != 0;
}

// Applies one step to the count and tells observers when the edited state flips. Example: after a
// save the count is 0; one undo makes it -1, and a new edit sets m_savedStateUnreachable and
// brings the count back to 0. The document still counts as edited, until Cleared resets both.
void Document::updateChangeCount(ChangeType type)
{
    const bool wasEdited = isDocumentEdited();
    switch (type) {
    case ChangeType::Done:
        // After undoing past the saved state, a new edit leaves that state
        // behind for good: no count of undos brings the file's state back.
        if (m_changeCount < 0)
            m_savedStateUnreachable = true;
        ++m_changeCount;
        break;
    case ChangeType::Undone:
        --m_changeCount;
        break;
    case ChangeType::Redone:
        ++m_changeCount;
        break;
    case ChangeType::Cleared:
        m_changeCount = 0;
        m_savedStateUnreachable = false;
        break;
    }
    // Observers hear of flips, not of steps: going from 1 to 2 edits sends nothing. As the state
    // has two values, the new one is the opposite of wasEdited.
    if (wasEdited != isDocumentEdited()) {
        willChange(kIsDocumentEditedKey, platform::ChangeKind::Setting, {}, wasEdited);
        didChange(kIsDocumentEditedKey, platform::ChangeKind::Setting, {}, !wasEdited);
    }
}

// --- Reading ----------------------------------------------------------------

Error Document::readFromURL(const QUrl &url, const QString &type)
{
    if (!url.isLocalFile())
        return documentError(ErrorReadFailed, QStringLiteral("Only files on this computer can be opened."));
    auto wrapper = FileWrapper::readFromPath(url.toLocalFile());
    if (!wrapper)
        return wrapper.error();
    return readFromFileWrapper(*wrapper, type);
}

Error Document::readFromFileWrapper(const std::shared_ptr<FileWrapper> &wrapper, const QString &type)
{
    // A missing wrapper is refused together with folders; the message then carries an empty name.
    if (!wrapper || !wrapper->isRegularFile())
        return documentError(ErrorReadUnsupported,
                             QStringLiteral("The document \u201C%1\u201D is a folder and can\u2019t be opened as %2.")
                                 .arg(wrapper ? wrapper->preferredFilename() : QString(), type));
    auto contents = wrapper->regularFileContents();
    if (!contents)
        return contents.error();
    return readFromData(*contents, type);
}

Error Document::readFromData(const QByteArray &, const QString &type)
{
    return documentError(ErrorReadUnsupported, QStringLiteral("Documents of the type %1 can\u2019t be read.").arg(type));
}

// Reads the URL and, on success, records which state of the file the document now holds. A failed
// read returns before the date, the pending mark and the undo history are touched. With
// clearsChanges false, the undo history and the change count survive a successful read.
Error Document::readContents(const QUrl &url, const QString &type, bool clearsChanges)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The date is taken before the contents: a change made while reading
    // then still reads as a change.
    const QDateTime date = modificationDateOfItemAtPath(url.toLocalFile());
    // Location and type are set before the read, so that a subclass's read can replace them and
    // its choice stands.
    setFileURL(url);
    setFileType(type);
    m_readKeptPending = false;
    const Error error = readFromURL(url, type);
    // The mark is valid for one read: it is cleared before, copied here, and cleared again before
    // the error check, so a failed read can't pass it on to the next.
    const bool keptPending = m_readKeptPending;
    m_readKeptPending = false;
    if (error)
        return error;
    // The recorded date is left as it was, so if there is one, isFileChangedOnDisk still sees the
    // difference and a plain save asks first.
    if (keptPending) {
        // The document still holds what it held; the file is newer.
        m_pendingExternalChange = true;
        qCInfo(lcDocument).noquote() << "the document" << displayName() << "keeps a change of its file pending";
        return {};
    }
    // A read may have left the file (an older format becomes untitled).
    if (sameFile(m_fileURL, url))
        m_fileModificationDate = date;
    m_pendingExternalChange = false;
    if (clearsChanges) {
        // The old undo steps describe contents that have just been replaced, so they go before the
        // document is declared equal to its file.
        m_undoManager->removeAllActions();
        updateChangeCount(ChangeType::Cleared);
    }
    return {};
}

// --- Writing ----------------------------------------------------------------

Result<QByteArray> Document::dataOfType(const QString &type) const
{
    return documentError(ErrorWriteUnsupported, QStringLiteral("Documents can\u2019t be saved as %1.").arg(type));
}

Result<std::shared_ptr<FileWrapper>> Document::fileWrapperOfType(const QString &type) const
{
    auto data = dataOfType(type);
    if (!data)
        return data.error();
    return FileWrapper::regularFile(*data);
}

// The default writes the same way for each operation and has no use for the original URL; both are
// there for overrides.
Error Document::writeToURL(const QUrl &url, const QString &type, SaveOperation, const QUrl &)
{
    auto wrapper = fileWrapperOfType(type);
    if (!wrapper)
        return wrapper.error();
    return (*wrapper)->writeToPath(url.toLocalFile());
}

QStringList Document::writableTypes() const
{
    return m_fileType.isEmpty() ? QStringList() : QStringList{m_fileType};
}

// --- Saving -----------------------------------------------------------------

Error Document::save()
{
    return saveToURL(m_fileURL, m_fileType, SaveOperation::Save);
}

Error Document::saveDocument()
{
    if (!m_fileURL.isEmpty())
        return save();
    // Keeps the document's type if it can be written, else takes the first writable one: a type
    // "A" with writable types "B" and "C" is saved as "B". With no writable types the result is
    // empty, and saveToURL refuses the save if a location is chosen.
    const QString type = writableTypes().contains(m_fileType) ? m_fileType : writableTypes().value(0);
    // Without a controller there is nobody to ask for a location, which counts as cancelled.
    const std::optional<QUrl> location = m_controller ? m_controller->chooseSaveLocation(*this, type) : std::nullopt;
    if (!location)
        return documentError(ErrorCancelled,
                             QStringLiteral("The document \u201C%1\u201D wasn\u2019t saved.").arg(displayName()));
    return saveAs(*location, type);
}

Error Document::saveAs(const QUrl &url, const QString &type)
{
    return saveToURL(url, type.isEmpty() ? m_fileType : type, SaveOperation::SaveAs);
}

Error Document::saveTo(const QUrl &url, const QString &type)
{
    return saveToURL(url, type.isEmpty() ? m_fileType : type, SaveOperation::SaveTo);
}

Error Document::autosave()
{
    // Having nothing to save is a success, not an error, so autosave can be called at any time.
    if (!autosavesInPlace() || m_fileURL.isEmpty() || !isDocumentEdited() || m_closed)
        return {};
    return saveToURL(m_fileURL, m_fileType, SaveOperation::Autosave);
}

// Checks first, then writes, then does the bookkeeping. Nothing about the document changes until
// the write has succeeded, so after an error it keeps its file, its name and its unsaved changes.
Error Document::saveToURL(const QUrl &url, const QString &type, SaveOperation operation)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_closed)
        return documentError(ErrorClosed, QStringLiteral("The document \u201C%1\u201D is closed.").arg(displayName()));
    if (url.isEmpty())
        return documentError(ErrorNoLocation,
                             QStringLiteral("The document \u201C%1\u201D has not been saved yet: choose where to save it.")
                                 .arg(displayName()));
    if (!url.isLocalFile())
        return documentError(ErrorWriteFailed, QStringLiteral("Documents can only be saved on this computer."));
    if (type.isEmpty() || !writableTypes().contains(type))
        return documentError(ErrorWriteUnsupported, QStringLiteral("The document \u201C%1\u201D can\u2019t be saved as %2.")
                                                        .arg(displayName(), type.isEmpty() ? QStringLiteral("this type") : type));

    // The two operations that replace the document's own file. They are checked against the
    // recorded date before the write.
    const bool inPlace = operation == SaveOperation::Save || operation == SaveOperation::Autosave;
    if (inPlace && sameFile(url, m_fileURL) && isFileChangedOnDisk()) {
        // Someone else's newer file is never replaced without the operator's word.
        const Error changed = documentError(
            ErrorFileChangedOnDisk,
            QStringLiteral("The file of the document \u201C%1\u201D has been changed by another application.").arg(displayName()));
        // An autosave must not interrupt with a question, so it hands back the error.
        if (operation == SaveOperation::Autosave)
            return changed;
        const Alert question(QStringLiteral("The file of the document \u201C%1\u201D has been changed by another "
                                            "application since it was opened or saved.")
                                 .arg(displayName()),
                             QStringLiteral("Saving now replaces the other application\u2019s changes."),
                             {QStringLiteral("Cancel"), QStringLiteral("Save Anyway")}, 0);
        // Button 1 is "Save Anyway"; with any other answer the file stays untouched and the caller
        // gets ErrorFileChangedOnDisk.
        if (question.runModal() != 1)
            return changed;
    }

    const QUrl original = m_fileURL;
    if (Error error = writeToURL(url, type, operation, original))
        return error;
    // The steps below make the written file the document's own. A copy stops here, so the URL, the
    // type, the date and the change count stay.
    if (operation == SaveOperation::SaveTo)
        return {};

    // A name that was set belonged to the old file. Dropping it lets the name follow the new one:
    // a document named "Evening" and saved as "Night.json" is then called "Night". A save as onto
    // the document's own file keeps both the name and the URL.
    if (operation == SaveOperation::SaveAs && !sameFile(url, m_fileURL)) {
        if (!m_displayName.isEmpty())
            setDisplayName({});
        setFileURL(url);
    } else if (m_fileURL.isEmpty()) {
        setFileURL(url);
    }
    setFileType(type);
    // Taken after the write; the earlier date would make the document's own save look like someone
    // else's change.
    m_fileModificationDate = modificationDateOfItemAtPath(url.toLocalFile());
    m_pendingExternalChange = false;
    // The undo history is kept across a save. Undoing one step afterwards takes the count from 0
    // to -1, which rightly reads as edited.
    updateChangeCount(ChangeType::Cleared);
    return {};
}

// --- Reverting --------------------------------------------------------------

Error Document::revertToSaved()
{
    if (m_fileURL.isEmpty())
        return documentError(ErrorNoLocation,
                             QStringLiteral("The document \u201C%1\u201D has no file to go back to.").arg(displayName()));
    return revertToContentsOfURL(m_fileURL, m_fileType);
}

Error Document::revertToContentsOfURL(const QUrl &url, const QString &type)
{
    // Passing true drops the undo history and the unsaved changes once the read has succeeded.
    return readContents(url, type, true);
}

// --- Menu commands ----------------------------------------------------------

bool Document::validateUserInterfaceItem(const QString &action) const
{
    if (action == kSaveDocumentAction)
        return !m_closed;
    if (action == kSaveDocumentAsAction || action == kSaveDocumentToAction)
        return !m_closed && !writableTypes().isEmpty();
    if (action == kRevertDocumentToSavedAction)
        return !m_closed && !m_fileURL.isEmpty() && isDocumentEdited();
    if (action == kPerformCloseAction || action == kCloseDocumentAction)
        return true;
    // A command the framework does not carry out (printing, page layout)
    // is not offered.
    return false;
}

// --- The file on disk -------------------------------------------------------

QDateTime Document::modificationDateOfItemAtPath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    QDateTime newest = info.lastModified();
    // Rewriting a file inside a package need not touch the folder's own date, so the whole tree is
    // searched, hidden entries included. With the folder at 10:00 and a file inside at 10:05, the
    // result is 10:05.
    if (info.isDir()) {
        QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            entries.next();
            const QDateTime date = entries.fileInfo().lastModified();
            if (date > newest)
                newest = date;
        }
    }
    return newest;
}

bool Document::isFileChangedOnDisk() const
{
    if (m_fileURL.isEmpty() || !m_fileModificationDate.isValid())
        return false;
    const QDateTime current = modificationDateOfItemAtPath(m_fileURL.toLocalFile());
    // Any difference counts, not just a newer date: a restored backup dated 09:00 against a
    // recorded 10:05 is a change too. A missing file gives an invalid date and so counts as
    // unchanged.
    return current.isValid() && current != m_fileModificationDate;
}

Error Document::readPendingExternalChange()
{
    // Success here does not mean the change was taken in: with unsaved edits it stays pending, and
    // hasPendingExternalChange still tells so.
    if (!m_pendingExternalChange || isDocumentEdited() || m_fileURL.isEmpty())
        return {};
    return revertToContentsOfURL(m_fileURL, m_fileType);
}

void Document::presentedItemDidChange()
{
    if (m_closed)
        return;
    if (isDocumentEdited()) {
        // The operator's changes stay; a save will ask before replacing the file.
        m_pendingExternalChange = true;
        qCInfo(lcDocument).noquote() << "the file of" << displayName() << "changed on disk while it has unsaved changes";
        return;
    }
    // After a failed read the change is marked pending, so readPendingExternalChange can try again
    // later.
    if (Error error = revertToContentsOfURL(m_fileURL, m_fileType)) {
        m_pendingExternalChange = true;
        qCWarning(lcDocument).noquote() << "the changed file of" << displayName() << "couldn\u2019t be read:"
                                        << error.toString();
    }
}

// --- Windows ----------------------------------------------------------------

void Document::makeWindowControllers() {}

void Document::addWindowController(const std::shared_ptr<WindowController> &windowController)
{
    // Null and already attached controllers are ignored, so each is in the list at most once.
    if (!windowController || m_windowControllers.contains(windowController))
        return;
    m_windowControllers.append(windowController);
    // The document owns its window controllers, so they get a weak reference back; an owning one
    // would keep both alive forever. The document must already be held by a shared pointer for the
    // reference to point anywhere.
    windowController->setDocument(weak_from_this());
}

void Document::removeWindowController(const WindowController *windowController)
{
    for (qsizetype i = 0; i < m_windowControllers.size(); ++i) {
        if (m_windowControllers.at(i).get() == windowController) {
            // Taking the pointer out of the list keeps the controller alive for the next call,
            // even if the list was its last owner.
            const auto removed = m_windowControllers.takeAt(i);
            removed->setDocument({});
            return;
        }
    }
}

void Document::showWindows()
{
    for (const auto &windowController : std::as_const(m_windowControllers))
        windowController->showWindow();
}

// --- Closing ----------------------------------------------------------------

Document::SaveChangesAnswer Document::askToSaveChanges(const QString &displayName)
{
    const Alert question(QStringLiteral("Do you want to save the changes made to the document \u201C%1\u201D?").arg(displayName),
                         QStringLiteral("Your changes will be lost if you don\u2019t save them."),
                         {QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Don\u2019t Save")}, 1);
    // The cases are button positions in the list above. Anything other than 0 and 2 is a cancel,
    // so an unexpected result never discards changes.
    switch (question.runModal()) {
    case 0:
        return SaveChangesAnswer::Save;
    case 2:
        return SaveChangesAnswer::DontSave;
    default:
        return SaveChangesAnswer::Cancel;
    }
}

// Answers whether closing may go on, saving first if the operator wants that; the closing itself
// is left to close(). A failed or cancelled save answers false, so the edits are not lost.
bool Document::canClose()
{
    if (!isDocumentEdited())
        return true;
    switch (askToSaveChanges(displayName())) {
    case SaveChangesAnswer::Save:
        if (Error error = saveDocument()) {
            qCWarning(lcDocument).noquote() << "not closed:" << error.toString();
            // A panel the operator cancelled needs no second word.
            if (!(error.domain() == kErrorDomain && error.code() == ErrorCancelled))
                presentSaveError(error);
            return false;
        }
        return true;
    case SaveChangesAnswer::DontSave:
        return true;
    case SaveChangesAnswer::Cancel:
        return false;
    }
    return false;
}

void Document::presentSaveError(const Error &error) const
{
    Alert(QStringLiteral("The document \u201C%1\u201D could not be saved.").arg(displayName()), error.description(),
          {QStringLiteral("OK")}, 0)
        .runModal();
}

void Document::close()
{
    if (m_closed)
        return;
    // Leaving the controller may drop the last owner while this runs.
    const std::shared_ptr<Document> keepAlive = weak_from_this().lock();
    // Set before anything else is torn down, so a second close() coming from a window or the
    // controller returns at once, and watchFile starts no new watch.
    m_closed = true;
    // The loop runs over a copy with the member list already empty, so a window that removes
    // itself while closing can't disturb it. The copy also keeps the controllers alive until the
    // end.
    const auto windowControllers = m_windowControllers;
    m_windowControllers.clear();
    for (const auto &windowController : windowControllers) {
        windowController->close();
        windowController->setDocument({});
    }
    unwatchFile();
    m_undoManager->removeAllActions();
    // The controller is left last, when windows, watch and undo history are already gone.
    if (m_controller)
        m_controller->removeDocument(this);
}

// --- Controller and file watching -------------------------------------------

void Document::setDocumentController(DocumentController *controller)
{
    if (m_controller == controller)
        return;
    // watchFile does nothing without a controller, so passing null ends the watch, and passing a
    // controller starts one if the document already has a local file.
    unwatchFile();
    m_controller = controller;
    watchFile();
}

void Document::watchFile()
{
    if (!m_controller || m_closed || m_fileURL.isEmpty() || !m_fileURL.isLocalFile())
        return;
    // The path is remembered exactly as it was registered, so unwatchFile can end the watch even
    // after the document's URL has changed. An empty m_watchedPath means that no watch is running.
    m_watchedPath = QFileInfo(m_fileURL.toLocalFile()).absoluteFilePath();
    DocumentFileWatcher::shared().watch(m_watchedPath, weak_from_this());
}

void Document::unwatchFile()
{
    if (m_watchedPath.isEmpty())
        return;
    // The document is named by its plain pointer because the destructor comes through here too,
    // when weak_from_this no longer leads to a living object.
    DocumentFileWatcher::shared().unwatch(m_watchedPath, this);
    m_watchedPath.clear();
}

} // namespace platform
