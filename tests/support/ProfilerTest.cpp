/*
 * Checks how the profiler cleans text for JSON, answers the report's fields, and collects the
 * device model and system profile, and how its command runner ends a process. The gathering calls
 * return at once and report through the delegate later, so those tests start the call, spin until
 * the recorder has an entry and only then read the result. Source paths are pointed at files in
 * temporary folders, while the commands themselves are real programs of the Linux system the tests
 * run on.
 */
#include <gtest/gtest.h>

#include "GatheringTestSupport.h"
#include "platform/PropertyList.h"
#include "support/Profiler.h"

#include <QDir>
#include <QJsonDocument>
#include <QTimeZone>

using namespace vantelo::test;

namespace {

// The wizard's side of the profiler: application facts and the calls made.
class RecordingProfilerDelegate : public ProfilerDelegate_Protocol
{
public:
    // Public so that a test can change one fact before the profiler asks for it, as the system
    // profile test does with the version.
    QVariantMap information = {{QStringLiteral("bundleName"), QStringLiteral("VanteloVideo")},
                               {QStringLiteral("bundleVersion"), QStringLiteral("3.2.0")},
                               {QStringLiteral("macOSVersionString"), QStringLiteral("12")}};
    QStringList calls;

    QVariantMap applicationInfo() const override { return information; }
    void systemProfileRetrieved() override { calls.append(QStringLiteral("systemProfileRetrieved")); }
    void deviceModelNameRetrieved() override { calls.append(QStringLiteral("deviceModelNameRetrieved")); }
};

} // namespace

