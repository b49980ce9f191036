/*
 * Checks the table of factory settings as consumers see it, through the one process-wide
 * platform::Defaults object. The tests put a new home folder in place first, because the table's
 * folder paths are built from it, and then register the table or ask for it directly. What comes
 * back is compared with a hand-written list of keys, values and types, with folders on disk and
 * with the bytes of the settings file. One test needs a process of its own, since it expects
 * settings that nobody has touched. The others store, remove or look up values on the shared
 * object and rely on ScopedProcessSettings to undo it.
 */
#include <gtest/gtest.h>

#include "OwnProcess.h"
#include "TestSupport.h"
#include "tests/doubles/ScopedProcessSettings.h"
#include "appbase/FactoryDefaults.h"
#include "platform/Defaults.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>

namespace {

// Points $HOME at a new empty folder so Documents and Pictures are fresh.
// Each test holds a ScopedProcessSettings first: $HOME and the settings it
// stores are put back for the tests after it.
QString useFreshHome()
{
    const QString home = vantelo::test::makeTempFolder(QStringLiteral("home"));
    // The last argument 1 lets setenv replace a HOME that is already set; with 0 the old one would
    // stay. setenv copies the text, so the temporary byte array may go away after the call.
    setenv("HOME", QFile::encodeName(home).constData(), 1);
    return home;
}

// The key is a borrowed pointer, so the text behind it must outlive the row. The value's variant
// type counts as much as its content, because the first test compares both.
struct Row {
    const char *key;
    QVariant value; // factory value with its type
};

// Every key with its type and value, except those that name folders or come
// from the metadata resource (checked on their own below).
std::vector<Row> fixedRows()
{
    // The C++ type of each initialiser decides the expected variant type: false gives Bool, 10.0
    // gives Double, int(2) gives Int and qulonglong(1) gives ULongLong. Writing 10 in place of
    // 10.0 would make the test expect an Int.
    std::vector<Row> rows = {
        {"Preferences Initialized", false},
        {"StillImagesDefaultDuration", 10.0},
        {"isAutoCueDelayed", false},
        {"autoCueDelay", 2.0},
        {"LoopByDefault", false},
        {"ChainByDefault", false},
        {"CueByDefault", false},
        {"KeyByDefault", false},
        {"fileNameColorDisplay", false},
        {"updateAbsoluteStartTimes", false},
        {"useImagesAsLogos", false},
        {"defaultResizeMode", int(2)},
        {"technicalLogLevel", int(2)},
        {"ShowJogShuttle", false},
        {"MovieSpeed", 1.0},
        {"JPEGCompressionQuality", 0.5},
        {"JPEGPlaySound", true},
        {"GPICommanderSerialNumber", QStringLiteral("<None>")},
        {"GPICommanderTriggerAllDocuments", false},
        {"GPICommanderStopActionInputIndex", int(0)},
        {"GPICommanderPlayActionInputIndex", int(0)},
        {"GPICommanderPauseActionInputIndex", int(0)},
        {"GPICommanderCueNextActionInputIndex", int(0)},
        {"GPICommanderReleasePauseActionInputIndex", int(0)},
        {"GPICommanderReCueActionInputIndex", int(0)},
        {"GPICommanderPlayingActionOutputIndex", int(0)},
        {"GPICommanderPausedActionOutputIndex", int(0)},
        {"GPICommanderCuedActionOutputIndex", int(0)},
        {"enabledMIDI", false},
        {"MIDISourceName", QString("")},
        {"MIDIDestinationName", QString("")},
        {"sendMIDIEventsToAllOpenDocuments", false},
        {"ShowThumbnails", true},
        {"ATEMSwitcherUseSwitcher", false},
        {"ATEMSwitcherIPAddress", QStringLiteral("192.168.0.1")},
        {"ATEMSwitcherSelectedVideoSourceIndex", int(1)},
        {"GenerateLogs", true},
        {"enableTorvexaPlayoutEngine", true},
        {"ScheduleIsEnabled", false},
        {"logoEnabledByDefault", false},
        {"waitForLogo", false},
        {"defaultLogoFolderPath", QString("")},
        {"defaultLogoName", QString("")},
        {"DefaultDetailsLevel", qulonglong(1)},
        {"ShowInspector", false},
        {"ShowLogWindowOnError", true},
        {"ATEMAutoCueNextItem", true},
    };
    // Static because the rows keep constData() pointers into these byte arrays and are used after
    // the function has returned. With a plain local array those pointers would dangle.
    static const QByteArray midiKeys[] = {
        "MIDIChannelStopButton", "MIDINoteStopButton", "MIDIChannelPauseButton", "MIDINotePauseButton",
        "MIDIChannelPlayButton", "MIDINotePlayButton", "MIDIChannelSkipToNextButton", "MIDINoteSkipToNextButton",
        "MIDIChannelSkipToPreviousButton", "MIDINoteSkipToPreviousButton", "MIDIChannelLoopButton",
        "MIDINoteLoopButton", "MIDIChannelChainButton", "MIDINoteChainButton", "MIDIChannelCueButton",
        "MIDINoteCueButton", "MIDIChannelAlphaKeyButton", "MIDINoteAlphaKeyButton",
    };
    // The loop goes by reference: a copy of the key could share its data, but its lifetime would
    // then no longer be plain to see. Each of these keys is expected to be an Int of 0.
    for (const QByteArray &key : midiKeys)
        rows.push_back({key.constData(), int(0)});
    return rows;
}

// A different value of the same kind, as a user would store it.
QVariant changed(const QVariant &value)
{
    // The result must differ from the input and keep its type, or the override test proves
    // nothing. For example int 2 becomes 9, qulonglong 1 becomes 4, 10.0 becomes 11.5 and an empty
    // string becomes "/changed".
    switch (value.typeId()) {
    case QMetaType::Bool: return !value.toBool();
    case QMetaType::Int: return value.toInt() + 7;
    case QMetaType::ULongLong: return value.toULongLong() + 3;
    case QMetaType::Double: return value.toDouble() + 1.5;
    case QMetaType::QString: return value.toString() + QStringLiteral("/changed");
    // Reached for the metadata list. One map with a single made-up key stands in for a user's
    // list.
    default: return QVariantList{QVariantMap{{QStringLiteral("Key"), QStringLiteral("k")}}};
    }
}

// The typed read the consumers of each kind use.
QVariant typedRead(const platform::Defaults &defaults, const QString &key, int typeId)
{
    // The type comes from the expected value, not from what is stored, so a value stored under the
    // wrong type still goes through the accessor its consumer would use. The casts to int and
    // qulonglong give the returned variant the requested type, whatever integer width
    // integerForKey returns.
    switch (typeId) {
    case QMetaType::Bool: return defaults.boolForKey(key);
    case QMetaType::Int: return int(defaults.integerForKey(key));
    case QMetaType::ULongLong: return qulonglong(defaults.integerForKey(key));
    case QMetaType::Double: return defaults.doubleForKey(key);
    case QMetaType::QString: return defaults.stringForKey(key);
    default: return defaults.arrayForKey(key);
    }
}

} // namespace

