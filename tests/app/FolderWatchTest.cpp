// The application delegate's folder watch and logo folder, on real folders:
// images, text files and executables written while the delegate runs.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "playlist/ActionsController.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantelo::test;

namespace {

// Sees every event record the stream hands over.
class RecordingDelegate : public ApplicationDelegate
{
public:
    using ApplicationDelegate::ApplicationDelegate;
    void addFileSystemEvent(const QVariantMap &event) override
    {
        // Recorded before the base class handles the event, so that a notice resulting from that
        // handling finds the record already in the list.
        records.append(event);
        ApplicationDelegate::addFileSystemEvent(event);
    }
    QList<QVariantMap> records;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and the
// calling test goes on with the failure noted. The format is named outright, so the content is PNG
// whatever the path says.
void writeImage(const QString &path)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG")) << qPrintable(path);
}

// The file is closed, and so flushed, when the local QFile goes out of scope; the caller can count
// on the content being on disk.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(text);
}

// Holds one running delegate and a log of the logo notices it posts. A test prepares its folders,
// calls start(), changes something on disk and then turns the event loop until the notices say
// what it expects.
class FolderWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before any delegate exists, so notices posted during start-up are counted
        // too.
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("LogoFilenamesDidChange"), nullptr, [this](const platform::Notification &notification) {
                notices.append(notification.userInfo().value(platform::Notification::kObjectValueKey).toStringList());
                // Read inside the notice, so entry n of this list is the folder stored at the
                // moment notice n was posted. That makes the order of storing and posting visible.
                storedFolderAtNotice.append(defaults().stringForKey(QStringLiteral("defaultLogoFolderPath")));
            });
    }

    void TearDown() override
    {
        // The delegate goes first, while the observer and the settings are still there for it. The
        // settings are shared by the whole process, so a logo folder left in them would be picked
        // up by the next test's start().
        delegate.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        defaults().removeObject(QStringLiteral("defaultLogoFolderPath"));
        defaults().removeObject(QStringLiteral("defaultLogoName"));
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // Called by each test and not from SetUp, because a test may need to store settings or write
    // files before the delegate comes up.
    void start()
    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        actions = makeTempFolder(QStringLiteral("Actions"));
        configuration.actionsFolderPath = actions;
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        // The configuration is moved away here, which is why the actions path was kept in a member
        // beforehand.
        delegate = std::make_unique<RecordingDelegate>(std::move(configuration));
        // init() comes before awakeFromNib(): the first applies the stored logo folder, and the
        // second sets up the watch again once the interface is up.
        delegate->init();
        delegate->awakeFromNib();
    }

    // Turns the event loop long enough for a quiet folder to have reported.
    static void settle() { spinFor(std::chrono::milliseconds(1600)); }

    // Empty until start() has made the folder.
    QString actions;
    std::unique_ptr<RecordingDelegate> delegate;
    // One entry per notice, oldest first; tests clear it between steps so that sizes count from
    // zero.
    QList<QStringList> notices;
    QStringList storedFolderAtNotice;

private:
    platform::NotificationCenter::Token m_token;
};

} // namespace

TEST_F(FolderWatchTest, AnImageAddedPostsTheNewListAndATextFileTheSameList)
{
    const QString logos = makeTempFolder(QStringLiteral("logos"));
    writeImage(logos + QStringLiteral("/a.png"));
    start();
    delegate->setLogoFolderPath(logos);
    // Setting a folder gives two notices: an empty list at once, then the list its scan found.
    // Waiting for just one would see only the empty list.
    ASSERT_TRUE(spinUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices.last(), QStringList{"a.png"});
    // Lets late reports about the first steps arrive before the list is cleared, or they would be
    // taken for the answer to the next write.
    settle();
    notices.clear();

    writeImage(logos + QStringLiteral("/b.png"));
    ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }, std::chrono::seconds(2)));
    EXPECT_EQ(notices.last(), (QStringList{"a.png", "b.png"}));
    EXPECT_EQ(delegate->logoFilenames(), (QStringList{"a.png", "b.png"}));
    settle();
    notices.clear();

    // Any change in the folder leads to a rescan and a notice, even when the resulting list is the
    // same as before.
    writeText(logos + QStringLiteral("/notes.txt"), "not a logo");
    ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }, std::chrono::seconds(2)));
    EXPECT_EQ(notices.last(), (QStringList{"a.png", "b.png"}));
}

