/*
 * Drives a KVRLiveSource through its life: reading and writing its dictionary form, binding to an
 * input of a test plugin, enabling, delivering frames to sessions and ending the capture. Two
 * conditions govern the capture tests: the input runs while the source is both enabled and bound,
 * in whichever order these came about. Frames arrive on a thread other than the test's, so tests
 * wait with spinUntil for a count or flag and then stop the capture before judging the final
 * record. Console and technical logs are created before the actions whose lines they are searched
 * for.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "LiveSourceTestSupport.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "tests/doubles/TestInputPlugin.h"

using livetest::RecordingSession;
using livetest::ReceptionLog;
using vantelo::test::spinUntil;

namespace {

const QString kPAL = QStringLiteral("PAL");

// Builds the settings map in the form the source stores and hands to an input. Leaving autoDetect
// at false makes the named mode the one that counts; with true the input's own format is described
// instead, as the description test shows.
QVariantMap modeSettings(const QString &modeName, bool autoDetect = false)
{
    return {{KVRLiveSource::kDisplayModeNameKey, modeName}, {KVRLiveSource::kAutoDetectInputFormatKey, autoDetect}};
}

} // namespace

TEST(KVRLiveSource, DictionaryFormOfNewAndStoredSources)
{
    const KVRLiveSource fresh;
    const QVariantMap written = fresh.dictionaryRepresentation();
    EXPECT_EQ(written.value(QStringLiteral("displayName")), QVariant(QString()));
    // A missing key would also give an empty string through toString(), so the type check is what
    // proves that an unset name is written as a real string.
    EXPECT_EQ(written.value(QStringLiteral("displayName")).typeId(), QMetaType::QString);
    EXPECT_EQ(written.value(QStringLiteral("inputUniqueID")).toString(), QString());
    EXPECT_EQ(written.value(QStringLiteral("inputDisplayName")).toString(), QString());
    EXPECT_EQ(written.value(QStringLiteral("DeviceType")).typeId(), QMetaType::UInt);
    EXPECT_EQ(written.value(QStringLiteral("DeviceType")).toUInt(), 3u);
    EXPECT_EQ(written.value(QStringLiteral("enabled")), QVariant(false));
    // Settings are left out entirely until some are set, which is why the map has five entries
    // here and six once stored settings are read back.
    EXPECT_FALSE(written.contains(QStringLiteral("inputSettings")));
    EXPECT_EQ(written.size(), 5);

    // The device type is supplied as a 64-bit integer although the source writes an unsigned int:
    // reading has to accept an integer type other than its own.
    const QVariantMap stored = {{QStringLiteral("displayName"), QStringLiteral("Studio B")},
                                {QStringLiteral("inputUniqueID"), QStringLiteral("card-7/in-2")},
                                {QStringLiteral("inputDisplayName"), QStringLiteral("SDI 2")},
                                {QStringLiteral("DeviceType"), qlonglong(1)},
                                {QStringLiteral("enabled"), true},
                                {QStringLiteral("inputSettings"), modeSettings(kPAL)}};
    const KVRLiveSource read(stored);
    EXPECT_EQ(read.displayName(), QStringLiteral("Studio B"));
    EXPECT_EQ(read.inputUniqueID(), QStringLiteral("card-7/in-2"));
    EXPECT_EQ(read.inputDisplayName(), QStringLiteral("SDI 2"));
    EXPECT_EQ(read.deviceType(), 1);
    EXPECT_TRUE(read.isEnabled());
    EXPECT_EQ(read.settings(), modeSettings(kPAL));
    EXPECT_EQ(read.input(), nullptr); // nothing bound, nothing captures
    QVariantMap again = read.dictionaryRepresentation();
    EXPECT_EQ(again.value(QStringLiteral("DeviceType")).toUInt(), 1u);
    // Puts the number back into the integer type of the stored map, so that the comparison of
    // whole maps is about values and not about the type chosen for writing.
    again[QStringLiteral("DeviceType")] = qlonglong(1);
    EXPECT_EQ(again, stored);

    // Values of the wrong kind are ignored; without "enabled" a source is disabled.
    const KVRLiveSource odd({{QStringLiteral("displayName"), 42},
                             {QStringLiteral("DeviceType"), QStringLiteral("two")},
                             {QStringLiteral("inputSettings"), QStringLiteral("none")}});
    // QVariant would convert 42 to the text "42", so an empty name shows that the kind of the
    // value is checked before it is used. The device type likewise falls back to 3, the value a
    // new source has.
    EXPECT_EQ(odd.displayName(), QString());
    EXPECT_EQ(odd.deviceType(), 3);
    EXPECT_FALSE(odd.hasSettings());
    EXPECT_FALSE(odd.isEnabled());
}

TEST(KVRLiveSource, ValidationReasonTexts)
{
    EXPECT_EQ(KVRLiveSource::stringFromValidationErrorReason(12), QStringLiteral("Live source is not available"));
    EXPECT_EQ(KVRLiveSource::stringFromValidationErrorReason(13), QStringLiteral("Live source disabled"));
    EXPECT_EQ(KVRLiveSource::stringFromValidationErrorReason(14), QStringLiteral("Live capture not started"));
    EXPECT_EQ(KVRLiveSource::stringFromValidationErrorReason(15), QStringLiteral("Live input format is not valid"));
    // 11 and 16 are the direct neighbours of the known range 12 to 15. The result must be a null
    // string, which is stricter than an empty one, so a caller can tell an unknown reason from a
    // text.
    for (int reason : {-1, 0, 1, 11, 16})
        EXPECT_TRUE(KVRLiveSource::stringFromValidationErrorReason(reason).isNull()) << reason;
}

// Walks one source through the combinations of enabled and bound, checking the input's running
// state right after each call. Those checks do not wait, so starting and stopping must be complete
// when setEnabled or setInput returns.
TEST(KVRLiveSource, EnableBindStartStopUnbind)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(1);
    livetest::Console console;

    auto source = std::make_shared<KVRLiveSource>();
    source->setDisplayName(QStringLiteral("Camera 1"));
    // Set before binding and enabling, because the settings present when the capture starts are
    // the ones that select the display mode and appear in the console line.
    source->setSettings(modeSettings(kPAL));

    // Bound while disabled: the input's identity is taken, nothing captures.
    source->setInput(input, true);
    EXPECT_EQ(source->input(), input);
    EXPECT_EQ(source->inputDisplayName(), QStringLiteral("Test Input 1"));
    EXPECT_EQ(source->inputUniqueID(), input->uniqueID());
    EXPECT_EQ(source->deviceType(), input->deviceType());
    EXPECT_FALSE(input->isRunning());

    // Enabling starts the capture with the source's settings.
    source->setEnabled(true);
    EXPECT_TRUE(input->isRunning());
    EXPECT_EQ(input->selectedDisplayMode()->name(), kPAL);
    ReceptionLog log;
    auto session = std::make_shared<RecordingSession>(0, log);
    source->addLiveSession(session);
    // The session was registered with number 0, which is the key for its count. Three deliveries
    // show a continuing stream and not just one frame at the start; the 20 seconds are only an
    // upper limit.
    EXPECT_TRUE(spinUntil([&] { return log.countFor(0) >= 3; }, std::chrono::seconds(20)));

    // Disabling stops it; the flag alone, not the binding, changes.
    source->setEnabled(false);
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(source->input(), input);
    const size_t afterStop = log.countFor(0);
    // PAL runs at 25 frames a second, or 40 ms a frame, so 120 ms spans three frame times. A
    // capture still going at that rate would raise the count above afterStop.
    vantelo::test::spinFor(std::chrono::milliseconds(120));
    EXPECT_EQ(log.countFor(0), afterStop); // no frame once stopped

    // Unbinding an enabled source stops its capture; it stays enabled and
    // captures again as soon as an input is bound.
    source->setEnabled(true);
    EXPECT_TRUE(input->isRunning());
    source->setInput(nullptr, false);
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(source->input(), nullptr);
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(source->inputDisplayName(), QStringLiteral("Test Input 1")); // the names stay
    // No setEnabled call follows: the flag survived the unbinding, so binding alone has to start
    // the capture.
    source->setInput(input, true);
    EXPECT_TRUE(input->isRunning());

    // Another input takes over: the old capture stops, the new one starts.
    const auto other = plugin.input(2);
    // The first input is still bound here, so this one call must both release it and start the
    // other. Leaving the old capture running would let two inputs feed the same source.
    source->setInput(other, true);
    EXPECT_FALSE(input->isRunning());
    EXPECT_TRUE(other->isRunning());
    EXPECT_EQ(source->inputDisplayName(), QStringLiteral("Test Input 2"));
    source->setInput(nullptr, false);
    EXPECT_FALSE(other->isRunning());
    // The session stayed registered through disabling, unbinding and the change of input; only
    // this call takes it off the list, which brings the count from 1 to 0.
    source->removeLiveSession(session);
    EXPECT_EQ(source->numberOfLiveSessions(), 0);

    // The settings print in key order because a QVariantMap is sorted, and false prints as 0. With
    // modeSettings(kPAL) this puts autoDetectInputFormat = 0 ahead of displayModeName = PAL.
    const QStringList lines = console.lines();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Start capture (LiveEvent: Camera 1) {autoDetectInputFormat = 0; displayModeName = PAL;}")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Stop capture (LiveEvent: Camera 1)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("LiveInput 'Camera 1' new session added (count: 1)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("LiveInput 'Camera 1' session removed (count: 0)")));
}

TEST(KVRLiveSource, AStoredEnabledSourceCapturesWhenItsInputIsBound)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    // Held outside the inner block so that the input outlives the source and can still be asked
    // whether it runs after the source is gone.
    const auto input = plugin.input(1);
    {
        auto source = std::make_shared<KVRLiveSource>(QVariantMap{
            {QStringLiteral("displayName"), QStringLiteral("Feed")},
            {QStringLiteral("inputDisplayName"), QStringLiteral("Test Input 1")},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("inputSettings"), modeSettings(kPAL)}});
        // The stored flag already says enabled, but without an input there is nothing to start.
        // The saved input name does not bind one by itself; setInput must be called.
        EXPECT_FALSE(input->isRunning());
        source->setInput(input, true);
        EXPECT_TRUE(input->isRunning());
        // Restarting applies changed settings to the running input.
        source->setSettings(modeSettings(QStringLiteral("720p 50")));
        // Must follow setSettings, since the restart is what carries the new mode to the input:
        // the selected mode goes from PAL to 720p 50.
        source->restartCapture();
        EXPECT_TRUE(input->isRunning());
        EXPECT_EQ(input->selectedDisplayMode()->name(), QStringLiteral("720p 50"));
    }
    // A source that goes away ends its capture (the input would otherwise
    // deliver to a delegate that no longer exists).
    EXPECT_FALSE(input->isRunning());
}

TEST(KVRLiveSource, WarningsComeFromTheInputsGraveMessagesAndGoWithTheCapture)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(1);
    livetest::TechnicalLog technicalLog;

    auto source = std::make_shared<KVRLiveSource>();
    source->setDisplayName(QStringLiteral("Broken"));
    // The mode is a valid one and only the path cannot be opened, so the failure comes from
    // opening the feed and its message can be recognised by that path.
    source->setSettings({{QStringLiteral("displayModeName"), kPAL},
                         {QStringLiteral("source"), QStringLiteral("/nonexistent-folder/feed.mkv")}});
    QStringList toolTips;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &object,
                                            const platform::ObservedChange &, const void *) {
        // The cast holds because this observer is registered on the source alone. The text is read
        // from the object, as the registration does not ask for the new value in the change.
        toolTips.append(static_cast<KVRLiveSource &>(object).warningToolTip());
    });
    source->addObserver(observer, QStringLiteral("warningToolTip"));

    // The input cannot open its source: the source hears why, and keeps it.
    source->setInput(input, true);
    source->setEnabled(true);
    EXPECT_FALSE(input->isRunning());
    ASSERT_TRUE(source->hasWarning());
    EXPECT_TRUE(source->warningToolTip().contains(QStringLiteral("/nonexistent-folder/feed.mkv")))
        << source->warningToolTip().toStdString();
    // Guards the call to last() below, which needs a list that is not empty.
    ASSERT_FALSE(toolTips.isEmpty());
    EXPECT_EQ(toolTips.last(), source->warningToolTip());

    // Messages: levels 0 and 1 are kept for display, every level is logged.
    source->logMessage(QStringLiteral("signal lost on Broken"), 0, false);
    source->logMessage(QStringLiteral("just so you know: Broken"), 2, false);
    // The failed opening left one warning and the level 0 message adds the second, at index 1. The
    // level 2 message is not among them and is looked for only in the technical log.
    EXPECT_EQ(source->warnings().size(), 2);
    EXPECT_EQ(source->warnings().at(1), QStringLiteral("signal lost on Broken"));

    // Binding the same input again changes nothing.
    source->setInput(input, true);
    EXPECT_EQ(source->warnings().size(), 2);

    // Disabling ends the capture and its warnings; disabling again does nothing more.
    source->setEnabled(false);
    EXPECT_FALSE(source->hasWarning());
    EXPECT_EQ(source->warningToolTip(), QString());
    // The observer must hear of the clearing too; otherwise a display that follows warningToolTip
    // would keep showing the old text.
    EXPECT_EQ(toolTips.last(), QString());
    source->setEnabled(false);
    EXPECT_FALSE(source->hasWarning());
    // The observer is declared after the source and so is destroyed first. It has to be taken off
    // before that, or the source would be left pointing at a dead object.
    source->removeObserver(observer, QStringLiteral("warningToolTip"));

    const QString log = technicalLog.linesSoFar();
    EXPECT_TRUE(log.contains(QStringLiteral("!\t")));
    EXPECT_TRUE(log.contains(QStringLiteral("signal lost on Broken")));
    EXPECT_TRUE(log.contains(QStringLiteral("just so you know: Broken")));
}

TEST(KVRLiveSource, DescriptionTexts)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(1);
    // The input's own format while it does not capture.
    input->setSettingsDictionary(modeSettings(QStringLiteral("1080i 50")));

    // Each row gives the text while bound and after unbinding. With detection on, the format
    // belongs to the input and vanishes with it, leaving "Test Input 1 <Missing>"; with detection
    // off it comes from the source's own settings and stays, giving "Test Input 1 (720p 50)
    // <Missing>".
    struct Case {
        const char *what;
        QVariantMap settings;
        const char *bound;
        const char *missing;
    } cases[] = {
        {"detection on: the input's format", modeSettings(kPAL, true), "Test Input 1 (1080i 50)",
         "Test Input 1 <Missing>"},
        {"detection off: the chosen format", modeSettings(QStringLiteral("720p 50")), "Test Input 1 (720p 50)",
         "Test Input 1 (720p 50) <Missing>"},
        {"no format chosen", {}, "Test Input 1", "Test Input 1 <Missing>"},
    };
    for (const Case &c : cases) {
        // A new source for each row, because the input's name outlasts unbinding and would spoil
        // the check for an empty description in the next row.
        KVRLiveSource source;
        EXPECT_EQ(source.inputDescription(), QString()) << c.what; // no input name
        source.setSettings(c.settings);
        source.setInput(input, true);
        EXPECT_EQ(source.inputDescription(), QString::fromUtf8(c.bound)) << c.what;
        source.setInput(nullptr, false); // the input went away
        EXPECT_EQ(source.inputDescription(), QString::fromUtf8(c.missing)) << c.what;
    }

    // Observers of the description hear of a change of the input's format.
    KVRLiveSource source;
    source.setSettings(modeSettings(kPAL, true));
    source.setInput(input, true);
    QStringList seen;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                            const void *) { seen.append(change.newValue.toString()); });
    source.addObserver(observer, QStringLiteral("inputDescription"), platform::ObservingOption::New);
    // The source is disabled, so the new text cannot come from a capture. Detection is on, so the
    // input's change from 1080i 50 to 720p 59.94 has to reach the description by itself.
    input->setSettingsDictionary(modeSettings(QStringLiteral("720p 59.94")));
    source.setInput(nullptr, false);
    source.removeObserver(observer, QStringLiteral("inputDescription"));
    // std::unique drops only neighbouring repeats and erase then cuts the leftover tail: A, M, M
    // becomes A, M. A return to an earlier text would remain visible.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end()); // unbinding touches two of its keys
    EXPECT_EQ(seen, QStringList({QStringLiteral("Test Input 1 (720p 59.94)"), QStringLiteral("Test Input 1 <Missing>")}));
}

TEST(KVRLiveSource, FramesFanOutToEverySessionInRegistrationOrder)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(2);
    auto source = std::make_shared<KVRLiveSource>();
    source->setDisplayName(QStringLiteral("Fan"));
    source->setSettings(modeSettings(kPAL));
    source->setInput(input, true);

    ReceptionLog log;
    auto first = std::make_shared<RecordingSession>(1, log);
    auto second = std::make_shared<RecordingSession>(2, log);
    auto third = std::make_shared<RecordingSession>(3, log);
    // Registered in the order 3, 1, 2: frames reach them in that order.
    source->addLiveSession(third);
    source->addLiveSession(first);
    source->addLiveSession(second);
    EXPECT_EQ(source->numberOfLiveSessions(), 3);

    // Enabled only after the three sessions are registered, so that the first frame already
    // reaches all of them; a frame sent earlier would break the expected 3, 1, 2.
    source->setEnabled(true);
    // Waits on session 2 because it comes last in the delivery order: once it has eight frames,
    // the sessions before it have had theirs.
    ASSERT_TRUE(spinUntil([&] { return log.countFor(2) >= 8; }, std::chrono::seconds(20)));
    source->removeLiveSession(first);
    // Read straight after the removal while frames keep coming. It can equal the final count only
    // if no delivery to the session is still on its way when removeLiveSession returns.
    const size_t firstCount = log.countFor(1);
    ASSERT_TRUE(spinUntil([&] { return log.countFor(2) >= 16; }, std::chrono::seconds(20)));
    // Stopping before the snapshot keeps the last frame whole, so the record does not end between
    // two sessions.
    source->setEnabled(false);

    const std::vector<livetest::Received> received = log.snapshot();
    EXPECT_EQ(log.countFor(1), firstCount); // nothing after removal
    // Frame by frame: the same sample buffers reach every session, in
    // registration order, on the capture thread; the first session is left
    // out from the frame after its removal on.
    std::vector<std::vector<int>> frames;
    // Entries are grouped into frames by their time: a change of frameTime opens a new group. The
    // test for an empty list opens the first group whatever its time is, so -1 needs no special
    // meaning.
    int64_t currentTime = -1;
    const platform::SampleBuffer *currentBuffer = nullptr;
    for (const livetest::Received &r : received) {
        if (frames.empty() || r.frameTime != currentTime) {
            frames.push_back({});
            currentTime = r.frameTime;
            currentBuffer = r.video;
        }
        EXPECT_EQ(r.video, currentBuffer); // the input's own buffer, not a copy
        frames.back().push_back(r.session);
        EXPECT_NE(r.thread, std::this_thread::get_id());
        EXPECT_TRUE(r.hasAudio);
        EXPECT_EQ(r.timecode.size(), 11) << r.timecode.toStdString(); // "HH:MM:SS:FF"
    }
    bool removed = false;
    // The first frame seen as 3, 2 marks the removal, and from there no other pattern may follow.
    // For example 3, 1, 2 then 3, 2 then 3, 1, 2 fails at index 2, and an incomplete frame such as
    // 3 alone fails on either side of the removal.
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == std::vector<int>{3, 2})
            removed = true;
        else
            EXPECT_FALSE(removed) << "frame " << i << " reached the removed session";
        if (!removed) {
            EXPECT_EQ(frames[i], (std::vector<int>{3, 1, 2})) << "frame " << i;
        }
    }
    EXPECT_TRUE(removed);
    EXPECT_GE(frames.size(), 16u);
}

namespace {

// A session that tries to register another one from inside a delivery.
class ReentrantSession : public KVRLiveFrameReceiver
{
public:
    explicit ReentrantSession(KVRLiveSource &source) : m_source(source) {}
    void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &,
                                    const std::shared_ptr<platform::SampleBuffer> &,
                                    const std::shared_ptr<platform::SampleBuffer> &, const QVariant &) override
    {
        // exchange returns the former value, so the first delivery passes with false and later
        // ones leave at once. This limits the session to one attempt.
        if (m_tried.exchange(true))
            return;
        m_source.addLiveSession(std::make_shared<ReentrantSession>(m_source));
        // Reached only when addLiveSession has come back. If that call blocked on the delivery in
        // progress, the flag would stay false and the waiting test would time out.
        m_returned.store(true);
    }
    // Both flags are atomic because deliveries set them on the capture thread while the test
    // thread polls m_returned.
    std::atomic<bool> m_tried{false};
    std::atomic<bool> m_returned{false};

private:
    // A plain reference that keeps nothing alive: the source must exist for as long as frames can
    // reach this session.
    KVRLiveSource &m_source;
};

} // namespace

TEST(KVRLiveSource, ASessionRegisteringFromInsideADeliveryIsRefusedNotDeadlocked)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    livetest::TechnicalLog technicalLog;
    auto source = std::make_shared<KVRLiveSource>();
    source->setDisplayName(QStringLiteral("Loop"));
    source->setSettings(modeSettings(kPAL));
    auto session = std::make_shared<ReentrantSession>(*source);
    source->addLiveSession(session);
    source->setInput(plugin.input(1), true);
    source->setEnabled(true);
    EXPECT_TRUE(spinUntil([&] { return session->m_returned.load(); }, std::chrono::seconds(20)));
    source->setEnabled(false);
    // Only the outer session counts. The one created inside the delivery was refused, not queued
    // for later, so the number is still 1 after the capture has ended.
    EXPECT_EQ(source->numberOfLiveSessions(), 1);
    EXPECT_TRUE(technicalLog.linesSoFar().contains(
        QStringLiteral("LiveInput 'Loop': a session cannot be added while a frame is delivered")));
}
