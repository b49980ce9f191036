/*
 * Opens, edits, saves, reverts, autosaves and closes small sample documents against real files in
 * a temporary folder, and compares the bytes on disk with what each document reports about itself.
 * The sample classes supply the file formats; the fixture registers them with a controller, which
 * picks the class by a file's extension. A test ends an edit with a turn of the event loop before
 * it undoes or saves. Outside changes are made by rewriting a file and moving its modification
 * time. Where a question may come up, an AnsweringOperator on the stack answers and records it;
 * without one, nobody answers.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/DocumentFileWatcher.h"
#include "platform/FileWrapper.h"
#include "platform/UndoManager.h"
#include "platform/WindowController.h"
#include "tests/doubles/AnsweringOperator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

using platform::Alert;
using platform::Document;
using platform::DocumentController;
using platform::DocumentType;
using platform::Error;
using platform::FileWrapper;
using platform::Result;
using platform::WindowController;
using vantelo::test::AnsweringOperator;
using vantelo::test::makeTempFolder;
using vantelo::test::spinUntil;

namespace {

// A document of one line of text, edited through its undo manager the way
// the application's documents are.
class TextDocument : public Document
{
public:
    static inline const QString kType = QStringLiteral("TextDocument");
    // A type that can be read but not written: readFromData takes it, while dataOfType and
    // writableTypes leave it out.
    static inline const QString kOldType = QStringLiteral("OldTextDocument");

    QString text;
    // Counts the reads that were taken in; a declined read and data refused as bad leave it alone.
    // Tests use it to tell whether the file was read again.
    int reads = 0;
    bool declineReading = false; // answers success and keeps what it has
    bool failWriting = false;

    // The undo action calls setText itself, so running it registers the opposite edit, which
    // becomes the redo. Going from "0" to "1" registers a return to "0"; undoing that calls
    // setText("0"), which registers a return to "1".
    void setText(const QString &newText)
    {
        // Copied before text is overwritten and captured by value, because the action runs after
        // this call has returned.
        const QString old = text;
        undoManager().registerUndo(this, [this, old] { setText(old); });
        undoManager().setActionName(QStringLiteral("Typing"));
        text = newText;
    }

    Error readFromData(const QByteArray &data, const QString &type) override
    {
        // Tested before the type and the data, so a declining document takes in nothing.
        // keepExternalChangePending marks this success as one that left the file unread, so the
        // change on disk stays pending and a later save still asks.
        if (declineReading) {
            keepExternalChangePending();
            return {};
        }
        if (type != kType && type != kOldType)
            return Document::readFromData(data, type);
        // Refused before reads and text are touched, so a failed read leaves both as they were.
        if (data.startsWith("bad"))
            return Error(QStringLiteral("TextDocument"), 1, QStringLiteral("Not a text document."));
        ++reads;
        text = QString::fromUtf8(data);
        return {};
    }

    Result<QByteArray> dataOfType(const QString &type) const override
    {
        if (type != kType)
            return Document::dataOfType(type);
        if (failWriting)
            return Error(QStringLiteral("TextDocument"), 2, QStringLiteral("No room."));
        return text.toUtf8();
    }

    QStringList writableTypes() const override { return {kType}; }
    bool autosavesInPlace() const override { return true; }
};

// A package: a folder with "text.txt" and whatever else the document keeps
// in its "Assets" folder.
class PackageDocument : public Document
{
public:
    static inline const QString kType = QStringLiteral("PackageDocument");

    QString text;
    // Starts as an empty folder, not null, because fileWrapperOfType walks it even when no package
    // has been read or the package had no Assets folder.
    std::shared_ptr<FileWrapper> assets = FileWrapper::directory(QStringLiteral("Assets"));

    // text.txt is required and Assets is optional: a package without it leaves the present assets
    // in place. Other entries are neither kept nor reported, so the next save drops them.
    Error readFromFileWrapper(const std::shared_ptr<FileWrapper> &wrapper, const QString &type) override
    {
        if (!wrapper->isDirectory())
            return Document::readFromFileWrapper(wrapper, type);
        const auto textFile = wrapper->fileWrapperNamed(QStringLiteral("text.txt"));
        if (!textFile)
            return Error(QStringLiteral("PackageDocument"), 1, QStringLiteral("No text."));
        const auto contents = textFile->regularFileContents();
        if (!contents)
            return contents.error();
        text = QString::fromUtf8(*contents);
        if (auto found = wrapper->fileWrapperNamed(QStringLiteral("Assets"))) {
            wrapper->removeFileWrapperNamed(QStringLiteral("Assets"));
            assets = found;
        }
        return {};
    }

    // Builds a new tree on every call and leaves the document's own wrappers where they are; the
    // type is ignored. An asset whose contents cannot be read ends the call with that error, so no
    // package lacking a file is handed on.
    Result<std::shared_ptr<FileWrapper>> fileWrapperOfType(const QString &) const override
    {
        auto package = FileWrapper::directory();
        package->addRegularFile(text.toUtf8(), QStringLiteral("text.txt"));
        // A copy, because a wrapper sits in one folder at a time, and adding assets itself would
        // tie it to the package being written.
        auto copy = FileWrapper::directory(QStringLiteral("Assets"));
        for (const auto &asset : assets->fileWrappers()) {
            auto contents = asset->regularFileContents();
            if (!contents)
                return contents.error();
            copy->addRegularFile(*contents, asset->filename());
        }
        package->addFileWrapper(copy);
        return package;
    }

    QStringList writableTypes() const override { return {kType}; }
};

// Stands in for a real window: showing and closing are noted in calls in the order they happen,
// and the frame is just stored.
class RecordingWindow : public WindowController
{
public:
    QStringList calls;
    void showWindow() override { calls.append(QStringLiteral("showWindow")); }
    void close() override { calls.append(QStringLiteral("close")); }
    QRectF windowFrame() const override { return m_frame; }
    void setWindowFrame(const QRectF &frame, bool) override { m_frame = frame; }

private:
    QRectF m_frame;
};

class WindowedTextDocument : public TextDocument
{
public:
    std::shared_ptr<RecordingWindow> window;
    // The window is also kept in the member, so a test can still look at its calls and its
    // document after closing has removed it from the window controllers.
    void makeWindowControllers() override
    {
        window = std::make_shared<RecordingWindow>();
        addWindowController(window);
    }
};

// Runs what the event loop has pending, so that the edit just made counts as finished. Tests call
// it after setText and before they undo or save.
void endOfEvent()
{
    QCoreApplication::processEvents();
}

// A short write gives false too. The file is closed on return, so the data is flushed before a
// caller goes on to change the modification time.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A missing or unreadable file gives the same empty result as an empty one, so the callers compare
// against contents that are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Moves the file's modification time by whole seconds so that a change
// reads as one whatever the file system's time resolution.
bool shiftModificationTime(const QString &path, int seconds)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Counts from the file's own time and keeps its nanoseconds: a file at 12.5 s moved by 10 ends
    // at 22.5 s. The access time above is left alone through UTIME_OMIT.
    times[1] = status.st_mtim;
    times[1].tv_sec += seconds;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// An outside program's change of the file.
bool changeOnDisk(const QString &path, const QByteArray &data)
{
    // The order matters: writing sets the modification time to the present, so a shift made first
    // would be lost. This way a file rewritten within the same clock tick as its first writing
    // still ends up 10 seconds later.
    return writeFile(path, data) && shiftModificationTime(path, 10);
}

class DocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("documents"));
        // An Error converts to true when something went wrong, so ASSERT_FALSE on a call that
        // returns one means that it succeeded. A failed assertion here also keeps the test body
        // from running.
        ASSERT_FALSE(controller.registerDocumentType(
            {TextDocument::kType, {QStringLiteral("txt")}, false, true, [] { return std::make_shared<WindowedTextDocument>(); }}));
        ASSERT_FALSE(controller.registerDocumentType(
            {TextDocument::kOldType, {QStringLiteral("old")}, false, false, [] { return std::make_shared<TextDocument>(); }}));
        ASSERT_FALSE(controller.registerDocumentType(
            {PackageDocument::kType, {QStringLiteral("pkg")}, true, true, [] { return std::make_shared<PackageDocument>(); }}));
    }

    QUrl urlOf(const QString &name) const { return QUrl::fromLocalFile(folder + QLatin1Char('/') + name); }
    QString pathOf(const QString &name) const { return folder + QLatin1Char('/') + name; }

    // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
    // returns one. Callers check for null instead, which comes back when opening failed or gave
    // another class.
    std::shared_ptr<TextDocument> openText(const QString &name, const QByteArray &contents)
    {
        EXPECT_TRUE(writeFile(pathOf(name), contents));
        auto opened = controller.openDocumentWithContentsOfURL(urlOf(name), false);
        EXPECT_TRUE(opened) << opened.error().toString().toStdString();
        return opened ? std::dynamic_pointer_cast<TextDocument>(*opened) : nullptr;
    }

    QString folder;
    DocumentController controller;
};

// Each row makes a real file or folder, since the answer depends on which of the two is there as
// well as on the extension: a .pkg file and a .txt folder are both refused.
TEST_F(DocumentTest, TypesAreFoundByExtensionInAnyCaseAndFoldersOnlyAsPackages)
{
    struct Case
    {
        QString name;
        bool isFolder;
        QString type; // empty: refused
    };
    const QList<Case> cases{
        {QStringLiteral("a.txt"), false, TextDocument::kType},
        {QStringLiteral("b.TXT"), false, TextDocument::kType},
        {QStringLiteral("c.old"), false, TextDocument::kOldType},
        {QStringLiteral("d.pkg"), true, PackageDocument::kType},
        {QStringLiteral("e.pkg"), false, QString()}, // a file where a package is expected
        {QStringLiteral("f.txt"), true, QString()},  // a folder where a file is expected
        {QStringLiteral("g.doc"), false, QString()},
        {QStringLiteral("noextension"), false, QString()},
    };
    for (const Case &c : cases) {
        if (c.isFolder)
            ASSERT_TRUE(QDir().mkpath(pathOf(c.name)));
        else
            ASSERT_TRUE(writeFile(pathOf(c.name), "x"));
        const Result<QString> type = controller.typeForContentsOfURL(urlOf(c.name));
        if (c.type.isEmpty()) {
            EXPECT_FALSE(type) << c.name.toStdString();
            EXPECT_EQ(type.error().code(), DocumentController::ErrorUnknownType);
        } else {
            ASSERT_TRUE(type) << c.name.toStdString();
            EXPECT_EQ(*type, c.type) << c.name.toStdString();
        }
    }
    EXPECT_EQ(controller.defaultType(), TextDocument::kType);
    EXPECT_TRUE(controller.registerDocumentType({TextDocument::kType, {}, false, true, [] { return nullptr; }}))
        << "a second registration of a name is refused";
    EXPECT_TRUE(controller.registerDocumentType({QStringLiteral("NoFactory"), {}, false, true, {}}));
}

TEST_F(DocumentTest, UntitledDocumentsTakeTheLowestFreeName)
{
    auto first = controller.openUntitledDocumentAndDisplay(true);
    auto second = controller.openUntitledDocumentAndDisplay(false);
    auto third = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ((*first)->displayName(), QStringLiteral("Untitled"));
    EXPECT_EQ((*second)->displayName(), QStringLiteral("Untitled 2"));
    EXPECT_EQ((*third)->displayName(), QStringLiteral("Untitled 3"));
    EXPECT_EQ((*first)->fileType(), TextDocument::kType);
    EXPECT_EQ(controller.documents().size(), 3);

    // Made with its window, shown only when asked.
    const auto window = std::dynamic_pointer_cast<WindowedTextDocument>(*first)->window;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->calls, QStringList{"showWindow"});
    EXPECT_EQ(window->document(), *first);
    EXPECT_TRUE(std::dynamic_pointer_cast<WindowedTextDocument>(*second)->window->calls.isEmpty());

    (*second)->close();
    // The test still holds this document through second, so the name is freed by closing, not by
    // the object's end. With "Untitled" and "Untitled 3" in use, the lowest free name is "Untitled
    // 2".
    EXPECT_EQ(controller.documents().size(), 2);
    auto fourth = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(fourth);
    EXPECT_EQ((*fourth)->displayName(), QStringLiteral("Untitled 2"));
}

TEST_F(DocumentTest, OpeningAFileTwiceGivesTheOpenDocument)
{
    const auto document = openText(QStringLiteral("Show A.txt"), "hello");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text, QStringLiteral("hello"));
    EXPECT_EQ(document->displayName(), QStringLiteral("Show A"));
    EXPECT_EQ(document->fileType(), TextDocument::kType);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->documentController(), &controller);

    // Another spelling of the same path, and a link to the file.
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("Show A.txt")), pathOf(QStringLiteral("link.txt"))));
    // The first URL differs in its text by "/./", the second is a symbolic link with another name;
    // both must lead to the very object already open, without a second read.
    for (const QUrl &url : {QUrl::fromLocalFile(folder + QStringLiteral("/./Show A.txt")), urlOf(QStringLiteral("link.txt"))}) {
        auto again = controller.openDocumentWithContentsOfURL(url, false);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, document) << url.toString().toStdString();
    }
    EXPECT_EQ(document->reads, 1);
    EXPECT_EQ(controller.documents().size(), 1);
}

TEST_F(DocumentTest, AFileThatCannotBeReadOpensNothing)
{
    ASSERT_TRUE(writeFile(pathOf(QStringLiteral("bad.txt")), "bad contents"));
    auto bad = controller.openDocumentWithContentsOfURL(urlOf(QStringLiteral("bad.txt")), true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().description(), QStringLiteral("Not a text document."));
    auto missing = controller.openDocumentWithContentsOfURL(urlOf(QStringLiteral("missing.txt")), true);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(controller.documents().isEmpty());
}

TEST_F(DocumentTest, TheChangeCountFollowsEditsUndoRedoAndSaves)
{
    const auto document = openText(QStringLiteral("count.txt"), "0");
    ASSERT_TRUE(document);
    platform::UndoManager &undo = document->undoManager();

    document->setText(QStringLiteral("1"));
    endOfEvent();
    EXPECT_TRUE(document->isDocumentEdited());
    undo.undo();
    EXPECT_FALSE(document->isDocumentEdited());
    undo.redo();
    EXPECT_TRUE(document->isDocumentEdited());
    ASSERT_FALSE(document->save());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(readFile(pathOf(QStringLiteral("count.txt"))), "1");

    // Undo past the saved state, then a new edit: no number of undos leads
    // back to the file's state any more.
    undo.undo();
    EXPECT_TRUE(document->isDocumentEdited());
    // Bare counting would be misled here: 0 at the save, -1 after the undo, 0 again after this
    // edit, although the text is "2" and the file says "1". The edit also discards the redo that
    // led to "1", so the document has to stay edited until it is saved.
    document->setText(QStringLiteral("2"));
    endOfEvent();
    EXPECT_TRUE(document->isDocumentEdited());
    undo.undo();
    EXPECT_EQ(document->text, QStringLiteral("0"));
    EXPECT_TRUE(document->isDocumentEdited()) << "the saved text was 1, the document holds 0";

    // An edit without undo counts as done.
    ASSERT_FALSE(document->save());
    document->updateChangeCount(Document::ChangeType::Done);
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentTest, SaveAsMovesTheDocumentAndSaveToLeavesItWhereItIs)
{
    auto made = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(made);
    auto document = std::dynamic_pointer_cast<TextDocument>(*made);
    document->setText(QStringLiteral("news"));
    endOfEvent();

    // save reports the missing location as an error, while saveDocument below asks for one; with
    // no answer that counts as cancelled, and the edits stay marked as unsaved.
    const Error noLocation = document->save();
    ASSERT_TRUE(noLocation);
    EXPECT_EQ(noLocation.code(), Document::ErrorNoLocation);
    EXPECT_EQ(document->saveDocument().code(), Document::ErrorCancelled) << "nobody chose a location";
    EXPECT_TRUE(document->isDocumentEdited());

    // Writes a copy and changes nothing about the document, which still has no URL and stays
    // edited. saveAs below also moves the document to the new file, after which the controller
    // finds it by that URL.
    ASSERT_FALSE(document->saveTo(urlOf(QStringLiteral("copy.txt"))));
    EXPECT_EQ(readFile(pathOf(QStringLiteral("copy.txt"))), "news");
    EXPECT_TRUE(document->fileURL().isEmpty());
    EXPECT_TRUE(document->isDocumentEdited());

    ASSERT_FALSE(document->saveAs(urlOf(QStringLiteral("News at Six.txt"))));
    EXPECT_EQ(document->fileURL(), urlOf(QStringLiteral("News at Six.txt")));
    EXPECT_EQ(document->displayName(), QStringLiteral("News at Six"));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(controller.documentForURL(urlOf(QStringLiteral("News at Six.txt"))), document);

    const Error unwritable = document->saveAs(urlOf(QStringLiteral("x.old")), TextDocument::kOldType);
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable.code(), Document::ErrorWriteUnsupported);
}

TEST_F(DocumentTest, AFailedSaveKeepsTheOldFileAndTheChanges)
{
    const auto document = openText(QStringLiteral("keep.txt"), "old");
    ASSERT_TRUE(document);
    document->setText(QStringLiteral("new"));
    endOfEvent();

    // This failure comes from the document itself, before there is any data to write; the one
    // further down comes from the file system, as the folder does not exist. Either way the
    // document must stay edited, and after the second it must still point at the old file.
    document->failWriting = true;
    const Error error = document->save();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.description(), QStringLiteral("No room."));
    EXPECT_EQ(readFile(pathOf(QStringLiteral("keep.txt"))), "old");
    EXPECT_TRUE(document->isDocumentEdited());

    document->failWriting = false;
    EXPECT_TRUE(document->saveAs(urlOf(QStringLiteral("no such folder/new.txt"))));
    EXPECT_EQ(document->fileURL(), urlOf(QStringLiteral("keep.txt")));
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentTest, ASaveNeverReplacesANewerFileWithoutTheOperatorsWord)
{
    const auto document = openText(QStringLiteral("conflict.txt"), "mine");
    ASSERT_TRUE(document);
    document->setText(QStringLiteral("edited here"));
    endOfEvent();
    ASSERT_TRUE(changeOnDisk(pathOf(QStringLiteral("conflict.txt")), "edited elsewhere"));
    EXPECT_TRUE(document->isFileChangedOnDisk());

    // Nobody to ask: the file stays.
    Error error = document->save();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), Document::ErrorFileChangedOnDisk);

    // An autosave never asks.
    {
        // This operator would agree to overwrite if asked, so the refusal together with the empty
        // list of questions shows that the autosave decided by itself.
        AnsweringOperator op(QStringLiteral("Save Anyway"));
        error = document->autosave();
        EXPECT_EQ(error.code(), Document::ErrorFileChangedOnDisk);
        EXPECT_TRUE(op.questions.isEmpty());
    }
    {
        AnsweringOperator op(QStringLiteral("Cancel"));
        EXPECT_EQ(document->save().code(), Document::ErrorFileChangedOnDisk);
        EXPECT_EQ(op.questions.size(), 1);
    }
    EXPECT_EQ(readFile(pathOf(QStringLiteral("conflict.txt"))), "edited elsewhere");
    EXPECT_TRUE(document->isDocumentEdited());

    AnsweringOperator op(QStringLiteral("Save Anyway"));
    ASSERT_FALSE(document->save());
    EXPECT_EQ(readFile(pathOf(QStringLiteral("conflict.txt"))), "edited here");
    EXPECT_FALSE(document->isFileChangedOnDisk());
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DocumentTest, AChangedFileIsReadAgainOnlyWithoutUnsavedChanges)
{
    const auto clean = openText(QStringLiteral("clean.txt"), "one");
    const auto edited = openText(QStringLiteral("edited.txt"), "one");
    ASSERT_TRUE(clean && edited);
    edited->setText(QStringLiteral("mine"));
    endOfEvent();

    ASSERT_TRUE(changeOnDisk(pathOf(QStringLiteral("clean.txt")), "two"));
    ASSERT_TRUE(changeOnDisk(pathOf(QStringLiteral("edited.txt")), "theirs"));
    // Both changes come in through the event loop, so one wait covers them: the document without
    // edits reads its file again, the edited one keeps its text and just notes the change.
    EXPECT_TRUE(spinUntil([&] { return clean->text == QStringLiteral("two") && edited->hasPendingExternalChange(); }));
    EXPECT_FALSE(clean->isDocumentEdited());
    EXPECT_FALSE(clean->hasPendingExternalChange());
    EXPECT_EQ(edited->text, QStringLiteral("mine"));
    EXPECT_EQ(edited->save().code(), Document::ErrorFileChangedOnDisk);

    // A file replaced by a rename is still watched.
    ASSERT_TRUE(writeFile(pathOf(QStringLiteral("fresh")), "three"));
    // 20 seconds, past the 10 that changeOnDisk gave clean.txt, so that the replacement is newer
    // than the file it replaces.
    ASSERT_TRUE(shiftModificationTime(pathOf(QStringLiteral("fresh")), 20));
    // The rename swaps a different file in under the name in one step, so a watch bound to the
    // former file would lose track of the path.
    ASSERT_TRUE(::rename(QFile::encodeName(pathOf(QStringLiteral("fresh"))).constData(),
                         QFile::encodeName(pathOf(QStringLiteral("clean.txt"))).constData()) == 0);
    EXPECT_TRUE(spinUntil([&] { return clean->text == QStringLiteral("three"); }));

    // Our own save is no change from outside.
    clean->setText(QStringLiteral("four"));
    endOfEvent();
    ASSERT_FALSE(clean->save());
    // Nothing may come: a change seen from our save would be read by then.
    vantelo::test::spinFor(std::chrono::milliseconds(3 * platform::DocumentFileWatcher::kCoalescingMilliseconds));
    // The three reads are the opening with "one", then "two" and "three"; a fourth would be our
    // own save of "four" read back.
    EXPECT_EQ(clean->reads, 3);
}

TEST_F(DocumentTest, AReadThatDeclinesKeepsTheChangePending)
{
    const auto document = openText(QStringLiteral("onair.txt"), "on air");
    ASSERT_TRUE(document);
    document->declineReading = true;
    ASSERT_TRUE(changeOnDisk(pathOf(QStringLiteral("onair.txt")), "newer"));

    ASSERT_FALSE(document->revertToSaved()) << "the read answers success";
    EXPECT_EQ(document->text, QStringLiteral("on air"));
    EXPECT_TRUE(document->hasPendingExternalChange());

    // An edit and a save now would replace the newer file: it asks first.
    document->setText(QStringLiteral("on air, edited"));
    endOfEvent();
    {
        AnsweringOperator op(QStringLiteral("Cancel"));
        EXPECT_EQ(document->save().code(), Document::ErrorFileChangedOnDisk);
        EXPECT_EQ(op.questions.size(), 1);
    }
    EXPECT_EQ(readFile(pathOf(QStringLiteral("onair.txt"))), "newer");

    // Once the document reads again and has no changes, the change is taken in.
    document->declineReading = false;
    // No error does not mean that the file was read: with unsaved changes the call keeps the text
    // and leaves the change pending. The undo below takes back the one edit, and then the same
    // call reads the file.
    EXPECT_FALSE(document->readPendingExternalChange());
    EXPECT_TRUE(document->hasPendingExternalChange()) << "unsaved changes are kept";
    document->undoManager().undo();
    ASSERT_FALSE(document->isDocumentEdited());
    ASSERT_FALSE(document->readPendingExternalChange());
    EXPECT_EQ(document->text, QStringLiteral("newer"));
    EXPECT_FALSE(document->hasPendingExternalChange());
    EXPECT_FALSE(document->isFileChangedOnDisk());
}

TEST_F(DocumentTest, RevertDropsTheChangesAndTheUndoHistory)
{
    const auto document = openText(QStringLiteral("revert.txt"), "saved");
    ASSERT_TRUE(document);
    document->setText(QStringLiteral("changed"));
    endOfEvent();
    ASSERT_TRUE(document->undoManager().canUndo());
    // The read sets text directly and not through setText, so it registers no undo of its own. The
    // older undo steps must go too, as they would lead back to text from before the revert.
    ASSERT_FALSE(document->revertToSaved());
    EXPECT_EQ(document->text, QStringLiteral("saved"));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->undoManager().canUndo());
}

TEST_F(DocumentTest, ClosingAsksAboutUnsavedChanges)
{
    const auto document = openText(QStringLiteral("close.txt"), "a");
    ASSERT_TRUE(document);
    const auto window = std::dynamic_pointer_cast<WindowedTextDocument>(document)->window;
    ASSERT_TRUE(window);
    EXPECT_TRUE(document->canClose()) << "nothing to lose";

    document->setText(QStringLiteral("b"));
    endOfEvent();
    EXPECT_FALSE(document->canClose()) << "nobody to ask keeps the document open";
    {
        AnsweringOperator op(QStringLiteral("Cancel"));
        EXPECT_FALSE(document->canClose());
        op.setAnswer(QStringLiteral("Don\u2019t Save"));
        // This answer allows closing without writing the file or clearing the edited state, which
        // is why the next canClose asks again.
        EXPECT_TRUE(document->canClose());
        EXPECT_EQ(readFile(pathOf(QStringLiteral("close.txt"))), "a");
        op.setAnswer(QStringLiteral("Save"));
        EXPECT_TRUE(document->canClose());
        EXPECT_EQ(readFile(pathOf(QStringLiteral("close.txt"))), "b");
        EXPECT_EQ(op.questions.size(), 3);
    }

    // canClose just answers; closing is this separate call. It closes the window, cuts the link
    // between window and document and takes the document off the controller's list. The window was
    // opened without being shown, so "close" is the one call recorded.
    document->close();
    EXPECT_TRUE(document->isClosed());
    EXPECT_EQ(window->calls, QStringList{"close"});
    EXPECT_EQ(window->document(), nullptr);
    EXPECT_TRUE(document->windowControllers().isEmpty());
    EXPECT_TRUE(controller.documents().isEmpty());
    EXPECT_EQ(document->save().code(), Document::ErrorClosed);
}

TEST_F(DocumentTest, ASaveThatFailsInTheCloseQuestionIsShownAndKeepsTheDocumentOpenAndUnsaved)
{
    const auto document = openText(QStringLiteral("full.txt"), "a");
    ASSERT_TRUE(document);
    document->setText(QStringLiteral("b"));
    endOfEvent();
    document->failWriting = true;

    AnsweringOperator op(QStringLiteral("Save"));
    // The operator answers "Save" to the close question, the write fails, and the alert about the
    // failure is recorded as a second entry in questions.
    EXPECT_FALSE(document->canClose());
    // The question, then the failure with the writer's own text.
    ASSERT_EQ(op.questions.size(), 2);
    EXPECT_EQ(op.questions.at(1), QStringLiteral("The document \u201Cfull\u201D could not be saved."));
    EXPECT_EQ(op.informativeTexts.at(1), QStringLiteral("No room."));
    EXPECT_FALSE(document->isClosed());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(readFile(pathOf(QStringLiteral("full.txt"))), "a");
}

TEST_F(DocumentTest, TheQuitReviewStopsAtTheFirstRefusalOrSavesWhatItCanWhenItCannotBeCancelled)
{
    const auto withFile = openText(QStringLiteral("quit.txt"), "a");
    auto untitled = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(withFile && untitled);
    withFile->setText(QStringLiteral("b"));
    std::dynamic_pointer_cast<TextDocument>(*untitled)->setText(QStringLiteral("c"));
    endOfEvent();

    {
        AnsweringOperator op(QStringLiteral("Cancel"));
        EXPECT_FALSE(controller.reviewUnsavedDocuments(QStringLiteral("Quit"), true));
        EXPECT_EQ(op.questions.size(), 1) << "the review ends at the first refusal";
    }
    EXPECT_EQ(readFile(pathOf(QStringLiteral("quit.txt"))), "a");

    // This operator would refuse if asked, but with cancelling ruled out no question comes. The
    // first document is saved to its own file; the untitled one has none, and the review still
    // answers true.
    AnsweringOperator op(QStringLiteral("Cancel"));
    EXPECT_TRUE(controller.reviewUnsavedDocuments(QStringLiteral("Quit"), false));
    EXPECT_TRUE(op.questions.isEmpty());
    EXPECT_EQ(readFile(pathOf(QStringLiteral("quit.txt"))), "b");
}

TEST_F(DocumentTest, AutosaveWritesEditedDocumentsInPlace)
{
    const auto document = openText(QStringLiteral("auto.txt"), "a");
    ASSERT_TRUE(document);
    // Set before the edit. Nothing here calls save, so the text can reach the file by the autosave
    // alone, while spinUntil waits.
    controller.setAutosavingDelay(0.05);
    document->setText(QStringLiteral("autosaved"));
    EXPECT_TRUE(spinUntil([&] { return readFile(pathOf(QStringLiteral("auto.txt"))) == "autosaved"; }));
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DocumentTest, APackageIsReadAndReplacedWhole)
{
    const QString package = pathOf(QStringLiteral("Show.pkg"));
    ASSERT_TRUE(QDir().mkpath(package + QStringLiteral("/Assets")));
    ASSERT_TRUE(writeFile(package + QStringLiteral("/text.txt"), "package text"));
    ASSERT_TRUE(writeFile(package + QStringLiteral("/Assets/logo.png"), QByteArray(4096, 'L')));
    // PackageDocument ignores this entry, so finding it gone after the save shows that the folder
    // was replaced and not merely written into.
    ASSERT_TRUE(writeFile(package + QStringLiteral("/leftover"), "not written back"));

    auto opened = controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(package), false);
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    auto document = std::dynamic_pointer_cast<PackageDocument>(*opened);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text, QStringLiteral("package text"));
    EXPECT_EQ(document->displayName(), QStringLiteral("Show"));
    ASSERT_EQ(document->assets->fileNames(), QStringList{"logo.png"});
    // The asset still names the file it came from, inside the package that the save is about to
    // replace. fileWrapperOfType reads the contents before it hands the new package on.
    EXPECT_TRUE(document->assets->fileWrappers().front()->sourcePath().endsWith(QStringLiteral("Assets/logo.png")));

    document->text = QStringLiteral("new text");
    // The name is taken, so the second file is stored as "logo 2.png" instead of replacing the
    // first. It comes first in the list because a space sorts before a dot.
    ASSERT_TRUE(document->assets->addRegularFile("second", QStringLiteral("logo.png")));
    EXPECT_EQ(document->assets->fileNames(), (QStringList{"logo 2.png", "logo.png"}));
    // The text was set directly, without registering an undo, so the change has to be counted by
    // hand.
    document->updateChangeCount(Document::ChangeType::Done);
    ASSERT_FALSE(document->save());

    // Hidden entries are listed too, so a leftover temporary file would show up here or in the
    // listing of the parent folder below.
    EXPECT_EQ(QDir(package).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Assets", "text.txt"}));
    EXPECT_EQ(readFile(package + QStringLiteral("/text.txt")), "new text");
    EXPECT_EQ(readFile(package + QStringLiteral("/Assets/logo.png")), QByteArray(4096, 'L'));
    EXPECT_EQ(readFile(package + QStringLiteral("/Assets/logo 2.png")), "second");
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Show.pkg"})
        << "nothing is left beside the package";
}

TEST(FileWrapper, NamesThatCouldLeaveTheFolderAreRefused)
{
    auto folder = FileWrapper::directory(QStringLiteral("Assets"));
    // Joined to the folder's path, these names would mean the folder itself, its parent, or a
    // place outside or deeper down, and not an entry directly in it.
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape"),
                                QStringLiteral("a/b")}) {
        EXPECT_FALSE(folder->addRegularFile("x", name)) << name.toStdString();
    }
    EXPECT_TRUE(folder->fileWrappers().empty());
    auto file = FileWrapper::regularFile("x", QStringLiteral("x"));
    EXPECT_FALSE(file->addRegularFile("y", QStringLiteral("y"))) << "a file holds no files";
    ASSERT_TRUE(folder->addFileWrapper(file));
    // A wrapper belongs to one folder at a time, so a second folder refuses it while the first
    // still holds it.
    EXPECT_FALSE(FileWrapper::directory(QStringLiteral("other"))->addFileWrapper(file)) << "already in a folder";
    EXPECT_TRUE(folder->removeFileWrapperNamed(QStringLiteral("x")));
    EXPECT_FALSE(folder->removeFileWrapperNamed(QStringLiteral("x")));
    EXPECT_FALSE(FileWrapper::readFromPath(makeTempFolder(QStringLiteral("fw")) + QStringLiteral("/missing")));
}

} // namespace