TEST(FactoryDefaults, EveryKeyReadsBackWithItsTypeOnAFreshAccount)
{
    // The standard settings are one object per process: a fresh account is a
    // fresh process.
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    const vantelo::test::ScopedProcessSettings settings;
    const QString home = useFreshHome();
    platform::Defaults &defaults = platform::Defaults::standard();
    // Registered only after HOME has changed, since the folder checks below expect paths inside
    // the new home.
    FactoryDefaults::registerFactoryDefaults();

    const std::vector<Row> rows = fixedRows();
    for (const Row &row : rows) {
        const QString key = QString::fromLatin1(row.key);
        const QVariant value = defaults.value(key);
        // Types are compared apart from values because QVariant's == converts between numeric
        // types. An Int 1 stored for MovieSpeed would equal the expected Double 1.0 and pass the
        // next line.
        EXPECT_EQ(value.typeId(), row.value.typeId()) << row.key;
        EXPECT_EQ(value, row.value) << row.key;
        EXPECT_EQ(typedRead(defaults, key, row.value.typeId()), row.value) << row.key;
    }

    // Folders: Library/Logs/Kelvra/<bundle>, Documents/<bundle> Logs, Pictures.
    const QString bundle = QCoreApplication::applicationName();
    // The technical log folder hangs off the platform's library folder, while the as-run folder
    // below is built straight from the home folder. Both end in the application name, so they
    // follow it if it changes.
    const QString technical = QDir(platform::Folders::libraryFolder()).filePath(QStringLiteral("Logs/Kelvra/") + bundle);
    const QString asRun = QDir(home).filePath(QStringLiteral("Documents/") + bundle + QStringLiteral(" Logs"));
    EXPECT_EQ(defaults.value(QStringLiteral("technicalLogFolderPath")).typeId(), QMetaType::QString);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("technicalLogFolderPath")), technical);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("asRunLogFolderPath")), asRun);
    EXPECT_TRUE(QFileInfo(technical).isDir());
    EXPECT_TRUE(QFileInfo(asRun).isDir());
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("JPEGDestinationFolder")), QDir(home).filePath(QStringLiteral("Pictures")));
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath(QStringLiteral("Pictures")))); // never created
    // The schedule file sits directly in the home folder, not under Documents. Only the path is
    // checked, not that the file exists.
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ScheduleFilePath")), QDir(home).filePath(QStringLiteral("Schedule.txt")));

    // Metadata keys come from the application's resource, the first two
    // naming the two metadata lines.
    const QVariant metadata = defaults.value(QStringLiteral("MetadataKeysArray"));
    EXPECT_EQ(metadata.typeId(), QMetaType::QVariantList);
    const QVariantList entries = metadata.toList();
    // An ASSERT, not an EXPECT, because entries[0] and entries[1] are read below and a shorter
    // list would be indexed past its end.
    ASSERT_GE(entries.size(), 2);
    for (const QVariant &entry : entries) {
        EXPECT_FALSE(entry.toMap().value(QStringLiteral("Key")).toString().isEmpty());
        EXPECT_FALSE(entry.toMap().value(QStringLiteral("DisplayName")).toString().isEmpty());
    }
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("MetadataLine1Key")), entries[0].toMap().value(QStringLiteral("Key")).toString());
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("MetadataLine2Key")), entries[1].toMap().value(QStringLiteral("Key")).toString());

    // Nothing beyond the table, nothing of it written to the settings file.
    EXPECT_EQ(FactoryDefaults::factoryDefaults().size(), qsizetype(rows.size()) + 7);
    // The file may not exist at all when nothing was stored. A failed open therefore counts as
    // nothing written and is not an error.
    QFile file(defaults.filePath());
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains("ATEMSwitcherIPAddress"));
    }
}

