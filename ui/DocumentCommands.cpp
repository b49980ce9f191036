/*
 * Carries out the File menu's commands on top of the shared document controller, the settings and
 * the file panels. New and opened documents take the same last steps: make the document, add it to
 * the controller, make its windows, show them. Saving, saving as and reverting report plain
 * success or failure, with alerts raised on the way, so a caller needs only the bool. The recent
 * list lives in the settings alone; each change of it is written by storeRecentPaths, whose signal
 * tells the menus to read it again.
 */
#include "ui/DocumentCommands.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "playlist/PlaylistDocument.h"
#include "ui/CGProjectWindowController.h"
#include "ui/FilePanel.h"
#include "ui/KVRCGProjectDocumentSavePanelAccessoryViewController.h"
#include "ui/PlaylistWindowController.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace {

const QString kOK = QStringLiteral("OK");

QString quoted(const QString &name)
{
    return QStringLiteral("\u201C%1\u201D").arg(name);
}

// Shows just the file's name, not its folder, with the error's own text below. runModal returns
// once the alert is answered, so openURL gives its null only after the operator has seen the
// reason.
void presentOpenError(const QUrl &url, const platform::Error &error)
{
    platform::Alert(QStringLiteral("The document %1 could not be opened.").arg(quoted(QFileInfo(url.toLocalFile()).fileName())),
                    error.description(), {kOK}, 0)
        .runModal();
}

// Cancelling a save panel comes back from a save as an error too. Domain and code are both
// compared, since a code has a meaning only within its domain; saveDocument then stays silent
// instead of raising an alert.
bool isCancellation(const platform::Error &error)
{
    return error.domain() == platform::Document::kErrorDomain && error.code() == platform::Document::ErrorCancelled;
}

// The Open panel's filters, one per kind of file, then all files.
QStringList openFilters()
{
    // The path list entry must be the very string kPathListFilter, because runOpenPanel compares
    // the selected filter with it to choose the reader.
    return {QStringLiteral("Playlists (*.xpls)"), QStringLiteral("Older Playlists (*.vpls)"), DocumentCommands::kPathListFilter,
            QStringLiteral("Graphics Projects (*.cgproject)"), QStringLiteral("All Files (*)")};
}

// Waits, in a nested loop, for a file panel that answers later; the panels
// of the close and quit questions must have their answer before the
// question returns.
std::optional<QList<QUrl>> runPanel(const FilePanel::Request &request)
{
    // The callback writes into these locals by reference, so this function must not return before
    // the panel has answered. The flag covers a panel that answers inside beginSheet: quit() on a
    // loop not yet running has no effect, and exec() would then wait for an answer already given.
    bool answered = false;
    std::optional<QList<QUrl>> answer;
    QEventLoop loop;
    FilePanel::beginSheet(request, [&answered, &answer, &loop](bool accepted, const QList<QUrl> &urls) {
        answered = true;
        // A cancelled panel leaves the optional empty, which keeps it apart from an accepted panel
        // with an empty list.
        if (accepted)
            answer = urls;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return answer;
}

} // namespace

DocumentCommands &DocumentCommands::shared()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Made with new and held by a static pointer, so no destructor runs at exit and connections to
    // it stay valid for as long as the program runs.
    static DocumentCommands *commands = new DocumentCommands;
    return *commands;
}

platform::DocumentController *DocumentCommands::controller() const
{
    return platform::DocumentController::shared();
}

std::shared_ptr<platform::Document> DocumentCommands::frontDocument() const
{
    return m_frontDocumentProvider ? m_frontDocumentProvider() : nullptr;
}

QWidget *DocumentCommands::windowOfDocument(const platform::Document &document)
{
    // Only playlist and graphics project windows are recognised; other window controllers are
    // passed over, and the first match wins.
    for (const auto &windowController : document.windowControllers()) {
        if (const auto *playlist = dynamic_cast<const PlaylistWindowController *>(windowController.get()))
            return playlist->window();
        if (const auto *project = dynamic_cast<const CGProjectWindowController *>(windowController.get()))
            return project->window();
    }
    return nullptr;
}

// --- New and Open ---------------------------------------------------------------------------

std::shared_ptr<platform::Document> DocumentCommands::newDocumentOfType(const QString &type)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::DocumentController *documents = controller();
    if (!documents)
        return nullptr;
    auto made = documents->makeUntitledDocumentOfType(type);
    if (!made) {
        platform::Alert(QStringLiteral("A new document could not be made."), made.error().description(), {kOK}, 0)
            .runModal();
        return nullptr;
    }
    const std::shared_ptr<platform::Document> document = *made;
    // The controller holds the document from here on, which lets newPlaylist and
    // newGraphicsProject drop the returned pointer.
    documents->addDocument(document);
    document->makeWindowControllers();
    document->showWindows();
    return document;
}

void DocumentCommands::newPlaylist()
{
    newDocumentOfType(PlaylistDocument::kXMLPlaylistDocumentType);
}

void DocumentCommands::newGraphicsProject()
{
    newDocumentOfType(KVRCGProjectDocument::kDocumentType);
}

