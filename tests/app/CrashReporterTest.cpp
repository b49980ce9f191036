/*
 * Crashes happen in a child process, and the test process then checks how the child ended and
 * which report files it left. The first tests fork through crashInChild, which starts the reporter
 * only in the child, while a table checks which key events count as the test crash chord. The last
 * test runs a separate program, waits for the window number it prints, and uses DisplayKeyboard to
 * send it keys over X. That test must see the harmless keys handled before it sends the full
 * chord, since the chord ends the program.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "appbase/CrashReporter.h"
#include "appbase/KelvraApplication.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <xcb/xcb.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Crash {
    // Stays 0 when the child exited instead of being killed by a signal, so an expected signal
    // number then fails to match.
    int signal = 0;
    QStringList reports; // their contents
    QStringList names;   // their file names
};

// Runs crash in a forked child with the reporter started on a fresh folder.
Crash crashInChild(const std::function<void()> &crash)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("crash-reports")) + QStringLiteral("/Crash Reports");
    // Set before the fork, so the child inherits the settings in its copy of memory. start() runs
    // only in the child, and the test process never starts the reporter here.
    CrashReporter::configure(QStringLiteral("vantelo-test"), QStringLiteral("3.2.0"), folder,
                             QStringLiteral("VanteloVideo"));
    const pid_t child = ::fork();
    if (child == 0) {
        CrashReporter::start();
        // Exit codes 3 (not started) and 4 (crash() returned) both leave result.signal at 0. _exit
        // ends the copy at once, without running the test program's exit handlers or flushing its
        // copied stdio buffers.
        if (!CrashReporter::isStarted())
            ::_exit(3);
        crash();
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Crash result;
    // WTERMSIG has a meaning only when WIFSIGNALED holds. A match also shows that the child really
    // died of the signal and did not merely exit after reporting it.
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    // Read after waitpid, so the child can no longer be writing. A folder that does not exist
    // lists as empty and gives zero reports.
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            result.reports.append(QString::fromUtf8(file.readAll()));
        result.names.append(info.fileName());
    }
    return result;
}

TEST(CrashReporter, FatalSignalLeavesOneReportAndEndsAsCrashed)
{
    const Crash crash = crashInChild([] { ::raise(SIGSEGV); });
    EXPECT_EQ(crash.signal, SIGSEGV);
    // Fatal to the test, because the checks below index the first entry.
    ASSERT_EQ(crash.reports.size(), 1);
    EXPECT_TRUE(crash.reports[0].contains(QStringLiteral("Signal: SIGSEGV")));
    EXPECT_TRUE(crash.reports[0].contains(QStringLiteral("Version: 3.2.0")));
    EXPECT_TRUE(crash.reports[0].contains(QStringLiteral("Backtrace:\n")));
    // Named so the support folder gathers it: bundle name and "_" first.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^VanteloVideo_\\d+-\\d+\\.crash$")).match(crash.names[0]).hasMatch())
        << crash.names[0].toStdString();
}

TEST(CrashReporter, TestCrashAndEscapedExceptionAreReported)
{
    const Crash test = crashInChild([] { CrashReporter::generateTestCrash(); });
    EXPECT_EQ(test.signal, SIGSEGV);
    EXPECT_EQ(test.reports.size(), 1);

    const Crash exception = crashInChild([] { CrashReporter::reportExceptionAndAbort(QStringLiteral("bad cue")); });
    EXPECT_EQ(exception.signal, SIGABRT);
    ASSERT_EQ(exception.reports.size(), 1); // no second report for the abort
    EXPECT_TRUE(exception.reports[0].contains(QStringLiteral("Exception: bad cue")));
}

TEST(CrashReporter, EmptyIdentifierLeavesTheReporterOff)
{
    CrashReporter::configure(QString(), QStringLiteral("3.2.0"), vantelo::test::makeTempFolder(QStringLiteral("off")),
                             QStringLiteral("VanteloVideo"));
    const pid_t child = ::fork();
    if (child == 0) {
        // The exit code carries the answer back, since the parent cannot see the child's memory: 0
        // means the reporter stayed off.
        CrashReporter::start();
        ::_exit(CrashReporter::isStarted() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED comes first because the exit status means nothing for a child killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CrashReporter, OnlyTheFourModifierBackspaceChordAsksForATestCrash)
{
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    struct Row {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool chord;
    };
    // The keypad flag in the second row must not spoil the chord. The false rows have no
    // modifiers, lack Meta, use Delete for Backspace, or release the key instead of pressing it.
    const std::vector<Row> rows = {
        {QEvent::KeyPress, Qt::Key_Backspace, all, true},
        {QEvent::KeyPress, Qt::Key_Backspace, all | Qt::KeypadModifier, true},
        {QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, false},
        {QEvent::KeyPress, Qt::Key_Backspace, all & ~Qt::MetaModifier, false},
        {QEvent::KeyPress, Qt::Key_Delete, all, false},
        {QEvent::KeyRelease, Qt::Key_Backspace, all, false},
    };
    for (const Row &row : rows) {
        QKeyEvent event(row.type, row.key, row.modifiers);
        EXPECT_EQ(KelvraApplication::isTestCrashChord(&event), row.chord) << row.key << " " << int(row.modifiers);
    }
}

// Key presses sent to one window through the display server, as the server
// itself would send them: the window's program reads them from its
// connection like any other key press, with the modifiers they carry.
class DisplayKeyboard
{
public:
    // A null name means the display in DISPLAY. xcb_connect returns an object even on failure, so
    // isOpen() must be checked before the other methods are used.
    DisplayKeyboard() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~DisplayKeyboard() { xcb_disconnect(m_connection); }
    // A copy would disconnect the same connection twice.
    DisplayKeyboard(const DisplayKeyboard &) = delete;
    DisplayKeyboard &operator=(const DisplayKeyboard &) = delete;

    bool isOpen() const { return xcb_connection_has_error(m_connection) == 0; }

    // The first key of the display's keyboard that gives the symbol.
    std::optional<xcb_keycode_t> keycodeOf(xcb_keysym_t symbol) const
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const xcb_get_keyboard_mapping_cookie_t cookie = xcb_get_keyboard_mapping(
            m_connection, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1));
        xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(m_connection, cookie, nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<xcb_keycode_t> found;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
        const int perKey = reply->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
        // The reply is one flat table with perKey symbols for each keycode in turn. With
        // min_keycode 8 and perKey 7, index 100 belongs to entry 100 / 7 = 14, which is keycode
        // 22.
        for (int index = 0; index < count && !found; ++index) {
            if (symbols[index] == symbol)
                found = xcb_keycode_t(setup->min_keycode + index / perKey);
        }
        // xcb hands replies over to the caller to free, and symbols points into this one, so it
        // goes only after the search.
        std::free(reply);
        return found;
    }

    // Presses and releases the key with the modifier state (XCB_MOD_MASK_*).
    void type(xcb_window_t window, xcb_keycode_t key, uint16_t state)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            // Press and release events share one layout in xcb, so this struct serves for both.
            xcb_key_press_event_t event = {};
            event.response_type = type;
            event.detail = key;
            event.time = XCB_CURRENT_TIME;
            event.root = screen->root;
            event.event = window;
            event.child = XCB_NONE;
            event.event_x = 10;
            event.event_y = 10;
            // The modifiers exist only in this field. No modifier key is pressed on the display,
            // so none needs releasing afterwards.
            event.state = state;
            event.same_screen = 1;
            xcb_send_event(m_connection, 0, window,
                           type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char *>(&event));
        }
        // xcb buffers requests, so without the flush the events could stay in this process while
        // the test waits for their effect.
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
};

TEST(CrashReporter, ChordTypedIntoAChildProgramCrashesItWithAReportWhileOtherBackspacesEditAsUsual)
{
    DisplayKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "needs an X display (DISPLAY), as under xvfb-run";
    const std::optional<xcb_keycode_t> backspace = keyboard.keycodeOf(0xff08); // BackSpace
    ASSERT_TRUE(backspace.has_value());

    const QString data = vantelo::test::makeTempFolder(QStringLiteral("child-data"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends the child's data to a fresh folder, where the test later looks for "Crash Reports".
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // The child needs a real X window for the keys to reach, whatever platform the test's own
    // environment names.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(APP_CHILD_PROGRAM), {QStringLiteral("keys")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QString output;
    // Output accumulates and is never cleared, so a line that arrived during an earlier wait still
    // counts. The newline forces a match to the line's end: "text abc " is not found in "text abc
    // de".
    const auto said = [&](const QString &line) {
        return vantelo::test::spinUntil(
            [&] {
                output += QString::fromUtf8(child.readAllStandardOutput());
                return output.contains(line + QLatin1Char('\n'));
            },
            std::chrono::seconds(20));
    };
    xcb_window_t window = 0;
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] {
            output += QString::fromUtf8(child.readAllStandardOutput());
            // The newline in the pattern keeps a number that has only partly arrived from being
            // taken as the window. 0 stands for not yet printed.
            const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("window (\\d+)\n")).match(output);
            window = match.hasMatch() ? match.captured(1).toUInt() : 0;
            return window != 0;
        },
        std::chrono::seconds(20)))
        << qPrintable(output);

    // A plain Backspace, and the chord short of one modifier (Control makes
    // it delete the word before the cursor): each only edits, as usual.
    keyboard.type(window, *backspace, 0);
    EXPECT_TRUE(said(QStringLiteral("text abc de"))) << qPrintable(output);
    keyboard.type(window, *backspace, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    EXPECT_TRUE(said(QStringLiteral("text abc "))) << qPrintable(output);
    // Checked after the edited text came back, so the child has already handled the incomplete
    // chord by now.
    EXPECT_EQ(child.state(), QProcess::Running);
    const QString reports = data + QStringLiteral("/Crash Reports");
    EXPECT_TRUE(QDir(reports).entryList(QDir::Files).isEmpty());

    // Shift, Control, Alt and the logo key (Meta) with Backspace.
    keyboard.type(window, *backspace,
                  XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
    // The checks below need a finished child: its exit status is settled and its report can be
    // read whole.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return child.state() == QProcess::NotRunning; },
                                         std::chrono::seconds(20)));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QStringList files = QDir(reports).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile report(reports + QLatin1Char('/') + files.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Signal: SIGSEGV"))) << qPrintable(text);
    // This identifier differs from the one the forked tests configure, so the report carries the
    // child program's own settings.
    EXPECT_TRUE(text.contains(QStringLiteral("Identifier: app-child")));
    EXPECT_TRUE(text.contains(QStringLiteral("Version: 3.2.0")));
}

} // namespace