TEST_F(FolderWatchTest, ChangingTheFolderPostsAnEmptyListStoresTheFolderThenPostsItsLogos)
{
    const QString logos = makeTempFolder(QStringLiteral("logos"));
    // Written before corner.png but expected after it, so the list is shown to be sorted by name
    // and not by time of writing.
    writeImage(logos + QStringLiteral("/station.png"));
    writeImage(logos + QStringLiteral("/corner.png"));
    writeText(logos + QStringLiteral("/readme.txt"), "text");
    // Has the name of an image but not the content, and is missing from the expected list: the
    // extension alone does not make a logo.
    writeText(logos + QStringLiteral("/broken.png"), "not an image");
    ASSERT_TRUE(QDir(logos).mkdir(QStringLiteral("folder.png")));
    // A pipe named like an image must not hold the scan.
    ASSERT_EQ(::mkfifo(QFile::encodeName(logos + QStringLiteral("/pipe.png")).constData(), 0600), 0);
    start();

    delegate->setLogoFolderPath(logos);
    ASSERT_TRUE(spinUntil([&] { return notices.size() == 2; }));
    // Of six entries in the folder only two remain: the text file, the broken image, the folder
    // and the pipe are all left out, although three of them end in .png.
    EXPECT_EQ(notices, (QList<QStringList>{{}, {"corner.png", "station.png"}}));
    // Stored between the two notices.
    EXPECT_EQ(storedFolderAtNotice, (QStringList{"", logos}));
    EXPECT_EQ(delegate->logoFolderPath(), logos);

    // The folder it already is: no rescan, no notice.
    notices.clear();
    delegate->setLogoFolderPath(logos);
    // A null string is ignored in the same way and does not clear the folder.
    delegate->setLogoFolderPath(QString());
    settle();
    EXPECT_TRUE(notices.isEmpty());

    // Folders that cannot be listed give an empty list.
    struct Case {
        const char *name;
        std::function<QString()> make;
    };
    // Each maker runs only when its turn comes in the loop, so a skipped case leaves nothing on
    // disk.
    const std::vector<Case> unlistable = {
        {"missing", [] { return makeTempFolder(QStringLiteral("gone")) + QStringLiteral("/missing"); }},
        {"a file", [] {
             const QString path = makeTempFolder(QStringLiteral("file")) + QStringLiteral("/logos");
             writeImage(path + QStringLiteral(".png"));
             // Ends as a plain file at the path where a folder is expected; its content does not
             // matter.
             QFile::rename(path + QStringLiteral(".png"), path);
             return path;
         }},
        {"no rights", [] {
             const QString path = makeTempFolder(QStringLiteral("closed"));
             writeImage(path + QStringLiteral("/logo.png"));
             // An empty permission set takes away all rights, so an ordinary user can no longer
             // list the folder.
             QFile::setPermissions(path, QFileDevice::Permissions());
             return path;
         }},
    };
    for (const Case &c : unlistable) {
        // Turned into a std::string because comparing two char pointers would compare addresses
        // and not the text.
        if (std::string(c.name) == "no rights" && ::geteuid() == 0)
            continue; // root lists any folder
        SCOPED_TRACE(c.name);
        delegate->setLogoFolderPath(logos); // back to a full list
        // Waits for both logos, so that the empty lists that follow are a real change and not the
        // leftover of the previous case.
        ASSERT_TRUE(spinUntil([&] { return delegate->logoFilenames().size() == 2; }));
        notices.clear();
        delegate->setLogoFolderPath(c.make());
        // The empty list at once, then the scan's; and no third.
        ASSERT_TRUE(spinUntil([&] { return notices.size() >= 2; }, std::chrono::seconds(30)));
        settle();
        EXPECT_EQ(notices, (QList<QStringList>{{}, {}}));
        // Leaves the case's folder and waits, so that notices still under way do not reach the
        // count of the next case.
        delegate->setLogoFolderPath(QStringLiteral(""));
        settle();
    }
}