TEST(Profiler, JsonSafeTextTable)
{
    // Double quotes turn into apostrophes, backslashes are dropped, and tab, line feed and
    // carriage return become two-character escapes; the other control characters in the table
    // vanish. Dropping has to come before escaping, or the new backslashes would be lost too:
    // backslash, quote, tab first loses its backslash, then becomes an apostrophe followed by the
    // two characters \t.
    const struct {
        QString text;
        QString safe;
    } cases[] = {
        {QStringLiteral("say \"hi\""), QStringLiteral("say 'hi'")},
        {QStringLiteral("C:\\path\\x"), QStringLiteral("C:pathx")},
        {QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
        {QStringLiteral("one\ntwo"), QStringLiteral("one\\ntwo")},
        {QStringLiteral("one\r\ntwo"), QStringLiteral("one\\r\\ntwo")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("end"), QStringLiteral("nulend")},
        {QStringLiteral("esc") + QChar(0x1B) + QStringLiteral("[0m"), QStringLiteral("esc[0m")},
        // A backslash written before a quote must not escape the quote.
        {QStringLiteral("\\\"\t"), QStringLiteral("'\\t")},
        {QStringLiteral("Zürich — ok"), QStringLiteral("Zürich — ok")},
    };
    for (const auto &row : cases) {
        const QString safe = Profiler::makeStringComplientForJsonFormat(row.text);
        EXPECT_EQ(safe, row.safe) << row.text.toStdString();
        // What it gives stands as a JSON text, and as a property-list text.
        const QByteArray json = "{\"v\":\"" + safe.toUtf8() + "\"}";
        // fromJson gives a null document when parsing fails, so a bare quote or raw control
        // character left in the text would show up here.
        EXPECT_FALSE(QJsonDocument::fromJson(json).isNull()) << json.constData();
        const auto data = platform::PropertyList::toData(QVariantMap{{QStringLiteral("v"), safe}},
                                                         platform::PropertyList::Format::Xml);
        ASSERT_TRUE(data.hasValue());
        const auto back = platform::PropertyList::fromData(*data);
        ASSERT_TRUE(back.hasValue()) << data->constData();
        // XML knows no backslash escapes, so the two characters \t must come back as those two
        // characters and not as a tab.
        EXPECT_EQ(back->toMap().value(QStringLiteral("v")).toString(), safe);
    }
}

TEST(Profiler, AnswersComeBackJsonSafeWhileTheStoredTextStays)
{
    RecordingProfilerDelegate delegate;
    Profiler profiler(&delegate);
    EXPECT_EQ(profiler.applicationName(), QStringLiteral("VanteloVideo"));
    EXPECT_EQ(profiler.version(), QStringLiteral("3.2.0"));
    // The answer before any lookup has run; it is a real text, not an empty optional.
    EXPECT_EQ(profiler.deviceModelName(), std::optional<QString>(QStringLiteral("unknown_device")));

    // Nothing stored: empty texts and the first second of 1970 (UTC).
    EXPECT_EQ(profiler.yourName(), QString());
    EXPECT_EQ(profiler.requesterType(), QString());
    // The date getter answers 1970 when nothing is stored, so this is the way to tell an unset
    // date from a real one.
    EXPECT_FALSE(profiler.hasOccuredDate());
    EXPECT_EQ(profiler.occuredDate(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));

    profiler.setYourName(QStringLiteral("Ann \"A\"\tB"));
    profiler.setYourCompany(QStringLiteral("Back\\slash"));
    profiler.setTitle(QStringLiteral("line\nbreak"));
    profiler.setEndUserCompany(QStringLiteral("cr\rhere"));
    // Blanks and the tab are removed wherever they stand, inside the address too. The tab is
    // therefore gone before it could be turned into \t as it is in the name above.
    profiler.setEmail(QStringLiteral(" ann @ example .com\t"));
    EXPECT_EQ(profiler.yourName(), QStringLiteral("Ann 'A'\\tB"));
    EXPECT_EQ(profiler.yourCompany(), QStringLiteral("Backslash"));
    EXPECT_EQ(profiler.title(), QStringLiteral("line\\nbreak"));
    EXPECT_EQ(profiler.endUserCompany(), QStringLiteral("cr\\rhere"));
    EXPECT_EQ(profiler.email(), QStringLiteral("ann@example.com"));
    // Requester type and description are answered as stored.
    profiler.setProblemDescription(QStringLiteral("it \"stops\"\\n"));
    EXPECT_EQ(profiler.problemDescription(), QStringLiteral("it \"stops\"\\n"));

    const QDateTime when(QDate(2026, 3, 1), QTime(14, 5), Qt::UTC);
    profiler.setOccuredDate(when);
    EXPECT_EQ(profiler.occuredDate(), when);
    // An invalid date clears the stored one, so the field counts as unset again.
    profiler.setOccuredDate(QDateTime());
    EXPECT_FALSE(profiler.hasOccuredDate());
}

TEST(Profiler, StringBetweenMarkerAndEndCharacter)
{
    const QString profile = QStringLiteral("Hardware:\n  Model Name: Precision 5570\n  Chip: x\n");
    // The answer starts right after the marker and leaves out the end character, here the line
    // feed after 5570.
    EXPECT_EQ(Profiler::stringBetween(QStringLiteral("Model Name: "), profile, u'\n'),
              std::optional<QString>(QStringLiteral("Precision 5570")));
    EXPECT_EQ(Profiler::stringBetween(QStringLiteral("Chip: "), QStringLiteral("Chip: last"), u'\n'),
              std::optional<QString>(QStringLiteral("last"))); // the end of the text ends it too
    // A marker that isn't found gives no value at all, which callers can tell apart from an empty
    // text.
    EXPECT_EQ(Profiler::stringBetween(QStringLiteral("Serial: "), profile, u'\n'), std::nullopt);
    // The walk stops once the index passes 100,000.
    const QString longText = QStringLiteral("M:") + QString(200000, QLatin1Char('x'));
    const auto capped = Profiler::stringBetween(QStringLiteral("M:"), longText, u'\n');
    ASSERT_TRUE(capped);
    // The marker fills indexes 0 and 1, so the text starts at 2. Index 100,000 is still taken and
    // the next one ends the walk: 2 to 100,000 makes 99,999 characters out of the 200,000.
    EXPECT_EQ(capped->size(), 100000 - 2 + 1);
}

TEST(Profiler, DeviceModelComesOnALaterMainQueueTurn)
{
    const QString folder = makeTempFolder(QStringLiteral("dmi"));
    const QString product = folder + QStringLiteral("/product_name");
    // The second line is there to show that just the first one becomes the model name.
    ASSERT_TRUE(writeBytes(product, "Precision 5570\nsecond line\n"));

    const struct {
        QString path;
        std::optional<QString> model;
    } cases[] = {
        {product, QStringLiteral("Precision 5570")},
        {folder + QStringLiteral("/missing"), std::nullopt},
    };
    for (const auto &row : cases) {
        RecordingProfilerDelegate delegate;
        Profiler profiler(&delegate);
        // Starts from the profiler's own sources and changes one path, so that the others keep
        // their defaults.
        Profiler::Sources sources = profiler.sources();
        sources.productNamePath = row.path;
        profiler.setSources(sources);

        profiler.getDeviceModelName();
        EXPECT_TRUE(delegate.calls.isEmpty()); // never from inside the call
        // The old answer stands until the callback has come, so a caller must not read the model
        // straight after asking for it.
        EXPECT_EQ(profiler.deviceModelName(), std::optional<QString>(QStringLiteral("unknown_device")));
        ASSERT_TRUE(spinUntil([&] { return !delegate.calls.isEmpty(); }));
        EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("deviceModelNameRetrieved")});
        // A missing file still brings the callback, but the model then has no value. It does not
        // fall back to unknown_device, so that text means the lookup hasn't ended yet.
        EXPECT_EQ(profiler.deviceModelName(), row.model) << row.path.toStdString();
    }
}

