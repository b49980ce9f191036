/*
 * Drives ActionsController with real shell scripts: each test fills a temporary folder with files
 * of exact modes, calls loadActions and then starts actions by name. executeActionWithName returns
 * before the outcome is known, so results are read from marker files the scripts leave behind or
 * from the technical log, polled through spinUntil. A TechnicalLogWindow holds only what was
 * logged since it opened, so it has to be opened before the step whose lines a test wants. The
 * tests share no state, as each makes its own folders and controllers.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "playlist/ActionsController.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantelo::test;

namespace {

// Writes a shell script (or any text) with the mode, set exactly whatever
// the umask says.
void writeFile(const QString &path, const QByteArray &text, mode_t mode)
{
    // The ASSERT macros return from the function they stand in, so this helper has to return void.
    // A failure is recorded here but ends only the helper, not the test that called it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(text), text.size());
    file.close();
    // Creating the file cannot give the wanted mode: the umask may drop bits, and rewriting an
    // existing file keeps its old mode. Under a umask of 022, for instance, 0777 would shrink to
    // 0755 and World.sh below would lose the very bits it is there to show.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray script(const QByteArray &body)
{
    return "#!/bin/sh\n" + body + "\n";
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, which the comparison in the argument test never
    // accepts, since its expected text starts with "1\n".
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList actionNames(const ActionsController &controller)
{
    QStringList names;
    // Keeps the controller's order, so comparing the result checks the sorting as well as the
    // names.
    for (const auto &action : controller.actionsArray())
        names.append(action->name());
    return names;
}

// The whole log line holding the text; empty when none does.
QString lineContaining(const QString &lines, const QString &text)
{
    const qsizetype at = lines.indexOf(text);
    if (at < 0)
        return QString();
    // In "A\r\nB x\r\n" the text "x" is at 5 and the break before it at 1, so the line runs from 3
    // up to the next break at 6: "B x". On the first line there is no earlier break and the line
    // starts at 0.
    const qsizetype begin = lines.lastIndexOf(QStringLiteral("\r\n"), at);
    const qsizetype from = begin < 0 ? 0 : begin + 2;
    return lines.mid(from, lines.indexOf(QStringLiteral("\r\n"), at) - from);
}

// Waits for a text in the technical log since the window opened.
bool logContains(const TechnicalLogWindow &log, const QString &text)
{
    // The log is read afresh on each poll, so a line written while waiting is found.
    return spinUntil([&] { return log.linesSoFar().contains(text); }, std::chrono::seconds(20));
}

} // namespace

TEST(ActionsControllerTest, ExecutablesOfTheFolderBecomeActionsNamedWithoutTheirExtension)
{
    const QString folder = makeTempFolder(QStringLiteral("actions-load"));
    writeFile(folder + "/Roll.sh", script("exit 0"), 0755);
    // No extension to strip, a space in the name and execute permission for the owner alone: still
    // an action under its whole name.
    writeFile(folder + "/Lower Third", script("exit 0"), 0700);
    writeFile(folder + "/notes.txt", "Roll runs the credits\n", 0644);
    // Directories normally carry execute bits too, so this one, named like a script, shows that
    // the bits alone do not make an action.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("Subfolder.sh")));

    TechnicalLogWindow log;
    ActionsController controller(folder);
    EXPECT_TRUE(controller.actionsArray().isEmpty()) << "nothing before the first load";
    controller.loadActions();

    // Roll was written first but comes second: the list is in name order, and the indexes checked
    // below rely on that.
    EXPECT_EQ(actionNames(controller), QStringList({"Lower Third", "Roll"}));
    EXPECT_EQ(controller.actionsArray().at(1)->fullPath(), folder + "/Roll.sh");
    EXPECT_EQ(controller.itemIndexOfActionName(QStringLiteral("Roll")), 1);
    EXPECT_EQ(controller.itemIndexOfActionName(QStringLiteral("Lower Third")), 0);
    EXPECT_EQ(controller.itemIndexOfActionName(QStringLiteral("notes")), -1);
    EXPECT_EQ(controller.itemIndexOfActionName(QStringLiteral("Missing")), -1);
    EXPECT_EQ(controller.actionNameAtIndex(0), QStringLiteral("Lower Third"));
    // With two actions, 2 is the first index past the end.
    for (int32_t index : {-1, 2, 1000})
        EXPECT_TRUE(controller.actionNameAtIndex(index).isEmpty()) << index;
    EXPECT_FALSE(controller.executeActionWithName(QStringLiteral("Missing"), QStringLiteral("x")));
    EXPECT_FALSE(log.linesSoFar().contains(QStringLiteral("notes.txt"))) << "a plain file is no action and no problem";

    // A new load follows the folder: a renamed file renames its action, and
    // the actions handed out before stay usable.
    const auto heldRoll = controller.actionsArray().at(1);
    ASSERT_TRUE(QFile::rename(folder + "/Roll.sh", folder + "/Credits.sh"));
    ASSERT_TRUE(QFile::remove(folder + "/Lower Third"));
    // Loading again replaces the list instead of adding to it, so one entry is left of the earlier
    // two.
    controller.loadActions();
    EXPECT_EQ(actionNames(controller), QStringList({"Credits"}));
    EXPECT_EQ(heldRoll->name(), QStringLiteral("Roll"));

    // A folder that is not there gives no actions.
    ActionsController missing(folder + "/none");
    missing.loadActions();
    EXPECT_TRUE(missing.actionsArray().isEmpty());
}

TEST(ActionsControllerTest, ExecutablesOthersCouldChangeAreSkippedWithALogLine)
{
    const QString folder = makeTempFolder(QStringLiteral("actions-unsafe"));
    const QString elsewhere = makeTempFolder(QStringLiteral("actions-elsewhere"));
    writeFile(folder + "/Safe.sh", script("exit 0"), 0755);
    writeFile(folder + "/World.sh", script("exit 0"), 0777);
    writeFile(folder + "/Group.sh", script("exit 0"), 0775);
    writeFile(elsewhere + "/Target.sh", script("exit 0"), 0755);
    // The target is a plain 0755 file of the same user, so being a link is the only reason left to
    // skip it.
    ASSERT_TRUE(QFile::link(elsewhere + "/Target.sh", folder + "/Linked.sh"));
    writeFile(folder + "/Foreign.sh", script("exit 0"), 0755);
    // Only root can give a file away; elsewhere that row is not checked.
    const uid_t otherUser = ::geteuid() == 65534 ? 65533 : 65534;
    // The other id is chosen to differ from the user running the test. If chown fails, the file
    // keeps its owner and Foreign is expected among the loaded actions instead.
    const bool foreignOwned =
        ::chown(QFile::encodeName(folder + "/Foreign.sh").constData(), otherUser, otherUser) == 0;

    TechnicalLogWindow log;
    ActionsController controller(folder);
    controller.loadActions();
    EXPECT_EQ(actionNames(controller), foreignOwned ? QStringList({"Safe"}) : QStringList({"Foreign", "Safe"}));

    // Read without waiting: the lines about skipped files must be in the log by the time
    // loadActions returns.
    const QString lines = log.linesSoFar();
    struct Row {
        const char *file;
        const char *reason;
    };
    for (const Row &row : {Row{"World.sh", "writable by other users"}, Row{"Group.sh", "writable by other users"},
                           Row{"Linked.sh", "a symbolic link"}}) {
        const QString expected =
            QStringLiteral("Action file \"%1/%2\" skipped: %3.").arg(folder, row.file, row.reason);
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << lines.toStdString();
    }
    if (foreignOwned) {
        EXPECT_TRUE(lines.contains(folder + "/Foreign.sh\" skipped: owned by another user."));
    }
    EXPECT_FALSE(lines.contains(QStringLiteral("Safe.sh")));

    // The file is looked at again when it runs: one made writable by others
    // after loading does not run.
    const QString marker = folder + "/ran";
    writeFile(folder + "/Safe.sh", script("touch '" + marker.toUtf8() + "'"), 0755);
    // 0757 adds write permission for others only, while the group keeps read and execute. The
    // controller is not loaded again, so the action found when the file was still 0755 is the one
    // that runs.
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/Safe.sh").constData(), 0757), 0);
    TechnicalLogWindow runLog;
    // True means that the name was found; the refusal itself shows only in the log.
    EXPECT_TRUE(controller.executeActionWithName(QStringLiteral("Safe"), QString()));
    EXPECT_TRUE(logContains(runLog, QStringLiteral("Action \"Safe\" not run: \"%1/Safe.sh\" is writable by other users.")
                                        .arg(folder)));
    // A file that must not appear cannot be waited for, so a script started by mistake gets a
    // moment to create it.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(ActionsControllerTest, TheParameterArrivesAsOneLiteralArgument)
{
    const QString folder = makeTempFolder(QStringLiteral("actions-argument"));
    // The script writes to a ".tmp" file and renames it to this path, so once the path exists its
    // content is complete.
    const QString output = folder + "/arguments";
    const QString victim = folder + "/x";
    // Several parameters below hold an rm command aimed at this file. It would vanish if a shell
    // ever interpreted them.
    writeFile(victim, "keep me", 0644);
    // Writes the count of its arguments, then the first one, untouched.
    writeFile(folder + "/Echo", script("printf '%s\\n%s' \"$#\" \"$1\" > '" + output.toUtf8() + ".tmp' && mv '" +
                                       output.toUtf8() + ".tmp' '" + output.toUtf8() + "'"),
              0755);
    ActionsController controller(folder);
    controller.loadActions();
    ASSERT_EQ(actionNames(controller), QStringList({"Echo"}));

    const QStringList parameters = {
        QStringLiteral("a b;rm -rf ") + victim,
        QStringLiteral("$(rm -rf ") + victim + QStringLiteral(")"),
        QStringLiteral("`rm -rf x` && rm -rf ") + victim + QStringLiteral(" | cat > /dev/null"),
        QStringLiteral("it's \"quoted\" \\ * ?"),
        QStringLiteral("two\nlines"),
        QStringLiteral("Sp\u00E9cial \u65E5\u672C"),
        QString(),
    };
    for (const QString &parameter : parameters) {
        // Without this, the wait below would succeed at once on the previous parameter's output.
        QFile::remove(output);
        EXPECT_TRUE(controller.executeActionWithName(QStringLiteral("Echo"), parameter));
        ASSERT_TRUE(spinUntil([&] { return QFile::exists(output); }, std::chrono::seconds(20)))
            << parameter.toStdString();
        // The count comes first, so a parameter split at its spaces would show more than 1, and an
        // empty one that was dropped would show 0. The script adds no newline at the end, which
        // lets "two\nlines" be compared exactly.
        EXPECT_EQ(QString::fromUtf8(readAll(output)), QStringLiteral("1\n") + parameter) << parameter.toStdString();
        EXPECT_TRUE(QFile::exists(victim)) << parameter.toStdString();
    }
}

TEST(ActionsControllerTest, TwoFilesOfOneNameRunTheFirstByFileName)
{
    const QString folder = makeTempFolder(QStringLiteral("actions-twins"));
    // "b" is written first, so running "a" cannot come from the order of creation.
    for (const char *extension : {"b", "a"})
        writeFile(folder + "/Roll." + extension,
                  script(QByteArray("touch '") + folder.toUtf8() + "/ran-" + extension + "'"), 0755);
    ActionsController controller(folder);
    controller.loadActions();
    EXPECT_EQ(actionNames(controller), QStringList({"Roll", "Roll"}));
    EXPECT_TRUE(controller.executeActionWithName(QStringLiteral("Roll"), QString()));
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(folder + "/ran-a"); }, std::chrono::seconds(20)));
    // Time for the second file to leave its marker, had it been started too.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(QFile::exists(folder + "/ran-b"));
}

TEST(ActionsControllerTest, ExitStatusAndErrorOutputReachTheTechnicalLog)
{
    const QString folder = makeTempFolder(QStringLiteral("actions-outcome"));
    writeFile(folder + "/Fails.sh", script("echo 'tape deck offline' >&2; echo 'to nobody'; exit 3"), 0755);
    writeFile(folder + "/Warns.sh", script("echo 'using the spare' >&2; exit 0"), 0755);
    writeFile(folder + "/Quiet.sh", script("exit 0"), 0755);
    // A name that looks like a placeholder is still the name in the line.
    writeFile(folder + "/Cue%2.sh", script("exit 4"), 0755);
    // The shell sends the signal to itself, so it ends by a signal and not with an exit status.
    writeFile(folder + "/Crashes.sh", script("kill -SEGV $$"), 0755);
    // Far more error output than the log takes: the action must not stall
    // on a full pipe, and the line is cut.
    writeFile(folder + "/Chatty.sh", script("i=0; while [ $i -lt 2000 ]; do echo 'noise noise noise noise' >&2; "
                                            "i=$((i+1)); done; exit 0"),
              0755);
    // A file that claims to be executable but is no program the system can start.
    writeFile(folder + "/Broken.sh", "#!/nonexistent/interpreter\n", 0755);

    ActionsController controller(folder);
    controller.loadActions();
    TechnicalLogWindow log;
    // The actions are started one after another without waiting, so their lines may come in any
    // order. True is expected even for Broken, as it does not promise that the program starts.
    for (const char *name : {"Fails", "Warns", "Quiet", "Cue%2", "Crashes", "Chatty", "Broken"})
        EXPECT_TRUE(controller.executeActionWithName(QString::fromLatin1(name), QStringLiteral("p"))) << name;

    // A closing "\r\n" pins the end of the message: Quiet must have no colon or text after its
    // status, and the newline echo adds must not show up in the line of Fails.
    const QStringList expected = {
        QStringLiteral("Executing: Fails"),
        QStringLiteral("Action \"Fails\" failed with exit status 3: tape deck offline\r\n"),
        QStringLiteral("Action \"Warns\" ended with exit status 0: using the spare\r\n"),
        QStringLiteral("Action \"Quiet\" ended with exit status 0\r\n"),
        QStringLiteral("Action \"Cue%2\" failed with exit status 4\r\n"),
        QStringLiteral("Action \"Crashes\" crashed"),
        QStringLiteral("Action \"Chatty\" ended with exit status 0: noise noise"),
    };
    for (const QString &text : expected)
        EXPECT_TRUE(logContains(log, text)) << text.toStdString() << "\n" << log.linesSoFar().toStdString();
    // The start failure is reported either way the system tells it.
    EXPECT_TRUE(spinUntil(
        [&] {
            const QString lines = log.linesSoFar();
            return lines.contains(QStringLiteral("Action \"Broken\" could not be started")) ||
                   lines.contains(QStringLiteral("Action \"Broken\" failed with exit status"));
        },
        std::chrono::seconds(20)));

    // Taken after the waits above, so that the checks for missing text look at outcomes already
    // logged.
    const QString lines = log.linesSoFar();
    EXPECT_FALSE(lines.contains(QStringLiteral("to nobody"))) << "standard output is not logged";
    // Failures are problem lines ("!"), a clean end is not.
    EXPECT_TRUE(lineContaining(lines, QStringLiteral("Action \"Fails\"")).startsWith(QLatin1Char('!')));
    // The quoted name picks the outcome line, because the start line has the form "Executing:
    // Fails", without quotes.
    EXPECT_TRUE(lineContaining(lines, QStringLiteral("Action \"Crashes\"")).startsWith(QLatin1Char('!')));
    EXPECT_FALSE(lineContaining(lines, QStringLiteral("Action \"Warns\"")).startsWith(QLatin1Char('!')));
    const qsizetype chatty = lines.indexOf(QStringLiteral("Action \"Chatty\""));
    // Stops here if the line is missing: lineContaining would return an empty string, which passes
    // the length check below.
    ASSERT_GE(chatty, 0);
    const QString chattyLine = lineContaining(lines, QStringLiteral("Action \"Chatty\""));
    // The script writes 2000 lines of 24 bytes, 48,000 in all. The extra 200 characters leave room
    // for the rest of the line around the error text.
    EXPECT_LT(chattyLine.size(), AppleScriptAction::kMaximumLoggedErrorOutput + 200);
    EXPECT_TRUE(chattyLine.endsWith(QStringLiteral("[...]")));
}

TEST(ActionsControllerTest, ASlowActionLeavesTheMainLoopFree)
{
    const QString folder = makeTempFolder(QStringLiteral("actions-slow"));
    // The script polls for this file up to 1200 times, 0.05 s apart, so it ends by itself even if
    // the test stops early. Its last command tests for the file again, so running out of time
    // gives a failing status and not the 0 expected at the end.
    const QString release = folder + "/release";
    // Runs until the test lets it go (or 60 s pass).
    writeFile(folder + "/Slow.sh",
              script("i=0; while [ ! -e '" + release.toUtf8() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; "
                     "i=$((i+1)); done; [ -e '" + release.toUtf8() + "' ]"),
              0755);
    ActionsController controller(folder);
    controller.loadActions();

    TechnicalLogWindow log;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(controller.executeActionWithName(QStringLiteral("Slow"), QStringLiteral("p")));
    // The limit is generous for a loaded machine yet far below the 60 s the script would take
    // without its release file.
    EXPECT_LT(elapsed.elapsed(), 2000) << "starting an action does not wait for it";

    // The main loop keeps running while the action does.
    EXPECT_TRUE(spinUntil([&] { return ticks >= 20; }, std::chrono::seconds(20)));
    // Checked before the release file exists, so the 20 ticks, about 200 ms at 10 ms each, were
    // counted while the script was still running.
    EXPECT_FALSE(log.linesSoFar().contains(QStringLiteral("Action \"Slow\" ended")));

    // Only the file's existence counts; the script never reads the text.
    writeFile(release, "go", 0644);
    EXPECT_TRUE(logContains(log, QStringLiteral("Action \"Slow\" ended with exit status 0")));
}