TEST_F(FolderWatchTest, FiftyFilesCopiedAtOnceGiveFewNoticesAndOneFinalList)
{
    // The images are encoded here first. Copying finished files is quick, which keeps the fifty
    // changes close together in time.
    const QString staging = makeTempFolder(QStringLiteral("staging"));
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        // Padded to two digits so that order by name equals order by number: logo02 comes before
        // logo10, while logo2 would come after it.
        const QString name = QStringLiteral("logo%1.png").arg(i, 2, 10, QLatin1Char('0'));
        writeImage(staging + QLatin1Char('/') + name);
        expected.append(name);
    }
    const QString logos = makeTempFolder(QStringLiteral("logos"));
    start();
    delegate->setLogoFolderPath(logos);
    ASSERT_TRUE(spinUntil([&] { return notices.size() == 2; }));
    notices.clear();

    for (const QString &name : std::as_const(expected))
        ASSERT_TRUE(QFile::copy(staging + QLatin1Char('/') + name, logos + QLatin1Char('/') + name));
    // Waits for the complete list and not for the first notice, because a scan that runs in the
    // middle of the copying may find only some of the files.
    ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty() && notices.last() == expected; }));
    settle();
    EXPECT_LE(notices.size(), 3) << "one gathering window, perhaps two";
    EXPECT_EQ(notices.last(), expected);
    EXPECT_EQ(delegate->logoFilenames(), expected);
}

TEST_F(FolderWatchTest, AnExecutableAddedToActionsReloadsTheActions)
{
    start();
    // -1 means that no action has this name, so the check at the end shows a real change.
    EXPECT_EQ(delegate->actionsController()->itemIndexOfActionName(QStringLiteral("RollCredits")), -1);
    const QString path = actions + QStringLiteral("/RollCredits.sh");
    writeText(path, "#!/bin/sh\nexit 0\n");
    // The right to execute arrives after the content, as a second change. The wait below is
    // therefore for the action itself and not for the first event. The action is found without its
    // .sh ending.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(spinUntil(
        [&] { return delegate->actionsController()->itemIndexOfActionName(QStringLiteral("RollCredits")) >= 0; },
        std::chrono::seconds(3)));
    // The actions folder is not the logo folder: nothing about logos.
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(FolderWatchTest, EventRecordsCarryIdPathFlagAndDeliveryTime)
{
    const QString logos = makeTempFolder(QStringLiteral("logos"));
    start();
    // Set with a trailing separator: the event path is the clean folder, and
    // it still leads to a rescan.
    delegate->setLogoFolderPath(logos + QLatin1Char('/'));
    ASSERT_TRUE(spinUntil([&] { return notices.size() == 2; }));
    notices.clear();

    // Taken before the write, so the time measured below covers the whole wait from the change to
    // its delivery.
    const QDateTime before = QDateTime::currentDateTime();
    writeImage(logos + QStringLiteral("/first.png"));
    ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }, std::chrono::seconds(3)));
    EXPECT_EQ(notices.last(), QStringList{"first.png"});
    // One written file gives one record, even though creating and filling it are separate steps on
    // disk.
    ASSERT_EQ(delegate->records.size(), 1);
    const QVariantMap record = delegate->records.first();
    // QVariantMap keeps its keys sorted, so this compares the exact set of keys and does not
    // depend on the order they were inserted in.
    EXPECT_EQ(record.keys(), (QStringList{"flag", "id", "path", "time"}));
    EXPECT_EQ(record.value("id").typeId(), QMetaType::ULongLong);
    EXPECT_GT(record.value("id").toULongLong(), 0u);
    EXPECT_EQ(record.value("path").toString(), logos);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{4,}$")).match(record.value("flag").toString()).hasMatch())
        << qPrintable(record.value("flag").toString());
    EXPECT_EQ(record.value("flag").toString(), QStringLiteral("0001"));
    // Taken at delivery, after the gathering window.
    const QDateTime time = record.value("time").toDateTime();
    // The lower bound shows that the event was held back for gathering: a time taken when the file
    // was written would be close to 0 ms.
    EXPECT_GE(before.msecsTo(time), 900);
    EXPECT_LE(time, QDateTime::currentDateTime());

    // A later batch has a larger id.
    settle();
    writeImage(logos + QStringLiteral("/second.png"));
    ASSERT_TRUE(spinUntil([&] { return delegate->records.size() == 2; }, std::chrono::seconds(3)));
    EXPECT_GT(delegate->records.last().value("id").toULongLong(), record.value("id").toULongLong());
}