TEST(FactoryDefaults, StoredValuesOverrideTheTableAndRemovalReturnsToIt)
{
    const vantelo::test::ScopedProcessSettings settings;
    useFreshHome();
    platform::Defaults &defaults = platform::Defaults::standard();
    FactoryDefaults::registerFactoryDefaults();
    // A copy of the table drives both loops, so a key added to it later is covered here without a
    // change to this test.
    const QVariantMap table = FactoryDefaults::factoryDefaults();

    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QVariant stored = changed(it.value());
        // setValue must report success before the read means anything; otherwise the read would
        // show the factory value and hide the cause.
        ASSERT_TRUE(defaults.setValue(it.key(), stored)) << qPrintable(it.key());
        EXPECT_EQ(typedRead(defaults, it.key(), it.value().typeId()), stored) << qPrintable(it.key());
        // Guards the test itself: if changed() ever returned its input, the line above would pass
        // without an override having taken place.
        EXPECT_NE(typedRead(defaults, it.key(), it.value().typeId()), it.value()) << qPrintable(it.key());
    }
    // A second pass, started once each key has been stored, so a removal is checked while other
    // keys still hold changed values.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        defaults.removeObject(it.key());
        EXPECT_EQ(defaults.value(it.key()), it.value()) << qPrintable(it.key());
        // The type is checked again because a value that went through storage could come back
        // equal but as another type.
        EXPECT_EQ(defaults.value(it.key()).typeId(), it.value().typeId()) << qPrintable(it.key());
    }
    // Compared with a literal as well, so that this check does not depend on the table copy.
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ATEMSwitcherIPAddress")), QStringLiteral("192.168.0.1"));

    // The removals wrote no factory value into the file.
    QFile file(defaults.filePath());
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains("192.168.0.1"));
    }
}

