/*
 * Tests the settings store platform::Defaults against real INI files: typed reads, registered
 * fallback values, value types kept through the file, refused and failed writes, change signals
 * and use from several threads. Most tests build a path, construct one or more Defaults on it,
 * change values and then compare what the object returns with the raw bytes on disk. Objects
 * opened on the same path share their values and signals, so a test that wants its data read from
 * disk must first let the earlier objects go or write the file by hand before opening it.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPoint>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TestSupport.h"
#include "platform/Defaults.h"

using platform::Defaults;

namespace {

// Only builds the path; the file itself is not created here. A test that needs contents calls
// writeFile before it constructs its Defaults.
QString settingsFile(const QString &name)
{
    return vantelo::test::makeTempFolder(QStringLiteral("defaults")) + QLatin1Char('/') + name;
}

// A file that cannot be opened reads as empty, so a check that some text is absent proves little
// alone; pair it with one for text that must be there.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as failure, since write returns the number of bytes taken or -1. The QFile
// closes on return, so the bytes are flushed before a Defaults opens the path.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

} // namespace

TEST(Defaults, AbsentKeysReadAsFalseZeroOrEmpty)
{
    Defaults defaults(settingsFile(QStringLiteral("absent.ini")));
    // Only value() tells an absent key from a stored false, 0 or empty text; the typed getters
    // below give the same answer for both.
    EXPECT_FALSE(defaults.value(QStringLiteral("ChainByDefault")).isValid());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("ChainByDefault")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("videoCardBufferSize")), 0);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("MovieSpeed")), 0.0);
    EXPECT_TRUE(defaults.stringForKey(QStringLiteral("ScheduleFilePath")).isEmpty());
    EXPECT_TRUE(defaults.arrayForKey(QStringLiteral("LiveSources")).isEmpty());
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("presetNodes")).isEmpty());
    EXPECT_TRUE(defaults.dataForKey(QStringLiteral("blob")).isEmpty());

    // A value of another kind also reads as empty, not as garbage.
    defaults.setValue(QStringLiteral("list"), QVariantList{1, 2});
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("list")), 0);
    EXPECT_TRUE(defaults.stringForKey(QStringLiteral("list")).isEmpty());
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("list")).isEmpty());
}

TEST(Defaults, StoredValuesOverrideRegisteredOnesThatAreNeverWritten)
{
    const QString path = settingsFile(QStringLiteral("registered.ini"));
    Defaults defaults(path);
    // Registered values form a layer beneath the stored ones: a getter looks there only when the
    // key has no stored value.
    defaults.registerDefaults({{QStringLiteral("technicalLogLevel"), 2},
                               {QStringLiteral("ATEMSwitcherIPAddress"), QStringLiteral("192.168.0.1")},
                               {QStringLiteral("JPEGPlaySound"), true},
                               {QStringLiteral("MovieSpeed"), 1.0}});
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("technicalLogLevel")), 2);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ATEMSwitcherIPAddress")), QStringLiteral("192.168.0.1"));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("JPEGPlaySound")));

    defaults.setValue(QStringLiteral("technicalLogLevel"), 3);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("technicalLogLevel")), 3);
    // A stored false must win over the registered true, so the lookup has to ask whether a value
    // is stored, not whether it is truthy.
    defaults.setValue(QStringLiteral("JPEGPlaySound"), false);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("JPEGPlaySound")));

    // A later registration replaces the earlier one but never a stored value.
    defaults.registerDefaults({{QStringLiteral("technicalLogLevel"), 1}});
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("technicalLogLevel")), 3);

    // The stored values alone: what the file holds, never the factory values.
    EXPECT_EQ(defaults.storedValues(), (QVariantMap{{QStringLiteral("technicalLogLevel"), qint64(3)},
                                                    {QStringLiteral("JPEGPlaySound"), false}}));

    defaults.removeObject(QStringLiteral("technicalLogLevel"));
    // The result is 1, not 2: removing the stored 3 uncovers the registered layer, where the
    // second registration has replaced the first.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("technicalLogLevel")), 1);

    // The object is still alive here, so both the writes and the removal must have reached the
    // file without waiting for its destructor.
    const QByteArray file = fileContents(path);
    EXPECT_TRUE(file.contains("JPEGPlaySound")) << file.constData();
    EXPECT_FALSE(file.contains("technicalLogLevel")) << file.constData();
    EXPECT_FALSE(file.contains("ATEMSwitcherIPAddress")) << file.constData();
    EXPECT_FALSE(file.contains("MovieSpeed")) << file.constData();
}

// Every kind of value comes back from the file with its type, nested too.
TEST(Defaults, ValuesKeepTheirTypesThroughTheFile)
{
    const QString path = settingsFile(QStringLiteral("types.ini"));
    // The 250 milliseconds are there to catch a date format that stops at whole seconds.
    const QDateTime date = QDateTime(QDate(2024, 3, 31), QTime(1, 30, 15, 250), QTimeZone::utc());
    // Nests a list in a map in a map, so encoding has to recurse. The byte array needs its
    // explicit length 3 because it starts with a zero byte, where a plain C string would end. The
    // value 1 << 40 does not fit in 32 bits.
    const QVariantMap player{{QStringLiteral("name"), QStringLiteral("Player 1")},
                             {QStringLiteral("resizeMode"), 2},
                             {QStringLiteral("enabled"), true},
                             {QStringLiteral("volume"), 0.1},
                             {QStringLiteral("identifier"), QByteArray("\x00\x01\xff", 3)},
                             {QStringLiteral("started"), date},
                             {QStringLiteral("outputSettings"),
                              QVariantMap{{QStringLiteral("videoCardBufferSize"), qint64(1) << 40},
                                          {QStringLiteral("channels"), QVariantList{1, 2.5, false, QStringLiteral("3")}}}}};
    // Values picked to break a careless encoding. Texts such as "@Int(5)" look like the file's own
    // type marks and must stay texts. -9007199254740993 is -(2^53 + 1), which a detour through
    // double would round to ...992. The unsigned value is the largest quint64 and overflows
    // qint64. 2.0 must not return as an integer, and 5e-324 is the smallest positive double.
    const std::vector<std::pair<QString, QVariant>> values = {
        {QStringLiteral("text"), QStringLiteral("a = b; c, \"d\"\ttab\nline \u00e9\u6f22")},
        {QStringLiteral("emptyText"), QString()},
        {QStringLiteral("textWithAt"), QStringLiteral("@Int(5)")},
        {QStringLiteral("textWithTwoAts"), QStringLiteral("@@x")},
        {QStringLiteral("numberAsText"), QStringLiteral("5")},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("negative"), -12},
        {QStringLiteral("large"), qint64(-9007199254740993)},
        {QStringLiteral("unsigned"), quint64(18446744073709551615ULL)},
        {QStringLiteral("tenth"), 0.1},
        {QStringLiteral("whole double"), 2.0},
        {QStringLiteral("tiny"), 5e-324},
        {QStringLiteral("data"), QByteArray("\x00" "binary\r\n", 9)},
        {QStringLiteral("date"), date},
        {QStringLiteral("list"), QVariantList{player, QVariantList{}, QVariantMap{}}},
        {QStringLiteral("newV3Players"), QVariantMap{{QStringLiteral("0"), player}}},
        {QStringLiteral("group/with slash"), 7},
    };
    {
        Defaults defaults(path);
        for (const auto &[key, value] : values)
            ASSERT_TRUE(defaults.setValue(key, value)) << key.toStdString();
    }
    // A new object after the last one on the file went away reads the file.
    Defaults reread(path);
    for (const auto &[key, value] : values) {
        const QVariant back = reread.value(key);
        SCOPED_TRACE(key.toStdString());
        // A null QString equals an empty one, so emptyText passes whichever of the two comes back.
        EXPECT_EQ(back, value) << back.toString().toStdString();
        // Integers come back as 64-bit: -12 goes in as Int and returns as LongLong. The equality
        // check above still holds, because QVariant compares numbers across integer types.
        if (value.typeId() == QMetaType::Int) {
            EXPECT_EQ(back.typeId(), QMetaType::LongLong);
        } else if (value.typeId() != QMetaType::QDateTime) {
            EXPECT_EQ(back.typeId(), value.typeId()) << back.typeName();
        }
    }
    // The loop checks only the outermost type, so the types inside a nested map are checked here
    // one by one.
    const QVariantMap backPlayer = reread.dictionaryForKey(QStringLiteral("newV3Players")).value(QStringLiteral("0")).toMap();
    EXPECT_EQ(backPlayer.value(QStringLiteral("enabled")).typeId(), QMetaType::Bool);
    EXPECT_EQ(backPlayer.value(QStringLiteral("volume")).typeId(), QMetaType::Double);
    EXPECT_EQ(backPlayer.value(QStringLiteral("identifier")).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(backPlayer.value(QStringLiteral("started")).toDateTime(), date);
    EXPECT_EQ(backPlayer.value(QStringLiteral("outputSettings")).toMap().value(QStringLiteral("videoCardBufferSize")).toLongLong(),
              qint64(1) << 40);
}

// Numbers in the file are read in the C locale, whatever the user's locale;
// texts written by hand (or by a text field) read as numbers.
TEST(Defaults, NumbersStoredAsTextReadInTheCLocale)
{
    // A default-constructed QLocale copies the current default, which is kept to be put back at
    // the end, as the default applies to the whole process.
    const QLocale previous;
    // German writes the decimal separator as a comma, so code that used the default locale would
    // misread "2.5" and accept "0,5".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString path = settingsFile(QStringLiteral("text.ini"));
    ASSERT_TRUE(writeFile(path, "[General]\nMonth Time Interval=5\nspeed=2.5\nflag=YES\nother=true\n"
                                "zero=0\nbadNumber=abc\nspaced= 7 \nhalf=0,5\n"));
    Defaults defaults(path);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Month Time Interval")), 5);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("speed")), 2.5);
    // The text "2.5" gives 2 as an integer: the fraction is dropped, not rounded up to 3.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("speed")), 2);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("other")));
    // Any text that reads as a nonzero number counts as true, here "5", just as "YES" and "true"
    // do; "0" below is false.
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("Month Time Interval")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("zero")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("badNumber")), 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("spaced")), 7);
    // "0,5" is no number in the C locale.
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("half")), 0.0);

    defaults.setValue(QStringLiteral("ratio"), 0.25);
    // Writing must ignore the locale too: with German rules this text would be "0,25".
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("ratio")), QStringLiteral("0.25"));
    EXPECT_TRUE(fileContents(path).contains("0.25"));
    QLocale::setDefault(previous);
}

TEST(Defaults, DamagedValueReadsAsTextAndSparesTheOthers)
{
    const QString path = settingsFile(QStringLiteral("damaged.ini"));
    // After C++ unescaping, the broken line holds a map cut off after its first key, with no value
    // and no closing brace. The unknown line is well formed but names a kind the reader does not
    // have.
    ASSERT_TRUE(writeFile(path, "[General]\nbroken=@@Map({\\\"a\\\":)\ngood=@@Int(4)\nunknown=@@Thing(1)\n"));
    Defaults defaults(path);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("good")), 4);
    // An undecodable value falls back to its text instead of becoming invalid, so nothing is lost,
    // while the map getter still returns an empty map.
    EXPECT_EQ(defaults.value(QStringLiteral("broken")).typeId(), QMetaType::QString);
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("broken")).isEmpty());
    // One of the two leading @ signs is an escape and is taken off on reading, so "@@Thing(1)"
    // comes back as "@Thing(1)".
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("unknown")), QStringLiteral("@Thing(1)"));
}

TEST(Defaults, ValuesThatCannotBeStoredAreRefused)
{
    Defaults defaults(settingsFile(QStringLiteral("refused.ini")));
    // Stores a good value first, to show that a refused write leaves the old value in place.
    defaults.setValue(QStringLiteral("point"), 1);
    EXPECT_FALSE(defaults.setValue(QStringLiteral("point"), QPoint(1, 2)));
    // The list itself is a storable kind, so the check has to look at its elements; one bad
    // element refuses the whole list.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("nested"), QVariantList{QPoint(1, 2)}));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("point")), 1);
    EXPECT_FALSE(defaults.value(QStringLiteral("nested")).isValid());
    // An invalid value removes the key.
    EXPECT_TRUE(defaults.setValue(QStringLiteral("point"), QVariant()));
    EXPECT_FALSE(defaults.value(QStringLiteral("point")).isValid());
}

TEST(Defaults, UnwritableFileKeepsTheValueForThisRunAndSaysSo)
{
    // A folder in the file's place cannot be written, whoever runs the test.
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("locked"));
    const QString path = folder + QStringLiteral("/locked.ini");
    ASSERT_TRUE(QDir().mkpath(path));
    Defaults defaults(path);
    // False reports the failed write, not a refused value: the value is still taken into memory,
    // as the next check shows.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("GenerateLogs"), true));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("GenerateLogs")));
    ASSERT_TRUE(QDir(path).removeRecursively());
    // This write must carry everything not yet on disk, so GenerateLogs, whose own write failed,
    // reaches the file together with ShowInspector.
    EXPECT_TRUE(defaults.setValue(QStringLiteral("ShowInspector"), true));
    EXPECT_TRUE(fileContents(path).contains("GenerateLogs"));
    EXPECT_TRUE(fileContents(path).contains("ShowInspector"));
}

// Each change is signalled once per key, to every object on the same file,
// and only when the value read actually changes.
TEST(Defaults, ChangesAreSignalledPerKeyToEveryObjectOnTheFile)
{
    const QString path = settingsFile(QStringLiteral("signals.ini"));
    Defaults first(path);
    Defaults second(path);
    std::vector<std::pair<QString, QVariant>> seenBySecond;
    // Listens on the second object while all changes go through the first, so each entry proves
    // that a signal crossed between objects.
    QObject::connect(&second, &Defaults::valueChanged, [&](const QString &key, const QVariant &value) {
        seenBySecond.emplace_back(key, value);
    });
    QObject context;
    std::vector<QVariant> observed;
    first.observe(QStringLiteral("MovieSpeed"), &context, [&](const QVariant &value) { observed.push_back(value); });

    first.setValue(QStringLiteral("MovieSpeed"), 1.5);
    first.setValue(QStringLiteral("MovieSpeed"), 1.5);      // unchanged: no signal
    first.setValue(QStringLiteral("ShowInspector"), true);
    // MovieSpeed stays silent, since the stored 1.5 hides the new 1.0. LoopByDefault is signalled:
    // it goes from invalid to false, a change in value() even though boolForKey reads false both
    // times.
    first.registerDefaults({{QStringLiteral("MovieSpeed"), 1.0}, {QStringLiteral("LoopByDefault"), false}});
    first.removeObject(QStringLiteral("MovieSpeed"));      // falls back to the registered 1.0
    first.removeObject(QStringLiteral("MovieSpeed"));      // nothing stored: no signal

    // The observer hears only its own key: 1.5 when set, then 1.0 on removal. No event loop has
    // run since, so delivery within one thread must be direct. The assertion also guards the
    // indexing below.
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[0], QVariant(1.5));
    EXPECT_EQ(observed[1], QVariant(1.0));
    ASSERT_EQ(seenBySecond.size(), 4u);
    EXPECT_EQ(seenBySecond[0].first, QStringLiteral("MovieSpeed"));
    EXPECT_EQ(seenBySecond[1].first, QStringLiteral("ShowInspector"));
    EXPECT_EQ(seenBySecond[2].first, QStringLiteral("LoopByDefault"));
    EXPECT_EQ(seenBySecond[3], std::make_pair(QStringLiteral("MovieSpeed"), QVariant(1.0)));
    // The second object registered nothing, yet reads 1.0: registered values are shared by the
    // objects on one file, like the stored ones.
    EXPECT_DOUBLE_EQ(second.doubleForKey(QStringLiteral("MovieSpeed")), 1.0);
}

TEST(Defaults, ObserverIsCalledOnItsContextThread)
{
    Defaults defaults(settingsFile(QStringLiteral("thread.ini")));
    QObject context; // lives on the main thread
    std::atomic<int> calls{0};
    std::atomic<bool> onMainThread{true};
    const auto connection = defaults.observe(QStringLiteral("ShowThumbnails"), &context, [&](const QVariant &value) {
        // Thread and value are folded into one flag before the counter goes up, so once the test
        // sees the count of 1 the flag is final.
        onMainThread = onMainThread && QThread::currentThread() == context.thread() && value.toBool();
        ++calls;
    });
    std::thread writer([&] { defaults.setValue(QStringLiteral("ShowThumbnails"), true); });
    // Joining first means the change is complete before the main thread runs its event loop, which
    // is what delivers the call queued for the context.
    writer.join();
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onMainThread);

    QObject::disconnect(connection);
    defaults.setValue(QStringLiteral("ShowThumbnails"), false);
    vantelo::test::spinFor(std::chrono::milliseconds(20)); // nothing may come to the disconnected observer
    EXPECT_EQ(calls.load(), 1);
}

// Readers on other threads always see a whole value, never a torn one.
TEST(Defaults, ReadsFromManyThreadsWhileAnotherWrites)
{
    Defaults defaults(settingsFile(QStringLiteral("concurrent.ini")));
    // The two fields belong together: "a" goes with 1 and "b" with 2. A reader that sees "a" with
    // 2 has caught a mix of two writes.
    const QVariantMap a{{QStringLiteral("which"), QStringLiteral("a")}, {QStringLiteral("n"), 1}};
    const QVariantMap b{{QStringLiteral("which"), QStringLiteral("b")}, {QStringLiteral("n"), 2}};
    // Must be stored before the readers start, as an absent key gives an empty map, which they
    // would count as bad.
    defaults.setValue(QStringLiteral("map"), a);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const QVariantMap map = defaults.dictionaryForKey(QStringLiteral("map"));
                const QString which = map.value(QStringLiteral("which")).toString();
                const qint64 n = map.value(QStringLiteral("n")).toLongLong();
                if (!((which == QLatin1String("a") && n == 1) || (which == QLatin1String("b") && n == 2)))
                    ++bad;
            }
        });
    }
    // Even rounds write b and odd rounds write a. As a is stored beforehand, each write is a real
    // change and cannot be skipped as unchanged.
    for (int i = 0; i < 200; ++i)
        defaults.setValue(QStringLiteral("map"), i % 2 ? a : b);
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Defaults, StandardInstanceLivesInTheConfigFolder)
{
    Defaults &standard = Defaults::standard();
    EXPECT_EQ(&standard, &Defaults::standard());
    // Relies on XDG_CONFIG_HOME being set for the test run; the variable is read here, not
    // assigned.
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelvra/VanteloVideoTests.ini");
    EXPECT_EQ(standard.filePath(), expected);
    standard.setValue(QStringLiteral("GenerateLogs"), true);
    EXPECT_TRUE(fileContents(expected).contains("GenerateLogs"));
    // Another object on the same file sees it at once.
    Defaults other(expected);
    EXPECT_TRUE(other.boolForKey(QStringLiteral("GenerateLogs")));
}

// An observer may end another object on the same file (a window closing when
// a setting changes); that object is then no longer signalled.
TEST(Defaults, ObserverMayDestroyAnotherObjectOnTheFile)
{
    const QString path = settingsFile(QStringLiteral("destroy.ini"));
    Defaults first(path);
    // Held by pointer so that the observer below can destroy it in the middle of a signal.
    auto second = std::make_unique<Defaults>(path);
    int secondCalls = 0;
    QObject::connect(second.get(), &Defaults::valueChanged, [&] { ++secondCalls; });
    // Resets the pointer while the change is still being passed round, so the sender must not
    // touch an object that has gone since it began.
    QObject::connect(&first, &Defaults::valueChanged, [&] { second.reset(); });
    first.setValue(QStringLiteral("BlackInterface"), true);
    EXPECT_FALSE(second);
    // The order in which the objects are signalled is left open: the second may hear the change
    // once before it is destroyed, or not at all.
    EXPECT_LE(secondCalls, 1);
    EXPECT_TRUE(first.boolForKey(QStringLiteral("BlackInterface")));
}