TEST_F(FolderWatchTest, OnlyOneWatchExistsAfterStartUpAndSeveralChangesOfFolder)
{
    const QString first = makeTempFolder(QStringLiteral("first"));
    const QString second = makeTempFolder(QStringLiteral("second"));
    // Set at start-up from the settings (which starts a watch) and watched
    // again when the interface is up: the second replaces the first.
    defaults().setValue(QStringLiteral("defaultLogoFolderPath"), first);
    defaults().setValue(QStringLiteral("defaultLogoName"), QStringLiteral("station.png"));
    start();
    EXPECT_EQ(delegate->logoFolderPath(), first);
    EXPECT_EQ(delegate->defaultLogoFileName(), QStringLiteral("station.png"));
    ASSERT_NE(delegate->fsEventsStream(), nullptr);
    // The actions folder comes first and the logo folder second; the comparison depends on that
    // order.
    EXPECT_EQ(delegate->fsEventsStream()->paths(), (QStringList{actions, first}));
    // The empty list the start-up posts at once, then its scan's.
    ASSERT_TRUE(spinUntil([&] { return notices.size() == 2; }, std::chrono::seconds(30)));
    settle();
    notices.clear();
    writeImage(first + QStringLiteral("/one.png"));
    ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }, std::chrono::seconds(3)));
    settle();
    // Exactly one notice for one file. A first watch still alive beside the second would have
    // reported the same change again.
    EXPECT_EQ(notices, QList<QStringList>{{"one.png"}});

    // Two changes in a row without turning the event loop, so the folder is replaced before its
    // scan could be reported. The last folder set must win.
    delegate->setLogoFolderPath(second);
    delegate->setLogoFolderPath(first);
    EXPECT_EQ(delegate->fsEventsStream()->paths(), (QStringList{actions, first}));
    // Each change empties the list at once: the scan of the folder has
    // reported once it holds the image again.
    ASSERT_TRUE(
        spinUntil([&] { return delegate->logoFilenames() == QStringList{"one.png"}; }, std::chrono::seconds(30)));
    settle();
    // Both lists are emptied after the wait, so the counts below belong to the two writes that
    // follow.
    notices.clear();
    delegate->records.clear();
    writeImage(first + QStringLiteral("/two.png"));
    writeImage(second + QStringLiteral("/elsewhere.png")); // no longer watched
    ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }, std::chrono::seconds(3)));
    settle();
    EXPECT_EQ(notices, (QList<QStringList>{{"one.png", "two.png"}}));
    // Two folders were written to but only one record arrived, and its path names the folder still
    // watched.
    ASSERT_EQ(delegate->records.size(), 1);
    EXPECT_EQ(delegate->records.first().value("path").toString(), first);

    // Stopped, nothing reports.
    delegate->unsubscribeToFolderChanges();
    EXPECT_EQ(delegate->fsEventsStream(), nullptr);
    writeImage(first + QStringLiteral("/three.png"));
    settle();
    // The count is the same as before the write; the list was not cleared in between.
    EXPECT_EQ(delegate->records.size(), 1);
}
