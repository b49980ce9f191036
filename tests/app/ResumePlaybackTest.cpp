/*
 * Checks how saved playback points in a cache folder are replayed through a document controller.
 * The tests place property lists in a temporary folder, directly or through a document that saves
 * its position, then call resumePlayback and compare the play requests, the entries left in the
 * folder and the errors presented. The fixture joins the parts: documents get recording windows
 * from a factory, and a document saves its point at the path held by the services double. That
 * path therefore has to be set before a document saves.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ResumePlaybackCache.h"
#include "platform/DocumentController.h"
#include "platform/Folders.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantelo::test;

namespace {

// GoogleTest builds a new fixture for each test, so the recorded windows, errors and services
// start empty. The window controller factory is static and outlives the object, which is why it is
// set and cleared here.
class ResumePlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        PlaylistDocument::registerXMLPlaylistFileFormat();
        // The lambda captures this fixture, so it must not stay registered after the test. Keeping
        // a shared pointer in the list lets a test read a window's recorded calls whatever its
        // document does with it.
        PlaylistDocument::setWindowControllerFactory([this] {
            auto window = std::make_shared<RecordingPlaylistWindowController>();
            windows.append(window);
            return window;
        });
        // A true result stands for an error here. A fatal failure in SetUp makes GoogleTest skip
        // the test body but still run TearDown.
        for (const auto &type : PlaylistDocument::documentTypes())
            ASSERT_FALSE(controller.registerDocumentType(type));
        folder = makeTempFolder(QStringLiteral("resume-app"));
        // Only the path is composed here, the folder is not made. It comes into being when a
        // ResumePlaybackCache is constructed, so tests construct one before they call
        // writeResumeFile.
        cacheFolder = folder + QStringLiteral("/Caches/com.example.test");
    }

    void TearDown() override
    {
        // Documents are closed while the factory and the window list are still in place. Only then
        // is the factory replaced with an empty one.
        controller.closeAllDocuments();
        PlaylistDocument::setWindowControllerFactory({});
    }

    // A saved playlist of three clips.
    QString savePlaylist(const QString &name)
    {
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        // Valid indexes are 0 to 2, and every clip lasts 10 seconds. Some tests use positions
        // beyond that, such as 42.25, and expect the same number to reach the window.
        for (int i = 0; i < 3; ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(name + QString::number(i));
            item->setDurationInSeconds(10);
            items.append(item);
        }
        // With registration off, adding the clips leaves no undo step in this short-lived
        // document.
        document->undoManager().disableUndoRegistration();
        document->addClips(items);
        document->setFileType(PlaylistDocument::kXMLPlaylistDocumentType);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".xpls");
        const platform::Error error = document->saveAs(QUrl::fromLocalFile(path));
        // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function that
        // returns void. After a failure the path is still returned and the test goes on.
        EXPECT_FALSE(error) << error.toString().toStdString();
        return path;
    }

    static QString newResumeFileName()
    {
        // QUuid gives lower-case letters, while isResumeFileName accepts upper case only, hence
        // toUpper. Without it every file written under such a name would be rejected for its name.
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".plist");
    }

    // A resume file as an interrupted run left it.
    QString writeResumeFile(const QVariant &contents, const QString &name = newResumeFileName())
    {
        const QString path = cacheFolder + QLatin1Char('/') + name;
        const platform::Error error =
            platform::PropertyList::writeFile(path, contents, platform::PropertyList::Format::Xml);
        EXPECT_FALSE(error) << error.toString().toStdString();
        return path;
    }

    // Index and position are QVariant so that a test can also store a wrong type, such as the text
    // "1", or a number too large for the reader.
    static QVariantMap resumePoint(const QString &documentPath, const QVariant &index, const QVariant &position)
    {
        return {{QStringLiteral("documentPath"), documentPath},
                {QStringLiteral("itemIndex"), index},
                {QStringLiteral("itemPosition"), position}};
    }

    QStringList cacheEntries() const
    {
        // Hidden and System also bring in dot files and broken links, so a stray leftover cannot
        // slip past a check for emptiness. A folder that does not exist gives an empty list as
        // well.
        return QDir(cacheFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

    // The windows' requests to play, one text per request.
    QStringList playRequests() const
    {
        // Requests come grouped by window in order of creation, not by time, so a test with
        // several windows has to sort them. Index 2 at 12.5 becomes "2 12.5", and 3.0 is written
        // without decimals, as in "1 3".
        QStringList requests;
        for (const auto &window : windows)
            for (const RecordedCall &call : window->recorder.calls())
                if (call.name == QStringLiteral("playClipAtIndex"))
                    requests.append(QStringLiteral("%1 %2").arg(call.arguments.at(0).toLongLong()).arg(
                        call.arguments.at(1).toDouble()));
        return requests;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    platform::DocumentController controller;
    QList<std::shared_ptr<RecordingPlaylistWindowController>> windows;
    QString folder;
    QString cacheFolder;
    QList<platform::Error> presented;
    // Handed to both the constructor and resumePlayback, so errors from either end up in the one
    // list, in the order they were reported.
    ResumePlaybackCache::ErrorPresenter presenter = [this](const platform::Error &error) { presented.append(error); };
};

} // namespace

TEST_F(ResumePlaybackTest, TheRunsFileIsANewUUIDNameInAnOwnerOnlyFolder)
{
    EXPECT_EQ(ResumePlaybackCache::defaultCacheDirectoryPath(),
              platform::Folders::cachesFolder() + QStringLiteral("/com.kelvramedia.VanteloVideoTests"));

    // Two caches on one folder stand for two runs. Their file paths have to differ, or one run
    // would overwrite the point of the other.
    ResumePlaybackCache first(cacheFolder, presenter);
    ResumePlaybackCache second(cacheFolder, presenter);
    EXPECT_TRUE(presented.isEmpty());
    const QFileInfo file(first.resumePlaybackCacheFilePath());
    EXPECT_EQ(file.absolutePath(), cacheFolder);
    EXPECT_TRUE(ResumePlaybackCache::isResumeFileName(file.fileName())) << file.fileName().toStdString();
    EXPECT_NE(first.resumePlaybackCacheFilePath(), second.resumePlaybackCacheFilePath());
    EXPECT_FALSE(file.exists()) << "nothing is written before a document plays";

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(cacheFolder).constData(), &status), 0);
    // The mask drops the file type bits that stat puts in the same field, leaving the permissions:
    // 0700 lets the owner in and nobody else.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // A folder another program left open to others is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(cacheFolder).constData(), 0777), 0);
    ResumePlaybackCache third(cacheFolder, presenter);
    ASSERT_EQ(::stat(QFile::encodeName(cacheFolder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Just the first name is valid. The others differ by lower case, an added suffix, braces, a
    // leading path or the lack of a UUID. Comparing with a std::string compares the characters and
    // not the pointers.
    for (const char *name : {"6F9619FF-8B86-D011-B42D-00C04FC964FF.plist", "6f9619ff-8b86-d011-b42d-00c04fc964ff.plist",
                             "6F9619FF-8B86-D011-B42D-00C04FC964FF.plist.Xa12Bc", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}.plist",
                             "../6F9619FF-8B86-D011-B42D-00C04FC964FF.plist", "notes.plist"})
        EXPECT_EQ(ResumePlaybackCache::isResumeFileName(QString::fromLatin1(name)),
                  name == std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF.plist"))
            << name;
}

TEST_F(ResumePlaybackTest, AFolderThatCannotBeUsedGivesNoFileAndIsPresented)
{
    // A plain file where the folder should be.
    QFile blocker(cacheFolder);
    // Makes the parent alone, so that the folder's own name is still free for the plain file
    // opened next.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cacheFolder).absolutePath()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Created ahead of the cache, because the line about the unusable folder is expected from the
    // constructor.
    TechnicalLogWindow log;
    ResumePlaybackCache cache(cacheFolder, presenter);
    EXPECT_TRUE(cache.resumePlaybackCacheFilePath().isEmpty());
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().code(), ResumePlaybackCache::ErrorFolderUnusable);
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("cannot be used")));
    cache.resumePlayback(controller, presenter); // nothing to replay, nothing breaks
    EXPECT_TRUE(controller.documents().isEmpty());
}

// Replay covers every valid resume file in the folder, not just the one named by this cache
// object: both files here carry other names.
TEST_F(ResumePlaybackTest, LeftoverFilesOfTwoRunsPlayTheirItemsAndLeaveTheFolderEmpty)
{
    const QString morning = savePlaylist(QStringLiteral("Morning"));
    const QString evening = savePlaylist(QStringLiteral("Evening"));
    ResumePlaybackCache cache(cacheFolder, presenter);
    writeResumeFile(resumePoint(morning, 2, 12.5));

    // The other one written the way a playing document writes it.
    {
        // The cache and the document end with this scope, but their file must remain, as it would
        // after a run that stopped. The later request "1 42.25" depends on that.
        ResumePlaybackCache earlierRun(cacheFolder, presenter);
        services.resumeFilePath = earlierRun.resumePlaybackCacheFilePath();
        auto playing = std::make_shared<PlaylistDocument>();
        playing->setFileURL(QUrl::fromLocalFile(evening));
        playing->saveCurrentRestartItemIndex(1, 42.25);
        ASSERT_TRUE(QFile::exists(services.resumeFilePath));
    }
    // Drops windows made during the preparation, so the checks below see just those that replay
    // opened.
    windows.clear();
    // Points the services back at this run's file. Otherwise the documents opened by replay would
    // still be given the path of the leftover file that is being consumed.
    services.resumeFilePath = cache.resumePlaybackCacheFilePath();

    TechnicalLogWindow log;
    cache.resumePlayback(controller, presenter);

    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(' ').toStdString();
    EXPECT_TRUE(presented.isEmpty());
    ASSERT_EQ(controller.documents().size(), 2);
    // The files have random UUID names, which give no fixed order of replay, so paths and requests
    // are sorted before they are compared.
    QStringList opened;
    for (const auto &document : controller.documents())
        opened.append(document->fileURL().toLocalFile());
    opened.sort();
    EXPECT_EQ(opened, QStringList({evening, morning}));
    QStringList requests = playRequests();
    requests.sort();
    EXPECT_EQ(requests, QStringList({"1 42.25", "2 12.5"}));
    for (const auto &window : windows)
        EXPECT_GE(window->recorder.count(QStringLiteral("showWindow")), 1) << "the documents are shown";
    // Each replayed file adds one as-run line that names no document, so two files give two lines.
    int resumeLines = 0;
    for (const auto &line : services.asRunLines) {
        EXPECT_EQ(line.text, QStringLiteral("RESUME PLAYBACK"));
        EXPECT_TRUE(line.documentName.isEmpty());
        EXPECT_FALSE(line.isProblem);
        ++resumeLines;
    }
    EXPECT_EQ(resumeLines, 2);
    // Twice: the log writes a repeat as a count.
    const QString lines = log.linesSoFar();
    EXPECT_EQ(lines.count(QStringLiteral("Resuming playback")), 1) << lines.toStdString();
    const qsizetype resuming = lines.indexOf(QStringLiteral("Resuming playback\r\n"));
    // Needed before the next step: with an index of -1, mid would return the whole log and the
    // wrong line would be examined.
    ASSERT_GE(resuming, 0);
    // The text now starts at the message itself, so section 0 is "Resuming playback" and section 1
    // is the line right after it.
    const QString nextLine = lines.mid(resuming).section(QStringLiteral("\r\n"), 1, 1);
    EXPECT_TRUE(nextLine.contains(QStringLiteral("--- last message repeated 1 time ---"))) << lines.toStdString();

    // A later appearance of the output with nothing left plays nothing.
    cache.resumePlayback(controller, presenter);
    EXPECT_EQ(playRequests().size(), 2);
}

TEST_F(ResumePlaybackTest, ThisRunsOwnFileBringsTheOpenDocumentBackWithoutOpeningItTwice)
{
    const QString path = savePlaylist(QStringLiteral("Live"));
    ResumePlaybackCache cache(cacheFolder, presenter);
    services.resumeFilePath = cache.resumePlaybackCacheFilePath();
    auto opened = controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true);
    ASSERT_TRUE(opened);
    // The controller hands back the general document type. The cast gives null if the file was
    // opened as another kind, which the next assertion catches.
    auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(*opened);
    ASSERT_TRUE(playlist);
    playlist->saveCurrentRestartItemIndex(2, 7.5);

    cache.resumePlayback(controller, presenter);
    // A count of one shows that the document already open was used again, while the play request
    // still reached its window.
    EXPECT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(playRequests(), QStringList({"2 7.5"}));
    EXPECT_TRUE(cacheEntries().isEmpty());
}

// The output went away while the playlist played: the point outlives the
// erase that follows (the window hears that playback closed), is replayed
// once at the output's return, and a run that never wrote keeps nothing.
TEST_F(ResumePlaybackTest, AnInterruptedPlaybackOutlivesTheEraseThatFollowsAndIsReplayedOnce)
{
    const QString path = savePlaylist(QStringLiteral("Interrupted"));
    ResumePlaybackCache cache(cacheFolder, presenter);
    services.resumeFilePath = cache.resumePlaybackCacheFilePath();
    cache.keepInterruptedPlayback(); // nothing written yet: nothing kept
    EXPECT_TRUE(cacheEntries().isEmpty());

    auto opened = controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true);
    ASSERT_TRUE(opened);
    auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(*opened);
    ASSERT_TRUE(playlist);
    playlist->saveCurrentRestartItemIndex(1, 12.5);
    // Has to run before the erase. It leaves the point under a different name, out of reach of an
    // erase that works on this run's own path.
    cache.keepInterruptedPlayback();
    playlist->erasePositionCacheFile();

    const QStringList kept = cacheEntries();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_NE(cacheFolder + QLatin1Char('/') + kept.first(), cache.resumePlaybackCacheFilePath());
    // The new name must still follow the UUID pattern, because replay removes files with other
    // names without playing them.
    EXPECT_TRUE(ResumePlaybackCache::isResumeFileName(kept.first()));
    cache.resumePlayback(controller, presenter);
    EXPECT_EQ(playRequests(), QStringList({"1 12.5"}));
    EXPECT_TRUE(cacheEntries().isEmpty());
    EXPECT_TRUE(presented.isEmpty());
}

TEST_F(ResumePlaybackTest, FilesThatNameNoPlayablePlaylistAreRemovedAndPlayNothing)
{
    const QString playlist = savePlaylist(QStringLiteral("Valid"));
    const QString notes = folder + QStringLiteral("/notes.txt");
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a playlist");
    }
    ResumePlaybackCache cache(cacheFolder, presenter);

    struct Row {
        const char *what;
        QVariant contents;
    };
    // Each row spoils one part of an otherwise usable point. For example, 1 shifted left by 40 is
    // 1099511627776, a proper integer but far above the 32-bit limit of 2147483647.
    const Row rows[] = {
        {"a playlist that no longer exists", resumePoint(folder + "/Deleted.xpls", 0, 1.0)},
        {"a file that is no playlist", resumePoint(notes, 0, 1.0)},
        {"a relative path", resumePoint(QStringLiteral("Valid.xpls"), 0, 1.0)},
        {"a missing path", QVariantMap{{"itemIndex", 0}, {"itemPosition", 1.0}}},
        {"an index that is text", resumePoint(playlist, QStringLiteral("1"), 1.0)},
        {"an index beyond 32 bits", resumePoint(playlist, qlonglong(1) << 40, 1.0)},
        {"a position that is text", resumePoint(playlist, 0, QStringLiteral("12.5"))},
        {"no dictionary", QVariantList{playlist, 0, 1.0}},
    };
    for (const Row &row : rows)
        writeResumeFile(row.contents);
    // Not a property list at all.
    {
        QFile garbage(cacheFolder + QLatin1Char('/') + newResumeFileName());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // The length is given because the data begins with a zero byte. Taken as a C string it
        // would be empty and nothing would be written.
        garbage.write("\x00\x01 not a plist", 14);
    }
    // A good point under a name this program never gives (a temporary
    // file of an interrupted write): removed, never played.
    writeResumeFile(resumePoint(playlist, 0, 1.0), newResumeFileName() + QStringLiteral(".Ab12Cd"));
    // A link to a good point elsewhere, and a folder: neither followed nor removed.
    const QString elsewhere = folder + QStringLiteral("/elsewhere.plist");
    ASSERT_FALSE(platform::PropertyList::writeFile(elsewhere, resumePoint(playlist, 0, 1.0),
                                                   platform::PropertyList::Format::Xml));
    // Link and folder both get valid resume names, so it is their kind, not their name, that keeps
    // them from being replayed or removed.
    const QString linkName = newResumeFileName();
    ASSERT_TRUE(QFile::link(elsewhere, cacheFolder + QLatin1Char('/') + linkName));
    const QString folderName = newResumeFileName();
    ASSERT_TRUE(QDir(cacheFolder).mkdir(folderName));

    TechnicalLogWindow log;
    cache.resumePlayback(controller, presenter);

    EXPECT_TRUE(controller.documents().isEmpty());
    EXPECT_TRUE(playRequests().isEmpty());
    EXPECT_TRUE(services.asRunLines.isEmpty());
    EXPECT_TRUE(presented.isEmpty());
    QStringList left = {linkName, folderName};
    left.sort();
    EXPECT_EQ(cacheEntries(), left);
    // The target must survive too: replay may not delete a file through a link.
    EXPECT_TRUE(QFile::exists(elsewhere));
    const QString lines = log.linesSoFar();
    EXPECT_FALSE(lines.contains(QStringLiteral("Resuming playback")));
    // The rejected files all end the same way, removed and not played, so the log text is what
    // shows that each was turned down for the intended reason.
    for (const char *text : {"Deleted.xpls\" could not be opened", "notes.txt\" is not a playlist",
                             "\"documentPath\" is not a full path", "\"itemIndex\" is not an integer",
                             "\"itemIndex\" is out of range", "\"itemPosition\" is not a number", "not a dictionary",
                             "not a resume file name", "left alone: not a file of this user"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(text))) << text << "\n" << lines.toStdString();
}

// A damaged binary list on which libplist would abort the process (a UTF-16
// key holding U+0000) left as a resume file: removed with a log line, and the
// good file beside it still plays.
TEST_F(ResumePlaybackTest, AResumeFileWithATextHoldingANulIsRemovedAndTheRestPlays)
{
    const QString playlist = savePlaylist(QStringLiteral("Beside"));
    ResumePlaybackCache cache(cacheFolder, presenter);
    writeResumeFile(resumePoint(playlist, 2, 4.0));
    // A valid name makes sure the file is judged by its contents. As names are random, either file
    // may be read first, and the good one must play in both cases.
    const QString damagedPath = cacheFolder + QLatin1Char('/') + newResumeFileName();
    {
        QFile damaged(damagedPath);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(regressionCase(QStringLiteral("property_list"), QStringLiteral("utf16-nul-key.hex")));
    }

    TechnicalLogWindow log;
    cache.resumePlayback(controller, presenter);

    EXPECT_EQ(playRequests(), QStringList({"2 4"}));
    EXPECT_TRUE(cacheEntries().isEmpty());
    EXPECT_TRUE(presented.isEmpty());
    const QString lines = log.linesSoFar();
    EXPECT_TRUE(lines.contains(QFileInfo(damagedPath).fileName() + QStringLiteral("\" removed without replay")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("NUL"))) << lines.toStdString();
}

TEST_F(ResumePlaybackTest, AFileThatCannotBeRemovedIsPresentedAndStillReplayedOnce)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes files from any folder";
    const QString playlist = savePlaylist(QStringLiteral("Stuck"));
    ResumePlaybackCache cache(cacheFolder, presenter);
    writeResumeFile(resumePoint(playlist, 1, 3.0));
    // Mode 0500 still allows listing and reading, but deleting an entry needs write permission on
    // the folder. It is set last, since constructing the cache and writing the file both need that
    // permission.
    ASSERT_EQ(::chmod(QFile::encodeName(cacheFolder).constData(), 0500), 0);
    // The mode is restored right after this call, before an assertion can end the test and leave a
    // folder that cannot be emptied.
    cache.resumePlayback(controller, presenter);
    ::chmod(QFile::encodeName(cacheFolder).constData(), 0700);

    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().code(), ResumePlaybackCache::ErrorRemoveFailed);
    // The failed removal does not hold back the replay: the point is played exactly once although
    // its file could not be deleted.
    EXPECT_EQ(playRequests(), QStringList({"1 3"}));
}
