/*
 * Checks what the engine base class does by itself, with no real playback: status texts and their
 * change notices, the neutral answers to playback operations, and the static checks of media
 * files. Where a status has to change, a small subclass supplies one that the test sets; the other
 * engine cases build the base class directly, and the file checks need no engine at all. The
 * engines are local to their cases, but the log delegate lives in a controller shared by the whole
 * process, so the case that sets it must also clear it.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "tests/testplugins/TestDevices.h"

#include <QDir>
#include <QFile>

#include <vector>

using platform::CallbackObserver;
using platform::ObservingOption;
using vantelo::test::fixturePath;

namespace {

// An engine whose status the test sets, announcing it as engines do.
class StatusEngine : public KVREngineBase
{
public:
    StatusEngine() : KVREngineBase(QStringLiteral("/bundle")) {}

    KVREnginePlaybackStatus enginePlaybackStatus() const override { return m_status; }
    // Takes a plain number so that a case can also set values such as 7 or -1, whose text is
    // "Undefined".
    void setStatus(int32_t status)
    {
        // The scope must open before the field is written: it ends with the method, so the old
        // value is read before the write and the new one after it. It names the number's key
        // alone; observers of the text key hear the change because the base class makes the text
        // depend on that key.
        ChangeScope change(*this, kEnginePlaybackStatusKey);
        m_status = KVREnginePlaybackStatus(status);
    }

private:
    KVREnginePlaybackStatus m_status = KVREnginePlaybackStatusClosed;
};

// Gives an empty answer to each call, as the delegate is needed here just for its address.
class NullDelegate : public KVREngineDelegate
{
public:
    QVariantMap nextItem() override { return {}; }
    QVariantMap nextItemBecauseOfError() override { return {}; }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override {}
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &, int32_t, bool) override {}
};

} // namespace

TEST(KVREngineBase, StatusTexts)
{
    const struct {
        int32_t status;
        const char *text;
    } cases[] = {
        {0, "Closed"},          {1, "Stopped"},          {2, "Playing"}, {3, "Paused"},
        {4, "Hold Last Frame"}, {5, "Hold First Frame"}, {7, "Undefined"}, {-1, "Undefined"},
    };
    StatusEngine engine;
    // One engine goes through all the values, so a text kept from an earlier status would show up
    // as a mismatch. The member function has to read the overridden status, while the free
    // function gets the number itself.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        engine.setStatus(c.status);
        EXPECT_EQ(engine.enginePlaybackStatusString(), QLatin1String(c.text));
        EXPECT_EQ(enginePlaybackStatusString(c.status), QLatin1String(c.text));
    }
}

TEST(KVREngineBase, ObserversOfTheStatusTextHearEveryStatusChange)
{
    StatusEngine engine;
    std::vector<std::pair<QString, QString>> heard;
    // Collects each change as a pair of old and new text, in the order heard.
    CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                  const void *) { heard.emplace_back(change.oldValue.toString(), change.newValue.toString()); });
    engine.addObserver(observer, KVREngineBase::kEnginePlaybackStatusStringKey,
                       ObservingOption::Old | ObservingOption::New);
    engine.setStatus(KVREnginePlaybackStatusStopped);
    engine.setStatus(KVREnginePlaybackStatusHoldFirstFrame);
    engine.setStatus(KVREnginePlaybackStatusPlaying);

    // Each old text equals the new text before it. A notice sent after the write, or one missed in
    // between, would break this chain.
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("Closed"), QStringLiteral("Stopped")},
        {QStringLiteral("Stopped"), QStringLiteral("Hold First Frame")},
        {QStringLiteral("Hold First Frame"), QStringLiteral("Playing")},
    };
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(engine.valueForKey(KVREngineBase::kEnginePlaybackStatusKey).toInt(), 2);
    // The observer is declared after the engine and so is destroyed before it; it has to be taken
    // off while it still exists.
    engine.removeObserver(observer, KVREngineBase::kEnginePlaybackStatusStringKey);
}

TEST(KVREngineBase, WhatTheBaseAnswersForTheEnginesOperations)
{
    KVREngineBase engine(QStringLiteral("/opt/vantelo"));
    const auto output = std::make_shared<TestDeviceOutput>(QStringLiteral("Program"), QStringLiteral("Mixed/Program"));
    // Output and resize mode are set first, because the table expects the base class to go on
    // answering null and 0 after both setters.
    engine.setSelectedOutput(output);
    engine.setResizeMode(3);

    // The calls run while the table is being built, from top to bottom; the loop below just
    // compares the stored answers. That is why ownership at creation is read here, before it is
    // changed further down.
    const struct {
        const char *operation;
        QVariant answer;
        QVariant expected;
    } cases[] = {
        {"startPlayback", engine.startPlayback(), false},
        {"pausePlayback(true)", engine.pausePlayback(true), false},
        {"pausePlayback(false)", engine.pausePlayback(false), false},
        {"stopPlayback", engine.stopPlayback(), false},
        {"forceNextItem", engine.forceNextItem(), false},
        {"setCurrentItemTime", engine.setCurrentItemTime(12.5), false},
        {"playbackStatus", engine.playbackStatus(), QVariantMap()},
        {"enginePlaybackStatus", int32_t(engine.enginePlaybackStatus()), int32_t(KVREnginePlaybackStatusClosed)},
        {"diskPerformanceRatio", engine.diskPerformanceRatio(), 0.0},
        {"decompressionPerformanceRatio", engine.decompressionPerformanceRatio(), 0.0},
        {"renderingPerformanceRatio", engine.renderingPerformanceRatio(), 0.0},
        {"transferPerformanceRatio", engine.transferPerformanceRatio(), 0.0},
        {"selectedOutput", engine.selectedOutput() == nullptr, true},
        {"resizeMode", engine.resizeMode(), 0},
        {"startEngine", engine.startEngine(), true},
        {"stopEngine", engine.stopEngine(), true},
        {"ownsOutput at creation", engine.ownsOutput(), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.answer, c.expected) << c.operation;

    EXPECT_EQ(engine.bundle(), QStringLiteral("/opt/vantelo"));
    engine.setOwnsOutput(false);
    EXPECT_FALSE(engine.ownsOutput());
    NullDelegate delegate;
    engine.setDelegate(&delegate);
    EXPECT_EQ(engine.delegate(), &delegate);
    // Null has to be accepted, and it detaches the local delegate before that is destroyed.
    engine.setDelegate(nullptr);
    EXPECT_EQ(engine.delegate(), nullptr);
}

TEST(KVREngineBase, TheLogDelegateGoesToTheTechnicalLog)
{
    KVREngineBase engine(QString{});
    KVRLogControllerDelegate receiver;
    engine.setLogDelegate(&receiver);
    EXPECT_EQ(KVRLogController::sharedLogController().logDelegate(), &receiver);
    // The shared controller outlives this case while the receiver does not, so without this step
    // it would be left with the address of a destroyed object.
    engine.setLogDelegate(nullptr);
    EXPECT_EQ(KVRLogController::sharedLogController().logDelegate(), nullptr);
}

TEST(KVREngineBase, PlayableFilesAndLogoFiles)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("files"));
    const QString fakePicture = QDir(folder).filePath(QStringLiteral("logo.png"));
    {
        // The inner block closes the file, so its text is on disk before the checks read it.
        QFile file(fakePicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture\n");
    }
    // The rows separate the name from the content. A missing .png and one holding text both count
    // as playable images, so those answers follow from the name; the logo check turns both down,
    // as it needs a picture that can be read.
    const struct {
        QString path;
        bool playable;
        bool isImage;
        bool isAudioOnly;
        bool isLogo;
    } cases[] = {
        {fixturePath(QStringLiteral("h264_720p50.mp4")), true, false, false, false},
        {fixturePath(QStringLiteral("bars_1920x1080.png")), true, true, false, true},
        {fixturePath(QStringLiteral("still_320x240.jpg")), true, true, false, true},
        {fixturePath(QStringLiteral("tone_48k_stereo.wav")), true, false, true, false},
        {fakePicture, true, true, false, false},
        {QDir(folder).filePath(QStringLiteral("missing.png")), true, true, false, false},
        {QDir(folder).filePath(QStringLiteral("notes.txt")), false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QUrl url = QUrl::fromLocalFile(c.path);
        EXPECT_EQ(KVREngineBase::canPlayItemWithURL(url), c.playable);
        // Both flags start as false for each row, so a call that leaves them alone, as it may for
        // an unplayable file, still compares as false.
        bool isImage = false;
        bool isAudioOnly = false;
        EXPECT_EQ(KVREngineBase::canPlayItemWithURL(url, &isImage, &isAudioOnly), c.playable);
        EXPECT_EQ(isImage, c.isImage);
        EXPECT_EQ(isAudioOnly, c.isAudioOnly);
        EXPECT_EQ(KVREngineBase::isValidOverlayLogoFileAtURL(url), c.isLogo);
    }
}
