/*
 * Plays the virtual output plug-in through its public interface and checks that pictures, sound
 * and statistics come out as they went in. The frame source stamps its running index into the
 * pixel and audio values, so a lost, repeated or shifted frame shows up as a wrong number in a
 * step answer, a written file or a pipe. A playback test follows one order: configure, set the
 * delegate, start, step or wait for pulls, stop, clear the delegate, then read the statistics.
 * Pulls arrive on a thread of the output's own while the test thread watches, which is why the
 * source guards its records with a mutex and counts pulls in an atomic. Written files are read
 * back with ffprobe and ffmpeg, so those programs must be there to run.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "tests/devices/PluginTestSupport.h"
#include "TestSupport.h"
#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "plugins/common/KVRV210.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using plugintest::PluginBundle;

namespace {

constexpr uint32_t k2vuy = platform::FourCC("2vuy").value();
constexpr uint32_t kBGRA = platform::FourCC("BGRA").value();
constexpr uint32_t kV210 = platform::FourCC("v210").value();

// The virtual-output plug-in loaded from a plug-ins folder of the test's own.
class VirtualOutputs
{
public:
    // Each instance has its own plug-ins folder and registry, so settings made in one test don't
    // reach the next through these objects.
    VirtualOutputs() : m_bundle(QStringLiteral("virtual"))
    {
        // The plug-in has to be in the bundle before the registry scans it, so this comes ahead of
        // the load.
        m_bundle.addProgramPlugin(QStringLiteral("VirtualOutput"));
        m_registry.loadPluginsFromBundle(m_bundle.bundlePath());
        // value(0) gives a null pointer if nothing was loaded, where plain indexing would read
        // past the end.
        m_plugin = m_registry.deviceControllers().value(0);
    }

    KVRDeviceController &registry() { return m_registry; }
    QObject *plugin() const { return m_plugin; }
    std::shared_ptr<KVRDeviceOutput> output(int number = 1) const
    {
        // The number becomes part of the name looked up: 2 asks for "Virtual Output 2". These
        // names are pinned by the catalogue test below.
        return m_registry.outputWithName(QStringLiteral("Virtual Output %1").arg(number));
    }

    // Asks the plug-in by method name, with the output's unique ID to pick the output. The answer
    // holds a "frames" list with one map per frame stepped, or an "error" text when the step is
    // refused.
    QVariantMap step(const std::shared_ptr<KVRDeviceOutput> &output, int count) const
    {
        return plugintest::invoke<QVariantMap>(m_plugin, "stepOutput", Q_ARG(QString, output->uniqueID()),
                                               Q_ARG(int, count));
    }
    // The counters stay readable after stopPlayback and describe the latest run: the step test
    // plays the same output three times and finds 7 pulled frames after each.
    QVariantMap statistics(const std::shared_ptr<KVRDeviceOutput> &output) const
    {
        return plugintest::invoke<QVariantMap>(m_plugin, "outputStatistics", Q_ARG(QString, output->uniqueID()));
    }

private:
    // Declared before the registry because members are destroyed in reverse order: the registry
    // that loaded from this folder goes first, the folder after it.
    PluginBundle m_bundle;
    KVRDeviceController m_registry;
    QObject *m_plugin = nullptr;
};

// The values frame n carries (STYLE: each frame tells its own index).
uint8_t luma8(int n) { return uint8_t(16 + n % 200); }
// Four times luma8 for the same n, the 10-bit form of the same level: frame 9 is 25 in 8 bits and
// 100 in 10 bits. The values run from 64 to 860 and repeat after 200 frames, more than a
// frame-by-frame check here plays.
uint16_t luma10(int n) { return uint16_t(64 + 4 * (n % 200)); }
// Neighbouring frames lie 100 apart and channels 1 apart, so a sample tells both: 301 is frame 3,
// channel 1. In 16-bit audio this holds up to frame 327; beyond that the value no longer fits.
int32_t audioValue(int n, int channel) { return n * 100 + channel; }

// Hands out frames that carry their index, in the output's format, and
// remembers how it was called.
class IndexedFrameSource : public KVRDeviceOutputDelegate
{
public:
    IndexedFrameSource(uint32_t pixelFormat, int width, int height, uint32_t channels, uint32_t bits)
        : m_pixelFormat(pixelFormat), m_width(width), m_height(height), m_channels(channels), m_bits(bits)
    {
    }

    // Called by the output on its own thread, once per frame. It records the call, fills in the
    // picture and sound for the current index, and advances the index last.
    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override
    {
        // The index is the number of pulls finished so far, so the first frame is 0. It advances
        // whether or not a picture is given, which keeps pictures and sound in step when some
        // pictures are left out.
        const int n = m_pulls.load();
        {
            std::lock_guard lock(m_mutex);
            m_sampleCounts.push_back(numberOfSamples);
            m_threads.push_back(std::this_thread::get_id());
            m_prerolls += preroll ? 1 : 0;
        }
        // With pictures turned off the caller's pointer is left untouched, which is how a frame
        // without a picture is presented to the output. The sound is still delivered.
        if (m_pictures)
            *pixelBuffer = makePicture(n, m_pixelFormat);
        // Kept in a member because the caller gets a bare pointer into it; a local array would be
        // gone on return.
        m_audio = makeAudio(n, numberOfSamples);
        *audioSamples = m_audio.data();
        *closedCaptionBuffer = nullptr;
        // Counted last, so a test that sees pulls() reach 10 also finds the sample counts and
        // thread ids of those ten pulls already recorded.
        m_pulls.fetch_add(1);
    }

    // May be called from a thread other than the test's, so it takes the same mutex as the pull
    // records.
    void logMessage(const QString &message, int32_t level, bool show) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(message);
        // Adds an entry for every message, an empty one when it isn't a level 1 message to be
        // shown, so both lists keep the same length and index. shownWarnings() takes the empty
        // ones out again.
        m_shownWarnings.append(level == 1 && show ? message : QString());
    }

    // Builds the picture for index n without touching the pull counter, so a test can call it at
    // any time to get the expected picture for a frame it has received. The format is a parameter
    // for the same reason. Null if the pixel buffer can't be created.
    std::shared_ptr<platform::PixelBuffer> makePicture(int n, uint32_t format) const
    {
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = platform::FourCC(format);
        attributes.width = m_width;
        attributes.height = m_height;
        auto picture = platform::PixelBuffer::create(attributes);
        if (!picture)
            return nullptr;
        for (int row = 0; row < m_height; ++row) {
            // Rows are found through bytesPerRow, not width times pixel size, because a buffer may
            // pad its rows.
            uint8_t *line = picture->baseAddress() + row * picture->bytesPerRow();
            if (format == k2vuy) {
                for (int x = 0; x < m_width; x += 2) {
                    // Two pixels share four bytes in the order Cb, Y, Cr, Y. The loop goes two
                    // pixels at a time and so expects an even width. 128 is neutral chroma, which
                    // leaves a grey picture whose luma is the index: frame 9 is 128, 25, 128, 25.
                    uint8_t *pair = line + x * 2;
                    pair[0] = 128;
                    pair[1] = luma8(n);
                    pair[2] = 128;
                    pair[3] = luma8(n);
                }
            } else if (format == kBGRA) {
                for (int x = 0; x < m_width; ++x) {
                    uint8_t *pixel = line + x * 4;
                    // Blue carries the index and green its complement, so frame 5 starts with 5
                    // and 250. Red and alpha are constant. The index wraps at 256.
                    pixel[0] = uint8_t(n);
                    pixel[1] = uint8_t(255 - n);
                    pixel[2] = 7;
                    pixel[3] = 255;
                }
            } else if (format == kV210) {
                // One luma value per pixel and one chroma value per pixel pair: 720 and 360 for a
                // PAL row. 512 is neutral chroma in 10 bits, as 128 is in 8, and the same row
                // serves as both Cb and Cr.
                std::vector<uint16_t> y(m_width, luma10(n)), c((m_width + 1) / 2, 512);
                KVRV210::packRow(y.data(), c.data(), c.data(), m_width, line);
            }
        }
        return picture;
    }

    // Interleaved signed integers, low byte first, with each sample of the block set to the
    // frame's value for its channel. Because the whole block is constant, its first and last
    // samples are enough to show where one frame's sound ends and the next begins.
    QByteArray makeAudio(int n, uint64_t frames) const
    {
        const int bytes = int(m_bits / 8);
        // Frames times channels times bytes per sample: a PAL frame of 1920 stereo 16-bit samples
        // takes 1920 * 2 * 2 = 7680 bytes.
        QByteArray audio(qsizetype(frames * m_channels * bytes), '\0');
        for (uint64_t frame = 0; frame < frames; ++frame) {
            for (uint32_t channel = 0; channel < m_channels; ++channel) {
                // Unsigned so that the shifts below are plain byte extraction. Frame 3, channel 1
                // is 301, or 0x012D: it is stored as 2D 01 in 16 bits and as 2D 01 00 in 24.
                const uint32_t value = uint32_t(audioValue(n, int(channel)));
                for (int byte = 0; byte < bytes; ++byte)
                    audio[qsizetype((frame * m_channels + channel) * bytes + byte)] = char(value >> (8 * byte));
            }
        }
        return audio;
    }

    int pulls() const { return m_pulls.load(); }
    // Returns a copy made under the lock, so the caller can go through it while the output thread
    // keeps pulling. The other getters of the recorded lists do the same.
    std::vector<uint64_t> sampleCounts() const
    {
        std::lock_guard lock(m_mutex);
        return m_sampleCounts;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    QStringList messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // The messages said as warnings shown to the operator, in order.
    QStringList shownWarnings() const
    {
        std::lock_guard lock(m_mutex);
        QStringList shown = m_shownWarnings;
        shown.removeAll(QString());
        return shown;
    }
    // Can be switched while the output runs, as the flag is atomic; the next pull sees it.
    void setPictures(bool pictures) { m_pictures = pictures; }
    void setPixelFormat(uint32_t format) { m_pixelFormat = format; }

private:
    uint32_t m_pixelFormat;
    const int m_width;
    const int m_height;
    const uint32_t m_channels;
    const uint32_t m_bits;
    std::atomic<bool> m_pictures{true};
    std::atomic<int> m_pulls{0};
    QByteArray m_audio; // valid until the next pull, as the interface says
    // Mutable so that the const getters can lock it. It guards the recorded lists; m_audio stays
    // outside because the pull itself replaces it and hands out its pointer.
    mutable std::mutex m_mutex;
    std::vector<uint64_t> m_sampleCounts;
    std::vector<std::thread::id> m_threads;
    int m_prerolls = 0;
    QStringList m_messages;
    QStringList m_shownWarnings; // one a message; empty for the others
};

// Sets seven settings at once, defaults included, so a test that reuses an output for several
// cases doesn't inherit the sink, path or audio format of the case before. The url counts when the
// sink is "file", and may be a path or a udp address.
void configure(const std::shared_ptr<KVRDeviceOutput> &output, const QString &mode, const QString &format,
               const QString &clock, const QString &sink = QStringLiteral("discard"), const QString &url = QString(),
               int channels = 2, int bits = 16)
{
    output->setSettingsDictionary({{QStringLiteral("displayModeName"), mode},
                                   {QStringLiteral("bufferFormat"), format},
                                   {QStringLiteral("clock"), clock},
                                   {QStringLiteral("sink"), sink},
                                   {QStringLiteral("url"), url},
                                   {QStringLiteral("numberOfChannels"), channels},
                                   {QStringLiteral("bitsPerChannel"), bits}});
}

// Runs a program of the FFmpeg tools; its standard output.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    const vantelo::test::ProgramRun run = vantelo::test::runProgram(program, arguments);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A tool that fails
    // therefore marks the test failed but still returns its output, and the callers go on to check
    // size or count themselves.
    EXPECT_TRUE(run.finished && run.normalExit);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    return run.output;
}

} // namespace

// Pins what a fresh output offers and starts with, then how settings change it: all three formats
// are accepted, unplayable values are left aside one by one, and a keying mode is turned down with
// a reason.
TEST(KVRVirtualOutput, OffersTheCatalogueInThreePixelFormatsWithItsAudioFormat)
{
    VirtualOutputs outputs;
    EXPECT_EQ(outputs.registry().outputNames(),
              (QStringList{QStringLiteral("Virtual Output 1"), QStringLiteral("Virtual Output 2")}));
    const auto output = outputs.output();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->deviceType(), 3);
    EXPECT_EQ(output->availableDisplayModes().size(), KVRDisplayMode::displayModesArray().size());
    EXPECT_EQ(output->selectedDisplayMode()->name(), QStringLiteral("1080i 59.94"));
    EXPECT_EQ(output->bufferFormat(), k2vuy);
    EXPECT_FALSE(output->isRunning());

    struct Case
    {
        const char *format;
        uint32_t code;
        bool argb;
    };
    // 2vuy comes last on purpose of the checks further down, which expect that format to survive a
    // request for one the output can't play.
    for (const Case &c : {Case{"v210", kV210, false}, Case{"BGRA", kBGRA, true}, Case{"2vuy", k2vuy, false}}) {
        configure(output, QStringLiteral("720p 50"), QLatin1String(c.format), QStringLiteral("realtime"),
                  QStringLiteral("discard"), QString(), 8, 24);
        EXPECT_EQ(output->bufferFormat(), c.code);
        EXPECT_EQ(output->usesARGBBufferFormat(), c.argb);
    }
    EXPECT_EQ(output->selectedDisplayMode()->name(), QStringLiteral("720p 50"));
    const platform::AudioStreamBasicDescription audio = output->audioStreamBasicDescription();
    EXPECT_EQ(audio.sampleRate, 48000.0);
    EXPECT_EQ(audio.channelsPerFrame, 8u);
    EXPECT_EQ(audio.bitsPerChannel, 24u);
    // 8 channels of 3 bytes each, for one sample in time. That it equals the 24 bits per channel
    // is a coincidence of these numbers.
    EXPECT_EQ(audio.bytesPerFrame, 24u);
    EXPECT_EQ(audio.formatFlags, 12u); // signed integer, packed
    EXPECT_EQ(output->numberOfChannels(), 8u);

    // Values it cannot play are ignored; the rest apply.
    output->setSettingsDictionary({{QStringLiteral("bufferFormat"), QStringLiteral("yuvs")},
                                   {QStringLiteral("bitsPerChannel"), 20},
                                   {QStringLiteral("numberOfChannels"), 4}});
    // Format and sample size are still those of the last configure call, while the channel count
    // in the same dictionary did change: one bad value doesn't hold back its neighbours.
    EXPECT_EQ(output->bufferFormat(), k2vuy);
    EXPECT_EQ(output->bitsPerChannel(), 24u);
    EXPECT_EQ(output->numberOfChannels(), 4u);

    // A format of the list selects; one from elsewhere with the same values
    // selects the catalogue's entry.
    output->setSelectedDisplayMode(KVRDisplayMode::displayModeWithName(QStringLiteral("PAL")));
    EXPECT_EQ(output->selectedDisplayMode()->name(), QStringLiteral("PAL"));
    QString error;
    EXPECT_FALSE(output->setKeyingMode(1, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Gives the output its own settings back with two of them changed. The round trip must be accepted
// whole, including the entries the output added itself, and must not leave the settings marked
// dirty.
TEST(KVRVirtualOutput, SettingsGivenBackApplyAndDescribeTheOutput)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("realtime"));
    EXPECT_FALSE(output->settingsDictionary().value(QStringLiteral("dirty")).toBool());

    // What the preferences store is what they give back to apply.
    QVariantMap edited = output->settingsDictionary();
    EXPECT_EQ(edited.value(QStringLiteral("displayModeName")).toString(), QStringLiteral("PAL"));
    edited.insert(QStringLiteral("bufferFormat"), QStringLiteral("v210"));
    edited.insert(QStringLiteral("videoCardBufferSize"), 3);
    output->setSettingsDictionary(edited);
    EXPECT_EQ(output->bufferFormat(), kV210);
    EXPECT_EQ(output->videoCardBufferSize(), 3u);
    EXPECT_FALSE(output->settingsDictionary().value(QStringLiteral("dirty")).toBool());
    EXPECT_TRUE(output->settingsDescription().contains(QStringLiteral("v210")));
    EXPECT_TRUE(output->settingsDescription().contains(QStringLiteral("PAL")));
}

// Compares stepped frames byte for byte with what the source would build for the same index, in
// each pixel format and with a different sample size for each: 16, 24 and 32 bits.
TEST(KVRVirtualOutput, StepModeHandsBackExactlyTheFramesItWasFed)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    struct Case
    {
        const char *format;
        uint32_t code;
        int bits;
    };
    for (const Case &c : {Case{"2vuy", k2vuy, 16}, Case{"v210", kV210, 24}, Case{"BGRA", kBGRA, 32}}) {
        SCOPED_TRACE(c.format);
        configure(output, QStringLiteral("NSTC"), QLatin1String(c.format), QStringLiteral("step"),
                  QStringLiteral("discard"), QString(), 2, c.bits);
        // The picture size is taken from the mode the output actually selected, so source and
        // output can't disagree about it.
        const auto mode = output->selectedDisplayMode();
        IndexedFrameSource source(c.code, mode->width(), mode->height(), 2, uint32_t(c.bits));
        output->setDelegate(&source);
        QString error;
        ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();

        // Nothing is pulled until a step asks.
        vantelo::test::spinFor(std::chrono::milliseconds(50));
        // Step mode has no clock of its own: a running output still waits for a request, so the
        // count after the pause is zero.
        EXPECT_EQ(source.pulls(), 0);

        QVariantList frames = outputs.step(output, 3).value(QStringLiteral("frames")).toList();
        // A second request continues where the first ended. The seven frames are numbered 0 to 6
        // across both answers, which the loop below checks.
        frames += outputs.step(output, 4).value(QStringLiteral("frames")).toList();
        ASSERT_EQ(frames.size(), 7);
        EXPECT_EQ(source.pulls(), 7);
        // An output numbers its frames from 1: at 29.97 the five-frame run
        // starts with 1602, not 1601.
        const uint64_t cadence[] = {1602, 1601, 1602, 1602, 1601, 1602, 1601};
        for (int n = 0; n < frames.size(); ++n) {
            const QVariantMap frame = frames[n].toMap();
            EXPECT_EQ(frame.value(QStringLiteral("frame")).toInt(), n);
            const uint64_t samples = frame.value(QStringLiteral("numberOfSamples")).toULongLong();
            EXPECT_EQ(samples, cadence[n]) << n;
            // The expected sound is rebuilt from the sample count the output reported, so a block
            // of the wrong length and one with another frame's values both fail here.
            EXPECT_EQ(frame.value(QStringLiteral("audio")).toByteArray(), source.makeAudio(n, samples));
            ASSERT_TRUE(frame.value(QStringLiteral("hasPicture")).toBool());
            EXPECT_EQ(frame.value(QStringLiteral("pixelFormat")).toString(), QLatin1String(c.format));
            const auto expected = source.makePicture(n, c.code);
            const QByteArray picture = frame.value(QStringLiteral("picture")).toByteArray();
            // The comparison covers the whole buffer, rows times bytesPerRow, and not just the
            // visible pixels.
            EXPECT_EQ(picture, QByteArray(reinterpret_cast<const char *>(expected->baseAddress()),
                                          qsizetype(expected->bytesPerRow() * std::size_t(expected->height()))));
        }
        // Every pull came on one thread that is the output's own.
        const auto threads = source.threads();
        for (const auto &thread : threads) {
            EXPECT_EQ(thread, threads.front());
            EXPECT_NE(thread, std::this_thread::get_id());
        }
        // Stop first, then take the delegate away: the source lives on this loop's stack and must
        // not be called once the round ends.
        output->stopPlayback();
        output->setDelegate(nullptr);
        EXPECT_FALSE(output->isRunning());
        // 7 in every round and not 14 or 21, so the counters start afresh with each start.
        EXPECT_EQ(outputs.statistics(output).value(QStringLiteral("framesPulled")).toInt(), 7);
    }
}

// Stepped pictures are copied into the copies of earlier steps once their
// readers have let them go: a picture a reader still holds is never written
// over, and one that comes back holds the new frame.
TEST(KVRVirtualOutput, SteppedPicturesAReaderStillHoldsAreNeverWrittenOver)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("NSTC"), QStringLiteral("2vuy"), QStringLiteral("step"),
              QStringLiteral("discard"), QString(), 2, 16);
    const auto mode = output->selectedDisplayMode();
    IndexedFrameSource source(k2vuy, mode->width(), mode->height(), 2, 16);
    output->setDelegate(&source);
    QString error;
    ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();

    // Builds the expected bytes anew for every check. makePicture doesn't advance the source, so
    // calling it between steps leaves the frame numbers alone.
    const auto expected = [&](int n) {
        const auto picture = source.makePicture(n, k2vuy);
        return QByteArray(reinterpret_cast<const char *>(picture->baseAddress()),
                          qsizetype(picture->bytesPerRow() * std::size_t(picture->height())));
    };
    // Some held to the end, the others let go at once: more steps than the
    // output keeps copies, in both kinds.
    QList<QPair<int, QByteArray>> held;
    // Fourteen single steps with frames 0, 3, 6, 9 and 12 held: five copies stay in use while the
    // other nine become free for later frames.
    for (int n = 0; n < 14; ++n) {
        const QVariantList frames = outputs.step(output, 1).value(QStringLiteral("frames")).toList();
        ASSERT_EQ(frames.size(), 1);
        const QByteArray picture = frames.first().toMap().value(QStringLiteral("picture")).toByteArray();
        EXPECT_EQ(picture, expected(n)) << n;
        // Copying a QByteArray shares its bytes and doesn't duplicate them. Keeping one in the
        // list is therefore what makes this test a reader that still holds the picture.
        if (n % 3 == 0)
            held.append({n, picture});
    }
    // Checked again after the last step: the first check showed each picture right on arrival,
    // this one shows that no later step changed the bytes. Frame 0 must still have luma 16 after
    // thirteen more frames.
    for (const auto &[n, picture] : held)
        EXPECT_EQ(picture, expected(n)) << n;
    output->stopPlayback();
    output->setDelegate(nullptr);
}

// The output here is set to real time and never started. The refusal must come as an empty frame
// list with an error text.
TEST(KVRVirtualOutput, StepsAreRefusedUnlessRunningInStepMode)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("realtime"));
    QVariantMap answer = outputs.step(output, 2);
    EXPECT_TRUE(answer.value(QStringLiteral("frames")).toList().isEmpty());
    EXPECT_FALSE(answer.value(QStringLiteral("error")).toString().isEmpty());
}

// Lets the output's own clock do the pulling and checks the books after stopping: pulls, missing
// pictures and audio samples as the output counted them must equal what the source saw.
TEST(KVRVirtualOutput, RealTimePullsComeOnTheOutputsThreadAndStopWhenStopped)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("720p 50"), QStringLiteral("2vuy"), QStringLiteral("realtime"));
    IndexedFrameSource source(k2vuy, 1280, 720, 2, 16);
    source.setPictures(false); // the clock, not the pictures, is under test
    output->setDelegate(&source);
    QString error;
    ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
    EXPECT_TRUE(output->isRunning());
    // Ten frames at 50 a second take about 0.2 s. The limit of 20 s is slack for a busy machine
    // and isn't a measure of the clock.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return source.pulls() >= 10; }, std::chrono::seconds(20)));
    output->stopPlayback();
    const int pulled = source.pulls();
    vantelo::test::spinFor(std::chrono::milliseconds(100));
    // The pause of 100 ms is five frame periods, long enough for a clock that was still running to
    // pull again.
    EXPECT_EQ(source.pulls(), pulled); // none after stop returned

    const QVariantMap statistics = outputs.statistics(output);
    EXPECT_EQ(statistics.value(QStringLiteral("framesPulled")).toInt(), pulled);
    // Equal to the pull count because the source gave no picture at all in this run.
    EXPECT_EQ(statistics.value(QStringLiteral("missingPictures")).toInt(), pulled);
    // Sums the counts the source was asked for. At 50 frames a second and 48 kHz a frame is 960
    // samples, so ten pulls would make 9600.
    EXPECT_EQ(statistics.value(QStringLiteral("audioSampleFrames")).toLongLong(),
              [&] {
                  qint64 total = 0;
                  for (uint64_t count : source.sampleCounts())
                      total += qint64(count);
                  return total;
              }());
    for (const auto &thread : source.threads())
        EXPECT_NE(thread, std::this_thread::get_id());
    output->setDelegate(nullptr);
}

// The source hands BGRA to an output set to 2vuy. The frames still count as stepped and each is
// counted as wrong, but the log gets one line for the run instead of one for each frame.
TEST(KVRVirtualOutput, APictureInAnotherFormatIsCountedAndReportedOnce)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("step"));
    IndexedFrameSource source(kBGRA, 720, 576, 2, 16);
    output->setDelegate(&source);
    // A null error pointer is passed here: a caller that doesn't want the reason need not supply a
    // string.
    ASSERT_TRUE(output->startPlayback(nullptr));
    EXPECT_EQ(outputs.step(output, 3).value(QStringLiteral("frames")).toList().size(), 3);
    output->stopPlayback();
    EXPECT_EQ(outputs.statistics(output).value(QStringLiteral("wrongPictures")).toInt(), 3);
    const QStringList messages = source.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("BGRA"))) << messages[0].toStdString();
    output->setDelegate(nullptr);
}

// Writes forty frames in each pixel format and checks the file from the outside: number of frames,
// length of the sound, the index in every picture and the index in the sound.
TEST(KVRVirtualOutput, WritesAMatroskaFileThatReadsBackFrameForFrame)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    struct Case
    {
        const char *format;
        uint32_t code;
        const char *readAs; // ffmpeg pixel format that reads the file's pictures unchanged
        int bytesPerSample;   // of the first plane
        int frameBytesPerPixel;
    };
    constexpr int kFrames = 40;
    for (const Case &c : {Case{"2vuy", k2vuy, "yuv422p", 1, 2}, Case{"v210", kV210, "yuv422p10le", 2, 4},
                          Case{"BGRA", kBGRA, "bgra", 4, 4}}) {
        SCOPED_TRACE(c.format);
        const QString path = QDir(vantelo::test::makeTempFolder(QStringLiteral("mkv"))).filePath(QStringLiteral("out.mkv"));
        configure(output, QStringLiteral("PAL"), QLatin1String(c.format), QStringLiteral("step"),
                  QStringLiteral("file"), path, 2, 16);
        IndexedFrameSource source(c.code, 720, 576, 2, 16);
        output->setDelegate(&source);
        QString error;
        ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
        // Frames 10 to 14 come without a picture: the last one is repeated.
        ASSERT_EQ(outputs.step(output, 10).value(QStringLiteral("frames")).toList().size(), 10);
        // The source keeps counting while it gives no pictures. Frame 15 therefore carries index
        // 15, not 10, and the sound of frames 10 to 14 keeps its own values.
        source.setPictures(false);
        ASSERT_EQ(outputs.step(output, 5).value(QStringLiteral("frames")).toList().size(), 5);
        source.setPictures(true);
        // 10 + 5 + 25 makes the forty frames.
        ASSERT_EQ(outputs.step(output, kFrames - 15).value(QStringLiteral("frames")).toList().size(), kFrames - 15);
        output->stopPlayback();
        output->setDelegate(nullptr);
        const QVariantMap statistics = outputs.statistics(output);
        EXPECT_EQ(statistics.value(QStringLiteral("framesWritten")).toInt(), kFrames);
        EXPECT_TRUE(statistics.value(QStringLiteral("sinkError")).toString().isEmpty())
            << statistics.value(QStringLiteral("sinkError")).toString().toStdString();

        // Frame count and audio length as a reader sees them.
        const QByteArray frameCount =
            runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                               QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                               QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                               QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
        EXPECT_EQ(frameCount.trimmed().toInt(), kFrames);
        const QByteArray audioFrames = runTool(
            QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("frame=nb_samples"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path});
        // ffprobe prints one sample count per audio frame, however the file divides the sound.
        // Their sum must be 40 * 1920 = 76800. The empty piece after the last newline converts to
        // 0 and adds nothing.
        qint64 samples = 0;
        for (const QByteArray &line : audioFrames.split('\n'))
            samples += line.trimmed().toLongLong();
        EXPECT_EQ(samples, qint64(kFrames) * 1920);

        // Each picture carries its index: none lost, none repeated but the
        // five without a picture, which repeat frame 9.
        const QByteArray pictures =
            runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                              QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                              QLatin1String(c.readAs), QStringLiteral("-")});
        // 720 * 576 is 414720 pixels: 829440 bytes a frame in 8-bit 4:2:2 and 1658880 in 10-bit
        // 4:2:2 or BGRA.
        const qsizetype frameBytes = qsizetype(720) * 576 * c.frameBytesPerPixel;
        ASSERT_EQ(pictures.size(), frameBytes * kFrames);
        for (int n = 0; n < kFrames; ++n) {
            // Frames 10 to 14 repeat picture 9, with luma 25 in 8 bits; frame 15 is itself again
            // with luma 31.
            const int shown = n >= 10 && n < 15 ? 9 : n;
            const auto *first = reinterpret_cast<const uint8_t *>(pictures.constData() + frameBytes * n);
            // The last sample of the first plane. For the planar formats that is the last luma
            // value, with chroma planes following; for BGRA the one plane is the whole picture.
            // Checking both ends catches a picture that is shifted or cut short.
            const auto *last = first + qsizetype(720) * 576 * c.bytesPerSample - c.bytesPerSample;
            for (const uint8_t *sample : {first, last}) {
                if (c.code == k2vuy) {
                    EXPECT_EQ(sample[0], luma8(shown)) << "frame " << n;
                } else if (c.code == kV210) {
                    EXPECT_EQ(uint16_t(sample[0] | (sample[1] << 8)), luma10(shown)) << "frame " << n;
                } else {
                    EXPECT_EQ(sample[0], uint8_t(shown)) << "frame " << n;
                    EXPECT_EQ(sample[1], uint8_t(255 - shown)) << "frame " << n;
                }
            }
        }

        // Audio sample values tell the frame they came with: not one frame off.
        const QByteArray audio =
            runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                              QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
        // 1920 samples a frame, times 4 bytes for two 16-bit channels. An exact size shows that no
        // sound was added or lost at either end.
        ASSERT_EQ(audio.size(), qsizetype(kFrames) * 1920 * 4);
        for (int n = 0; n < kFrames; ++n) {
            // The first and last sample of the frame's span. For frame 1 these are samples 1920
            // and 3839, and both must read 100 on the first channel; a shift by a single sample
            // puts a neighbour's value at one of them.
            for (qsizetype at : {qsizetype(n) * 1920, qsizetype(n) * 1920 + 1919}) {
                const auto *sample = reinterpret_cast<const uint8_t *>(audio.constData() + at * 4);
                EXPECT_EQ(int16_t(sample[0] | (sample[1] << 8)), audioValue(n, 0)) << "frame " << n;
                EXPECT_EQ(int16_t(sample[2] | (sample[3] << 8)), audioValue(n, 1)) << "frame " << n;
            }
        }
    }
}

// The same file sink, given a udp address in place of a path. The receiver is bound before
// playback starts, so the datagrams have somewhere to arrive.
TEST(KVRVirtualOutput, StreamsAnMpegTransportStreamToALoopbackPort)
{
    // A receiving socket on a free loopback port.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind. getsockname then reads
    // back which one it was, for use in the url.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr *>(&address), &length), 0);
    // 8 MiB, asked for because nothing is read until playback has stopped: the datagrams of ten
    // frames have to wait in the socket meanwhile.
    const int receiveBuffer = 8 << 20;
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Makes recv give up after 5 s and return -1 when nothing arrives, so the test fails at the
    // check below instead of hanging.
    const timeval timeout{5, 0};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    VirtualOutputs outputs;
    const auto output = outputs.output(2);
    const QString url = QStringLiteral("udp://127.0.0.1:%1").arg(ntohs(address.sin_port));
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("step"), QStringLiteral("file"), url);
    IndexedFrameSource source(k2vuy, 720, 576, 2, 16);
    output->setDelegate(&source);
    QString error;
    ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
    EXPECT_EQ(outputs.step(output, 10).value(QStringLiteral("frames")).toList().size(), 10);
    output->stopPlayback();
    output->setDelegate(nullptr);

    // Datagrams of whole 188-byte transport packets, each starting with 0x47.
    std::vector<uint8_t> datagram(65536);
    // Takes one datagram, the first in the queue. One of 1316 bytes, for example, would be 7
    // packets, with 0x47 expected at 0, 188, 376 and so on.
    const ssize_t received = ::recv(receiver, datagram.data(), datagram.size(), 0);
    ::close(receiver);
    ASSERT_GT(received, 0);
    EXPECT_EQ(received % 188, 0);
    for (ssize_t offset = 0; offset < received; offset += 188)
        EXPECT_EQ(datagram[std::size_t(offset)], 0x47);
    EXPECT_EQ(outputs.statistics(output).value(QStringLiteral("framesWritten")).toInt(), 10);
}

// An unusable file must make the start itself fail, not show up later in the statistics. The
// reason names the path, and an empty path is refused as well.
TEST(KVRVirtualOutput, AFileThatCannotBeOpenedFailsTheStartWithItsReason)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("realtime"), QStringLiteral("file"),
              QStringLiteral("/nonexistent-folder/out.mkv"));
    QString error;
    EXPECT_FALSE(output->startPlayback(&error));
    EXPECT_FALSE(output->isRunning());
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent-folder/out.mkv"))) << error.toStdString();

    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("realtime"), QStringLiteral("file"),
              QString());
    EXPECT_FALSE(output->startPlayback(&error));
    EXPECT_FALSE(error.isEmpty());
}

// Under a real clock the writer may fall behind, so the test doesn't demand that every pull was
// written. It demands that the numbers add up and that the file holds as many frames as the
// statistics claim.
TEST(KVRVirtualOutput, InRealTimeTheFileHoldsEveryFrameTheWriterTook)
{
    VirtualOutputs outputs;
    const auto output = outputs.output();
    const QString path = QDir(vantelo::test::makeTempFolder(QStringLiteral("live"))).filePath(QStringLiteral("live.mkv"));
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("realtime"), QStringLiteral("file"),
              path);
    IndexedFrameSource source(k2vuy, 720, 576, 2, 16);
    output->setDelegate(&source);
    QString error;
    ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
    // Twelve frames take about half a second at 25 a second.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return source.pulls() >= 12; }, std::chrono::seconds(20)));
    output->stopPlayback();
    output->setDelegate(nullptr);

    // Every pull either reached the file or was counted as left out of it;
    // the file is complete once stopPlayback has returned.
    const QVariantMap statistics = outputs.statistics(output);
    const int written = statistics.value(QStringLiteral("framesWritten")).toInt();
    EXPECT_EQ(written + statistics.value(QStringLiteral("sinkDroppedFrames")).toInt(),
              statistics.value(QStringLiteral("framesPulled")).toInt());
    EXPECT_GE(written, 1);
    const QByteArray frameCount =
        runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                           QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                           QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                           QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    // ffprobe counts by decoding the file, independently of the output's own counter.
    EXPECT_EQ(frameCount.trimmed().toInt(), written);
}

TEST(KVRVirtualOutput, EachContainersDefaultsKeepEveryFrameInOrderWithItsSound)
{
    // 1080i 59.94 as a channel plays it, written with the codecs each
    // container gets when none is named, read back by the ffmpeg command:
    // the pictures as 8-bit luma, the sound as 32-bit samples.
    VirtualOutputs outputs;
    const auto output = outputs.output();
    struct Case
    {
        const char *file;
        bool lossless; // a transport stream's MPEG-2 and MPEG-1 layer II are not
    };
    constexpr int kFrames = 24;
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    qint64 samples = 0;
    // Where each frame's sound begins, worked out from the cadence since the frames differ in
    // length. With the cadence of the step test this gives 0, 1602, 3203, 4805 and so on, and
    // 38439 samples in all for 24 frames.
    std::vector<qint64> frameStarts;
    for (int n = 0; n < kFrames; ++n) {
        frameStarts.push_back(samples);
        samples += AudioCadence::samplesForOutputFrame(n, 1001, 30000);
    }
    for (const Case &c : {Case{"out.mkv", true}, Case{"out.mov", true}, Case{"out.nut", true}, Case{"out.avi", true},
                          Case{"out.ts", false}}) {
        SCOPED_TRACE(c.file);
        const QString path = QDir(vantelo::test::makeTempFolder(QStringLiteral("defaults"))).filePath(QLatin1String(c.file));
        configure(output, QStringLiteral("1080i 59.94"), QStringLiteral("2vuy"), QStringLiteral("step"),
                  QStringLiteral("file"), path, 2, 24);
        IndexedFrameSource source(k2vuy, kWidth, kHeight, 2, 24);
        output->setDelegate(&source);
        QString error;
        ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
        ASSERT_EQ(outputs.step(output, kFrames).value(QStringLiteral("frames")).toList().size(), kFrames);
        output->stopPlayback();
        output->setDelegate(nullptr);
        const QVariantMap statistics = outputs.statistics(output);
        EXPECT_EQ(statistics.value(QStringLiteral("framesWritten")).toInt(), kFrames);
        EXPECT_TRUE(statistics.value(QStringLiteral("sinkError")).toString().isEmpty())
            << statistics.value(QStringLiteral("sinkError")).toString().toStdString();
        // Encoding 24 frames of this size must cost some processor time, so zero would mean it
        // wasn't being measured.
        EXPECT_GT(statistics.value(QStringLiteral("encoderProcessorSeconds")).toDouble(), 0.0);

        // 8-bit 4:2:2 planes, as the pictures were: no range conversion.
        const QByteArray pictures =
            runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                              QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                              QStringLiteral("yuv422p"), QStringLiteral("-")});
        const qsizetype lumaBytes = qsizetype(kWidth) * kHeight;
        // Two bytes per pixel on average in 8-bit 4:2:2: a luma plane of 2073600 bytes and two
        // chroma planes of half that each.
        ASSERT_EQ(pictures.size(), 2 * lumaBytes * kFrames);
        for (int n = 0; n < kFrames; ++n) {
            const auto *luma = reinterpret_cast<const uint8_t *>(pictures.constData() + 2 * lumaBytes * n);
            // Top left corner, centre and bottom right corner. The middle one is row 540, column
            // 960, as half the plane is the start of row 540.
            for (qsizetype at : {qsizetype(0), lumaBytes / 2 + kWidth / 2, lumaBytes - 1}) {
                if (c.lossless) {
                    EXPECT_EQ(luma[at], luma8(n)) << "frame " << n;
                } else {
                    // Lossy coding may move a flat grey by a step or two, hence the margin.
                    EXPECT_NEAR(luma[at], luma8(n), 2) << "frame " << n;
                }
            }
        }

        const QByteArray audio =
            runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                              QStringLiteral("-f"), QStringLiteral("s32le"), QStringLiteral("-ac"),
                                              QStringLiteral("2"), QStringLiteral("-")});
        if (!c.lossless) {
            // Coded in whole frames of 1152 samples: all of it, padded.
            EXPECT_GE(audio.size() / 8, samples);
            // Room for one frame of padding at each end. For 38439 samples the length must lie
            // between 38439 and 40743; the values aren't compared, because this codec doesn't keep
            // them exactly.
            EXPECT_LE(audio.size() / 8, samples + 2 * 1152);
            continue;
        }
        // Two channels of 4 bytes make 8 bytes per sample in time.
        ASSERT_EQ(audio.size(), samples * 8);
        // Each frame's first and last samples carry that frame's number.
        for (int n = 0; n < kFrames; ++n) {
            // One before the next frame's start, or before the end of the sound for the last
            // frame. Frame 0 ends at sample 1601 and frame 1 begins at 1602.
            const qint64 last = (n + 1 < kFrames ? frameStarts[std::size_t(n) + 1] : samples) - 1;
            for (qint64 at : {frameStarts[std::size_t(n)], last}) {
                for (int channel = 0; channel < 2; ++channel) {
                    int32_t value = 0;
                    // Copied out with memcpy, since the byte array gives no promise that its data
                    // can be read as int32_t in place.
                    std::memcpy(&value, audio.constData() + (at * 2 + channel) * 4, 4);
                    // 24-bit samples sit in the upper three bytes when widened to 32 bits, which
                    // multiplies them by 256: frame 2, channel 1 is 201 and reads back as 51456.
                    EXPECT_EQ(value, audioValue(n, channel) * 256) << "frame " << n << " channel " << channel;
                }
            }
        }
    }
}

// Holds the writer up for as long as the test likes, checks what the output does with the frames
// that pile up, then lets the writer finish. The order matters: drops and warnings are looked at
// during the stall, and the pipe is drained from before the stop until the writer closes it.
TEST(KVRVirtualOutput, AStalledWriterLosesNoFrameUntilItsQueueIsFullThenSaysHowManySoFar)
{
    // The file is a pipe nobody reads yet: the writer stalls on its first
    // few kilobytes, as on a disk that stops answering.
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("stall"));
    const QString path = QDir(folder).filePath(QStringLiteral("stalled.nut"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Opened before the output starts, as opening a pipe for writing normally waits for a reader.
    // O_NONBLOCK lets this side open at once though there is no writer yet. The pipe is then cut
    // to 4096 bytes so that the writer blocks almost immediately.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);

    VirtualOutputs outputs;
    const auto output = outputs.output();
    configure(output, QStringLiteral("PAL"), QStringLiteral("2vuy"), QStringLiteral("realtime"),
              QStringLiteral("file"), path);
    IndexedFrameSource source(k2vuy, 720, 576, 2, 16);
    output->setDelegate(&source);
    QString error;
    ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
    const auto value = [&](const QVariantMap &statistics, const char *key) {
        return statistics.value(QLatin1String(key)).toLongLong();
    };
    // The queue has to fill first, at the real-time rate of 25 frames a second, which takes some
    // seconds.
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return value(outputs.statistics(output), "sinkDroppedFrames") > 0; }, std::chrono::seconds(60)));
    // The checks on the queue use this one snapshot, so that the numbers they subtract belong
    // together while playback goes on.
    const QVariantMap atFirst = outputs.statistics(output);

    // Three seconds of frames waited for the writer before the first was
    // left out.
    const qint64 capacity = value(atFirst, "writeQueueFrames");
    // 75 is three seconds at 25 frames a second.
    EXPECT_GE(capacity, 75);
    // Pulled, but neither written nor left out: these are the frames still waiting. If 80 were
    // pulled, 1 written and 1 left out, 78 would be waiting.
    EXPECT_GE(value(atFirst, "framesPulled") - value(atFirst, "framesWritten") - value(atFirst, "sinkDroppedFrames"),
              capacity);
    // The output's meter is full.
    EXPECT_GE(output->transferPerformanceRatio(), 1.0);

    // Said to the operator at once, as a warning shown, with the number so far;
    // then again with more, not once a frame.
    const QRegularExpression soFar(QStringLiteral("(\\d+) frames? ha(s|ve) been left out of it so far"));
    const auto countIn = [&](const QString &message) {
        const QRegularExpressionMatch match = soFar.match(message);
        // -1 for a message of another form, which fails the comparisons below as no real count can
        // be negative.
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    };
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return !source.shownWarnings().isEmpty(); }, std::chrono::seconds(10)));
    const QString first = source.shownWarnings().constFirst();
    EXPECT_TRUE(first.contains(path)) << first.toStdString();
    EXPECT_GE(countIn(first), 1) << first.toStdString();
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return source.shownWarnings().size() >= 2; }, std::chrono::seconds(40)));
    const QStringList lines = source.shownWarnings();
    // The second warning must report a higher number than the first, which shows that the count
    // runs on rather than starting again.
    EXPECT_GT(countIn(lines.at(1)), countIn(first)) << lines.at(1).toStdString();
    const qint64 leftOut = value(outputs.statistics(output), "sinkDroppedFrames");
    // Over 100 frames, more than four seconds' worth, so the limit of three warnings below really
    // tells a summary from one line a frame.
    EXPECT_GT(leftOut, 100);
    EXPECT_LE(lines.size(), 3) << leftOut << " frames left out";

    // Read at last: every frame the writer took reaches the file.
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    QByteArray drained;
    // Has to run before stopPlayback, which returns when the file is complete: with nobody
    // reading, the writer couldn't get its queue through the small pipe. The loop ends when read
    // returns 0, after the writer has closed its end.
    std::thread drain([&] {
        char buffer[65536];
        ssize_t count = 0;
        while ((count = ::read(reader, buffer, sizeof buffer)) > 0)
            drained.append(buffer, qsizetype(count));
    });
    output->stopPlayback();
    output->setDelegate(nullptr);
    // Joined before the bytes are used and before the reader is closed; until then the thread owns
    // both.
    drain.join();
    ::close(reader);
    const QVariantMap atEnd = outputs.statistics(output);
    EXPECT_TRUE(atEnd.value(QStringLiteral("sinkError")).toString().isEmpty())
        << atEnd.value(QStringLiteral("sinkError")).toString().toStdString();
    EXPECT_EQ(value(atEnd, "framesWritten") + value(atEnd, "sinkDroppedFrames"), value(atEnd, "framesPulled"));
    // The bytes are put into an ordinary file for ffprobe, since what was read from the pipe can't
    // be read from it a second time.
    const QString copy = QDir(folder).filePath(QStringLiteral("drained.nut"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(drained);
    file.close();
    const QByteArray packets =
        runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                           QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                           QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
                                           QStringLiteral("-of"), QStringLiteral("csv=p=0"), copy});
    // Counts packets, which needs no decoding. The number must equal the frames written in spite
    // of the stall: what entered the queue came out of it.
    EXPECT_EQ(packets.trimmed().toLongLong(), value(atEnd, "framesWritten"));
}
