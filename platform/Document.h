#pragma once

#include "platform/Error.h"
#include "platform/Observable.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace platform {

class DocumentController;
class FileWrapper;
class UndoManager;
class WindowController;

// One document of an application: a file (or a package folder) on disk, or
// none yet, with the state the application edits, its undo history, its
// windows and whether it has changes that are not saved. Subclasses (the
// playlist, the graphics project) read and write their contents by type;
// the framework does the rest: where the file is, what the document is
// called, saving, save as, save to, autosaving in place, reverting, closing,
// and noticing when the file is changed by someone else.
//
// Documents are held through std::shared_ptr (the controller, windows and
// items refer to them); make them with std::make_shared.
//
// Observed keys: "fileURL", "fileType", "displayName", "isDocumentEdited".
//
// A file changed on disk: the document keeps the modification date of its
// file as it last read or wrote it. When the file changes under it, a
// document without unsaved changes reads it again; one with unsaved changes
// keeps them and the change stays pending. A read may also decline to take
// the new contents in (the playlist on air is never replaced under the
// player); the change then stays pending too. A plain save never writes over
// a file that changed since: it asks the operator first (Alert), and an
// autosave fails instead.
//
// Threads: main thread only (every document operation, like every window).
class Document : public Observable, public std::enable_shared_from_this<Document>
{
public:
    enum class SaveOperation : int {
        Save = 0,     // to the document's own file
        SaveAs = 1,   // to a new file, which becomes the document's
        SaveTo = 2,   // a copy elsewhere; the document stays as it is
        Autosave = 3, // to the document's own file, without asking anything
    };

    // How an edit changes the count of unsaved changes.
    enum class ChangeType {
        Done,    // an edit was made
        Undone,  // an edit was taken back
        Redone,  // an edit was made again
        Cleared, // the document now equals its file
    };

    static inline const QString kErrorDomain = QStringLiteral("Document");
    enum ErrorCode : int {
        ErrorReadUnsupported = 1,   // the document does not read that type
        ErrorWriteUnsupported = 2,  // the document does not write that type
        ErrorNoLocation = 3,        // an untitled document has nowhere to be saved yet
        ErrorFileChangedOnDisk = 4, // the file changed since the document read or wrote it
        ErrorCancelled = 5,         // the operator cancelled
        ErrorReadFailed = 6,
        ErrorWriteFailed = 7,
        ErrorClosed = 8,            // the document was closed
    };

    Document();
    ~Document() override;

    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    QVariant valueForKey(const QString &key) const override;

    // --- Identity ----------------------------------------------------------

    // The file of the document; empty while it is untitled.
    QUrl fileURL() const { return m_fileURL; }
    virtual void setFileURL(const QUrl &url);
    // The type its file is read and written as.
    QString fileType() const { return m_fileType; }
    void setFileType(const QString &type);
    // Modification date of the file when the document last read or wrote
    // it; invalid when it has not.
    QDateTime fileModificationDate() const { return m_fileModificationDate; }
    void setFileModificationDate(const QDateTime &date) { m_fileModificationDate = date; }

    // The name shown for the document: the one set with setDisplayName;
    // else its file's name without the extension; else its untitled name
    // ("Untitled", "Untitled 2", ... as the controller gives them).
    QString displayName() const;
    // An empty name goes back to the name of the file. A save as to a new
    // file drops a name that was set.
    virtual void setDisplayName(const QString &name);

    // --- Changes -----------------------------------------------------------

    // Whether the document has changes its file does not have.
    bool isDocumentEdited() const;
    // The undo manager's steps count on their own; edits that register no
    // undo (a shuffle) call this with Done.
    virtual void updateChangeCount(ChangeType type);
    // The document's undo history; every document has one.
    UndoManager &undoManager() const { return *m_undoManager; }

    // --- Reading (subclasses) ----------------------------------------------

    // Reads what is at the URL: a package folder or a file as a wrapper,
    // through readFromFileWrapper.
    virtual Error readFromURL(const QUrl &url, const QString &type);
    // A regular file goes to readFromData; a folder is refused unless the
    // subclass reads packages.
    virtual Error readFromFileWrapper(const std::shared_ptr<FileWrapper> &wrapper, const QString &type);
    // Default: refused (ErrorReadUnsupported).
    virtual Error readFromData(const QByteArray &data, const QString &type);

    // --- Writing (subclasses) ----------------------------------------------

    // Default: refused (ErrorWriteUnsupported).
    virtual Result<QByteArray> dataOfType(const QString &type) const;
    // Default: a regular file holding dataOfType.
    virtual Result<std::shared_ptr<FileWrapper>> fileWrapperOfType(const QString &type) const;
    // Writes the document at the URL (atomically: a failed write leaves the
    // old file). Default: fileWrapperOfType written at the URL's path.
    // originalContentsURL is the document's file before the operation.
    virtual Error writeToURL(const QUrl &url, const QString &type, SaveOperation operation,
                             const QUrl &originalContentsURL);
    // Types the document may be saved as. Default: its own file type.
    virtual QStringList writableTypes() const;
    // Whether autosave writes the document's own file. Default: no.
    virtual bool autosavesInPlace() const { return false; }

    // --- Saving ------------------------------------------------------------