TEST(Profiler, SystemProfileGathersEachSourceWithoutAShell)
{
    const QString osRelease = makeTempFolder(QStringLiteral("os")) + QStringLiteral("/os-release");
    ASSERT_TRUE(writeBytes(osRelease, "PRETTY_NAME=\"Test Linux 12\"\nVERSION_ID=\"12\"\n"));

    // The version told by the delegate picks the form of the result: 12 gives a list of maps,
    // 10.5.8 gives one plain text. The gathering is the same for both.
    for (const QString &version : {QStringLiteral("12"), QStringLiteral("10.5.8")}) {
        RecordingProfilerDelegate delegate;
        delegate.information.insert(QStringLiteral("macOSVersionString"), version);
        Profiler profiler(&delegate);
        Profiler::Sources sources = profiler.sources();
        sources.osReleasePath = osRelease;
        profiler.setSources(sources);

        profiler.gatherXmlSystemProfileThread();
        // The wait is long because real programs run here, and their speed depends on the machine.
        ASSERT_TRUE(spinUntil([&] { return !delegate.calls.isEmpty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("systemProfileRetrieved")});

        QStringList programs;
        for (const SupportCommandRunner::Command &command : profiler.commandRunner().startedCommands()) {
            programs.append(command.program);
            // A command sent through a shell would carry its text after -c; here program and
            // arguments are handed over separately.
            EXPECT_FALSE(command.arguments.contains(QStringLiteral("-c")));
        }
        // Compares the first four programs and their order. Later ones are left open, so adding a
        // source at the end does not break this check.
        EXPECT_EQ(programs.mid(0, 4), (QStringList{QStringLiteral("uname"), QStringLiteral("lscpu"),
                                                   QStringLiteral("free"), QStringLiteral("df")}));

        if (version == QStringLiteral("12")) {
            EXPECT_FALSE(profiler.xmlSystemProfileForOS105());
            const QVariantList profile = profiler.xmlSystemProfile();
            // Four commands and the os-release entry make at least five. The assertion also guards
            // first() and last() below, which must not be called on an empty list.
            ASSERT_GE(profile.size(), 5);
            const QVariantMap uname = profile.first().toMap();
            EXPECT_EQ(uname.value(QStringLiteral("_dataType")).toString(), QStringLiteral("uname"));
            EXPECT_EQ(uname.value(QStringLiteral("_command")).toString(), QStringLiteral("uname -a"));
            EXPECT_TRUE(uname.value(QStringLiteral("_output")).toString().startsWith(QStringLiteral("Linux")));
            EXPECT_EQ(uname.value(QStringLiteral("_exitStatus")).toInt(), 0);
            // The release file is read rather than run, yet it gets an entry of the same shape and
            // stands last.
            const QVariantMap release = profile.last().toMap();
            EXPECT_EQ(release.value(QStringLiteral("_dataType")).toString(), QStringLiteral("os-release"));
            EXPECT_TRUE(release.value(QStringLiteral("_output")).toString().contains(QStringLiteral("Test Linux 12")));
            // The whole profile can be written as a property list.
            EXPECT_TRUE(platform::PropertyList::toData(profile, platform::PropertyList::Format::Xml).hasValue());
        } else {
            EXPECT_TRUE(profiler.xmlSystemProfile().isEmpty());
            // Asserted and not just expected, because the lines below dereference the optional.
            ASSERT_TRUE(profiler.xmlSystemProfileForOS105());
            // In the text form each command stands after a dollar sign, with its output starting
            // on the next line.
            EXPECT_TRUE(profiler.xmlSystemProfileForOS105()->contains(QStringLiteral("$ uname -a\nLinux")));
            EXPECT_TRUE(profiler.xmlSystemProfileForOS105()->contains(QStringLiteral("Test Linux 12")));
        }
    }
}

// The runner's ends: a command past its time limit is killed and what it
// printed so far is kept; a program that cannot start still ends once.
TEST(Profiler, CommandRunnerEndsEveryCommandOnceOnTheMainThread)
{
    const QString folder = makeTempFolder(QStringLiteral("runner"));
    ASSERT_TRUE(writeBytes(folder + QStringLiteral("/followed.txt"), "first line\n"));

    SupportCommandRunner runner;
    // The limit must be set before the commands are run. It has to be long enough for pwd to
    // finish, and short enough that tail is ended well inside the ten-second wait below.
    runner.setTimeLimit(std::chrono::milliseconds(500));
    struct End {
        QByteArray output;
        // Starts at 0 so that the -1 checked later can only have come from the callback. For
        // quick, whose status should be 0, the call count proves that the callback ran.
        int status = 0;
        int calls = 0;
        bool onMainThread = false;
    };
    End slow, missing, quick;
    const auto recorder = [](End &end) {
        // Capturing end by reference reaches the caller's End, not something local to recorder, so
        // the callback can still write to it after recorder has returned. The End must outlive the
        // callback.
        return [&end](const QByteArray &output, int status) {
            end.output = output;
            end.status = status;
            ++end.calls;
            end.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    };
    // tail -f prints the file, then waits for more for ever.
    runner.run(QStringLiteral("tail"), {QStringLiteral("-f"), QStringLiteral("followed.txt")}, folder, recorder(slow));
    // A full path that does not exist, so the start itself fails and no search through the PATH
    // can find another program.
    runner.run(folder + QStringLiteral("/no-such-program"), {}, QString(), recorder(missing));
    runner.run(QStringLiteral("pwd"), {}, folder, recorder(quick));
    ASSERT_TRUE(spinUntil([&] { return slow.calls && missing.calls && quick.calls; }, std::chrono::seconds(10)));
    spinFor(std::chrono::milliseconds(100)); // no end may be told twice

    EXPECT_EQ(slow.calls, 1);
    EXPECT_EQ(slow.output, QByteArray("first line\n"));
    // A killed command and one that could not start share the status -1; the output is what can
    // tell them apart.
    EXPECT_EQ(slow.status, -1);
    EXPECT_EQ(missing.calls, 1);
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(quick.calls, 1);
    EXPECT_EQ(quick.status, 0);
    // The output ends with a line feed, hence trimmed(). The canonical path is used because the
    // temporary folder may lie behind a symbolic link, which pwd can resolve.
    EXPECT_EQ(QString::fromUtf8(quick.output).trimmed(), QFileInfo(folder).canonicalFilePath());
    EXPECT_TRUE(slow.onMainThread && missing.onMainThread && quick.onMainThread);

    const auto started = runner.startedCommands();
    // The program that could not start is listed too, so the record shows what was asked for, in
    // the order of the calls.
    ASSERT_EQ(started.size(), 3);
    EXPECT_EQ(started[0].program, QStringLiteral("tail"));
    EXPECT_EQ(started[0].arguments, (QStringList{QStringLiteral("-f"), QStringLiteral("followed.txt")}));
    EXPECT_EQ(started[0].workingFolder, folder);
}