void DocumentCommands::runOpenPanel(QWidget *window)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    FilePanel::Request request;
    request.kind = FilePanel::Kind::Open;
    request.window = window;
    request.canChooseFiles = true;
    // Graphics projects are folders.
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = true;
    // Shared by the two callbacks because the panel can answer after this function has returned.
    // It starts false and follows each filter the operator picks: choosing the path lists sets it,
    // going back to playlists clears it again.
    auto pathLists = std::make_shared<bool>(false);
    request.configure = [pathLists](QFileDialog *dialog) {
        dialog->setNameFilters(openFilters());
        QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                         [pathLists](const QString &filter) { *pathLists = filter == kPathListFilter; });
    };
    // The sheet may outlive this object, so the answer checks the guarded pointer first.
    QPointer<DocumentCommands> self(this);
    FilePanel::beginSheet(request, [self, pathLists](bool accepted, const QList<QUrl> &urls) {
        if (!self || !accepted)
            return;
        // A file that fails shows its own alert in openURL and the loop goes on: of three files
        // with a bad second one, the first and third still open.
        for (const QUrl &url : urls)
            self->openURL(url, *pathLists ? PlaylistDocument::kASCIIPlaylistDocumentType : QString());
    });
}

std::shared_ptr<platform::Document> DocumentCommands::openURL(const QUrl &url, const QString &type)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::DocumentController *documents = controller();
    if (!documents)
        return nullptr;
    // Looked up before the file itself is checked, so a document that is already open comes
    // forward even when its file has since gone. The requested type plays no part here.
    if (const auto open = documents->documentForURL(url)) {
        open->showWindows();
        noteNewRecentDocumentURL(url);
        return open;
    }
    const QFileInfo info(url.toLocalFile());
    // The readers' own texts say what is wrong with a file's contents; a
    // file that is not there, or cannot be read at all, is said so first.
    platform::Error refusal;
    if (!url.isLocalFile() || !info.exists())
        refusal = platform::Error(platform::Document::kErrorDomain, platform::Document::ErrorReadFailed,
                                  QStringLiteral("The file %1 doesn\u2019t exist.").arg(quoted(info.fileName())));
    else if (!info.isReadable())
        refusal = platform::Error(platform::Document::kErrorDomain, platform::Document::ErrorReadFailed,
                                  QStringLiteral("You don\u2019t have permission to read the file %1.").arg(quoted(info.fileName())));
    // A default-made error counts as no error, so this is passed only when one of the two checks
    // above has filled it in.
    if (refusal) {
        presentOpenError(url, refusal);
        return nullptr;
    }
    QString typeName = type;
    // A type given by the caller wins over the extension: a .txt file picked under the path list
    // filter is read as a path list without any lookup.
    if (typeName.isEmpty()) {
        const auto byExtension = documents->typeForContentsOfURL(url);
        if (!byExtension) {
            presentOpenError(url, byExtension.error());
            return nullptr;
        }
        typeName = *byExtension;
    }
    auto made = documents->makeDocumentWithContentsOfURL(url, typeName);
    if (!made) {
        presentOpenError(url, made.error());
        return nullptr;
    }
    const std::shared_ptr<platform::Document> document = *made;
    // Only a document that was read successfully reaches the controller; a failed read returns
    // above and leaves neither a document nor a recent entry.
    documents->addDocument(document);
    document->makeWindowControllers();
    document->showWindows();
    noteNewRecentDocumentURL(url);
    return document;
}

// --- Recent documents -----------------------------------------------------------------------

QList<QUrl> DocumentCommands::recentDocumentURLs() const
{
    const QVariantList stored = platform::Defaults::standard().arrayForKey(kRecentDocumentsKey);
    QStringList kept;
    QList<QUrl> urls;
    for (const QVariant &value : stored) {
        const QString path = value.toString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        kept.append(path);
        urls.append(QUrl::fromLocalFile(path));
    }
    // The counts differ only when an entry was left out, for example 5 stored and 3 kept; the
    // shorter list is then written back. The cast is needed because storing emits a signal, which
    // a const method cannot do directly.
    if (kept.size() != stored.size())
        const_cast<DocumentCommands *>(this)->storeRecentPaths(kept);
    return urls;
}

void DocumentCommands::noteNewRecentDocumentURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    // Entries are compared as absolute path strings. Noting B when A, B, C are stored gives B, A,
    // C: the new path goes first and its older entry is skipped.
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    QStringList paths;
    paths.append(path);
    for (const QVariant &value : platform::Defaults::standard().arrayForKey(kRecentDocumentsKey)) {
        const QString stored = value.toString();
        if (!stored.isEmpty() && stored != path && QFileInfo::exists(stored))
            paths.append(stored);
    }
    // Cut after the duplicate is gone: with ten stored, a new file makes eleven and the oldest
    // drops off, while reopening one of the ten loses none.
    storeRecentPaths(paths.mid(0, kMaximumRecentDocuments));
}

void DocumentCommands::clearRecentDocuments()
{
    storeRecentPaths({});
}