    // To the document's own file; ErrorNoLocation for an untitled one.
    Error save();
    // The Save command: save(), or for an untitled document a save as to
    // the location the controller asks the operator for.
    Error saveDocument();
    // To a new file of the type (the document's type when empty), which
    // becomes the document's file.
    Error saveAs(const QUrl &url, const QString &type = {});
    // A copy at the URL; the document keeps its file and its changes.
    Error saveTo(const QUrl &url, const QString &type = {});
    // When the document autosaves in place, has a file and has changes:
    // saves them without asking; nothing otherwise.
    Error autosave();
    // The common road of the four.
    Error saveToURL(const QUrl &url, const QString &type, SaveOperation operation);

    // --- Reverting ---------------------------------------------------------

    // Reads the document's own file again, dropping the changes and the
    // undo history.
    Error revertToSaved();
    virtual Error revertToContentsOfURL(const QUrl &url, const QString &type);

    // --- Menu commands -----------------------------------------------------

    // The document commands of the File menu, by the action names the
    // documents answer for.
    static inline const QString kSaveDocumentAction = QStringLiteral("saveDocument:");
    static inline const QString kSaveDocumentAsAction = QStringLiteral("saveDocumentAs:");
    static inline const QString kSaveDocumentToAction = QStringLiteral("saveDocumentTo:");
    static inline const QString kRevertDocumentToSavedAction = QStringLiteral("revertDocumentToSaved:");
    static inline const QString kPerformCloseAction = QStringLiteral("performClose:");
    static inline const QString kCloseDocumentAction = QStringLiteral("closeDocument:");

    // Whether the command may be carried out now; the menus of the
    // document's windows (and their keys) ask before each use. Default:
    // Save while the document is open; Save As and Save To while it is
    // open and has a type to be written as; Revert to Saved while it has a
    // file and changes; Close always; no other command.
    virtual bool validateUserInterfaceItem(const QString &action) const;

    // --- The file on disk --------------------------------------------------

    // Whether the file on disk has another modification date than the one
    // the document last read or wrote (a file that is gone counts as not
    // changed: saving makes it again).
    bool isFileChangedOnDisk() const;
    // A change of the file that the document has not taken in.
    bool hasPendingExternalChange() const { return m_pendingExternalChange; }
    // Takes a pending change in when the document has no unsaved changes
    // (reads the file again); otherwise leaves it pending.
    Error readPendingExternalChange();
    // Called when the file changed on disk (the framework watches the file
    // of every document with a controller). Default: see above.
    virtual void presentedItemDidChange();

    // --- Windows -----------------------------------------------------------

    // Makes the document's windows. Default: none.
    virtual void makeWindowControllers();
    void addWindowController(const std::shared_ptr<WindowController> &windowController);
    void removeWindowController(const WindowController *windowController);
    QList<std::shared_ptr<WindowController>> windowControllers() const { return m_windowControllers; }
    void showWindows();

    // --- Closing -----------------------------------------------------------

    // Whether the document may close now. Default: yes when nothing is
    // unsaved; otherwise asks whether to save ("Save", "Cancel", "Don't
    // Save"; nobody to ask means cancel). A save that fails is shown
    // (presentSaveError) and keeps the document open and unsaved.
    virtual bool canClose();
    // The question canClose asks, for anything that holds unsaved changes
    // under a name: "Save" (0), "Cancel" (1, also when nobody can be asked)
    // or "Don't Save" (2).
    enum class SaveChangesAnswer { Save = 0, Cancel = 1, DontSave = 2 };
    static SaveChangesAnswer askToSaveChanges(const QString &displayName);
    // Tells the operator that a save failed, with the error's own text.
    void presentSaveError(const Error &error) const;
    // Closes the windows, forgets the undo history, stops watching the file
    // and leaves the controller. Nothing is asked.
    virtual void close();
    bool isClosed() const { return m_closed; }

    // The controller that holds the document; null when none does.
    DocumentController *documentController() const { return m_controller; }

protected:
    // Called by a read that answers success but does not take the file's
    // contents in: the framework keeps the file's change pending and will not
    // overwrite it without asking.
    void keepExternalChangePending() { m_readKeptPending = true; }

    // Modification date of what is at the path: a file's own, or for a
    // package the newest of the folder and everything in it. Invalid when
    // nothing is there.
    static QDateTime modificationDateOfItemAtPath(const QString &path);

private:
    friend class DocumentController;

    // Reads the URL as the document's contents (open, revert, change on
    // disk): the read itself, then the bookkeeping of the file's date.
    Error readContents(const QUrl &url, const QString &type, bool clearsChanges);
    void setUntitledName(const QString &name) { m_untitledName = name; }
    QString untitledName() const { return m_untitledName; }
    void setDocumentController(DocumentController *controller);
    void watchFile();
    void unwatchFile();

    QUrl m_fileURL;
    QString m_fileType;
    QDateTime m_fileModificationDate;
    QString m_displayName;  // set by setDisplayName; empty for the derived name
    QString m_untitledName; // given by the controller
    int m_changeCount = 0;  // edits done minus edits undone since the last save
    bool m_savedStateUnreachable = false; // an edit after undoing past the saved state
    bool m_pendingExternalChange = false;
    bool m_readKeptPending = false;       // set during one read by keepExternalChangePending
    bool m_closed = false;
    std::unique_ptr<UndoManager> m_undoManager;
    QList<std::shared_ptr<WindowController>> m_windowControllers;
    DocumentController *m_controller = nullptr; // not owned; it clears this when it goes
    QString m_watchedPath;
};

} // namespace platform