TEST(FactoryDefaults, KeysOutsideTheTableReadFalseZeroOrEmpty)
{
    const vantelo::test::ScopedProcessSettings settings;
    useFreshHome();
    platform::Defaults &defaults = platform::Defaults::standard();
    FactoryDefaults::registerFactoryDefaults();
    // Several of these are close to real keys: "enableMIDI" is one letter short of "enabledMIDI",
    // and "GPICommanderStopInputIndex" lacks the "Action" of its table key. A misspelt key reads
    // as false or 0 and raises no error.
    for (const char *key : {"enableMIDI", "Enable Scheduling", "showLogWindow", "newV3Players", "LiveSources",
                            "presetNodes", "Log_actions_in_as_run_logs", "videoCardBufferSize",
                            "GPICommanderStopInputIndex"}) {
        const QString name = QString::fromLatin1(key);
        // An invalid variant is how a caller can tell a missing key from a stored false or 0,
        // which the typed reads below cannot show.
        EXPECT_FALSE(defaults.value(name).isValid()) << key;
        EXPECT_FALSE(defaults.boolForKey(name)) << key;
        EXPECT_EQ(defaults.integerForKey(name), 0) << key;
        EXPECT_TRUE(defaults.arrayForKey(name).isEmpty()) << key;
    }
}

TEST(FactoryDefaults, DefaultFoldersAreMadeEvenWhenTheUserChoseOthers)
{
    const vantelo::test::ScopedProcessSettings settings;
    const QString home = useFreshHome();
    platform::Defaults &defaults = platform::Defaults::standard();
    const QString chosen = vantelo::test::makeTempFolder(QStringLiteral("chosen-logs"));
    // Stored before registration, so that registering meets a user's choice already in place.
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), chosen);
    defaults.setValue(QStringLiteral("technicalLogFolderPath"), chosen);

    FactoryDefaults::registerFactoryDefaults();

    // Registration must not replace the stored path, even though it goes on to make the default
    // folder.
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("asRunLogFolderPath")), chosen);
    const QString bundle = QCoreApplication::applicationName();
    EXPECT_TRUE(QFileInfo(QDir(home).filePath(QStringLiteral("Documents/") + bundle + QStringLiteral(" Logs"))).isDir());
    EXPECT_TRUE(QFileInfo(QDir(platform::Folders::libraryFolder()).filePath(QStringLiteral("Logs/Kelvra/") + bundle)).isDir());
}

TEST(FactoryDefaults, FolderThatCannotBeMadeIsReportedAndStillNamed)
{
    const vantelo::test::ScopedProcessSettings settings;
    const QString home = useFreshHome();
    // A plain file where the Documents folder should be.
    QFile blocker(QDir(home).filePath(QStringLiteral("Documents")));
    // Opening for writing creates the file. A path below a plain file cannot be made by any user,
    // root included, so the failure does not depend on access rights.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QList<platform::Error> presented;
    // Called directly with an error handler, without registering anything, so the reported error
    // can come only from this folder.
    const QString path = FactoryDefaults::defaultAsRunLogsDestinationDirectory(
        [&presented](const platform::Error &error) { presented.append(error); });

    const QString expected = QDir(home).filePath(QStringLiteral("Documents/") + QCoreApplication::applicationName() + QStringLiteral(" Logs"));
    EXPECT_EQ(path, expected);
    // The path is returned although the folder could not be made, and the error is told once.
    // ASSERT is needed because first() below requires a non-empty list.
    ASSERT_EQ(presented.size(), 1);
    EXPECT_FALSE(presented.first().description().isEmpty());

    // The table still registers the path; the rest of it is unaffected.
    presented.clear();
    const QVariantMap table = FactoryDefaults::factoryDefaults(
        [&presented](const platform::Error &error) { presented.append(error); });
    EXPECT_EQ(table.value(QStringLiteral("asRunLogFolderPath")).toString(), expected);
    // Building the whole table makes both log folders, yet only the as-run one is blocked, so one
    // error is expected.
    EXPECT_EQ(presented.size(), 1);
    EXPECT_TRUE(QFileInfo(table.value(QStringLiteral("technicalLogFolderPath")).toString()).isDir());

    // An existing folder is left alone, and nothing is reported.
    presented.clear();
    // The technical folder was made while the table was built just above, so this call finds it in
    // place.
    FactoryDefaults::defaultTechnicalLogsDestinationDirectory(
        [&presented](const platform::Error &error) { presented.append(error); });
    EXPECT_TRUE(presented.isEmpty());
}