void DocumentCommands::storeRecentPaths(const QStringList &paths)
{
    QVariantList values;
    for (const QString &path : paths)
        values.append(path);
    // Stored before the signal, since listeners read the list back from the settings.
    platform::Defaults::standard().setValue(kRecentDocumentsKey, values);
    emit recentDocumentsChanged();
}

// --- One document ---------------------------------------------------------------------------

bool DocumentCommands::closeDocument(const std::shared_ptr<platform::Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Nothing left to close counts as success.
    if (!document || document->isClosed())
        return true;
    if (!document->canClose())
        return false;
    document->close();
    return true;
}

bool DocumentCommands::saveDocument(const std::shared_ptr<platform::Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!document)
        return false;
    // Asked before saving, because a successful save gives an untitled document its URL.
    const bool untitled = document->fileURL().isEmpty();
    if (const platform::Error error = document->saveDocument()) {
        if (!isCancellation(error))
            document->presentSaveError(error);
        return false;
    }
    if (untitled)
        noteNewRecentDocumentURL(document->fileURL());
    return true;
}

bool DocumentCommands::saveDocumentAs(const std::shared_ptr<platform::Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!document)
        return false;
    const QStringList types = document->writableTypes();
    // The present type is kept if it can be written; otherwise the first writable type is taken,
    // as for a document read from an older format.
    const QString type = types.contains(document->fileType()) ? document->fileType() : types.value(0);
    const std::optional<QUrl> location = chooseSaveLocation(*document, type);
    if (!location)
        return false;
    if (const platform::Error error = document->saveAs(*location, type)) {
        document->presentSaveError(error);
        return false;
    }
    noteNewRecentDocumentURL(*location);
    return true;
}

bool DocumentCommands::revertDocumentToSaved(const std::shared_ptr<platform::Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Without a file there is nothing to read again.
    if (!document || document->fileURL().isEmpty())
        return false;
    const platform::Alert question(
        QStringLiteral("Do you want to revert to the most recently saved version of the document %1?").arg(quoted(document->displayName())),
        QStringLiteral("Your current changes will be lost."), {QStringLiteral("Revert"), QStringLiteral("Cancel")}, 1);
    // The answer is the button's index: 0 is Revert, and anything else leaves the document as it
    // is.
    if (question.runModal() != 0)
        return false;
    if (const platform::Error error = document->revertToSaved()) {
        platform::Alert(QStringLiteral("The document %1 could not be reverted.").arg(quoted(document->displayName())),
                        error.description(), {kOK}, 0)
            .runModal();
        return false;
    }
    return true;
}

std::optional<QUrl> DocumentCommands::chooseSaveLocation(const platform::Document &document, const QString &type)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The document's own controller is asked before the shared one. A type neither knows leaves
    // the extension empty, and the panel then gets no filter, no suffix and a bare name.
    platform::DocumentController *documents = document.documentController() ? document.documentController() : controller();
    const auto documentType = documents ? documents->documentTypeNamed(type) : std::nullopt;
    const QString extension = documentType ? documentType->extensions.value(0) : QString();

    FilePanel::Request request;
    request.kind = FilePanel::Kind::Save;
    request.window = windowOfDocument(document);
    const QFileInfo current(document.fileURL().toLocalFile());
    if (!document.fileURL().isEmpty())
        request.directory = current.absolutePath();
    request.proposedName = extension.isEmpty() ? document.displayName() : document.displayName() + QLatin1Char('.') + extension;
    request.configure = [extension](QFileDialog *dialog) {
        // Here the chosen file is written: replacing one is asked first.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
        if (!extension.isEmpty()) {
            dialog->setNameFilter(QStringLiteral("*.%1").arg(extension));
            dialog->setDefaultSuffix(extension);
        }
    };
    // A graphics project offers to copy its media into the package.
    std::unique_ptr<KVRCGProjectDocumentSavePanelAccessoryViewController> accessory;
    // The request only borrows the accessory, so it is owned here until runPanel has returned.
    // shared_from_this requires that the project is already held by a shared pointer; the const is
    // cast away because setProject takes a project it may change.
    if (const auto *project = dynamic_cast<const KVRCGProjectDocument *>(&document)) {
        accessory = std::make_unique<KVRCGProjectDocumentSavePanelAccessoryViewController>();
        accessory->setProject(std::const_pointer_cast<KVRCGProjectDocument>(
            std::static_pointer_cast<const KVRCGProjectDocument>(project->shared_from_this())));
        accessory->hide();
        request.accessoryView = accessory.get();
    }
    const std::optional<QList<QUrl>> chosen = runPanel(request);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    // With the extension xpls, "show" becomes "show.xpls" and "show.v2" becomes "show.v2.xpls", as
    // only the part after the last dot is compared; "show.XPLS" stays as typed.
    QString path = chosen->constFirst().toLocalFile();
    // A name typed without the type's extension gets it: the file must open
    // again as what it is.
    if (!extension.isEmpty() && QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) != 0)
        path += QLatin1Char('.') + extension;
    return QUrl::fromLocalFile(path);
}
