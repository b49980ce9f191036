// A playlist on air end to end: the playlist A, B, C, D, E, F, A made through
// the document, saved as an XML playlist and opened again, played by an
// output player on "Virtual Output 1" at 1080i 59.94 in step mode writing
// a Matroska file (its lossless default codec, 24-bit PCM), and the file
// read back frame by frame against a table of the (clip, frame) each output
// frame must carry, built once from the playlist. One run per engine (a row
// of kEngines).

#include "OnAirOutput.h"
#include "OnAirReadBack.h"
#include "TestSupport.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The output: 1080i 59.94, upper field first.
constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
constexpr int kMinimumBlackAfter = 30; // a second of black after the last clip
// Frames an engine may have rendered ahead of the output when its player
// stops: they still leave after the stop.
constexpr int kFramesInFlight = 4;
constexpr int32_t kRampLength = 96000; // F's samples

// ---- the playlist -----------------------------------------------------------

enum class Sound {
    Level,   // a DC level per frame, 64 x (n + 1) in 16 bits
    Silence, // nothing
    Ramp,    // samples counting up by one (F)
};

// One clip of the playlist as the table needs it.
struct Clip
{
    const char *file;
    int number;          // the clip number its pictures carry; 0: it has none (black)
    bool interlacedCodes; // fields carry 2k and 2k + 1
    int64_t frameValue;  // the clip's frame duration (value / scale), for rate matching
    int64_t frameScale;
    int frames;          // frames in the file (for a still: output frames of its duration)
    int inFrame = 0;     // in and out points in frames of the clip (out exclusive; 0: none)
    int outFrame = 0;
    Sound sound = Sound::Level;
    bool logo = false;
    bool still = false;
};

// A, B (frames 30-74), C, D (frames 0-45: at 25 frames a second on 29.97
// its last frame is due twice), E (2 s), F, A. A, C and E have the logo.
const Clip kA{"onair_a_prores.mov", 1, false, 1001, 30000, 90, 0, 0, Sound::Level, true};
const Clip kB{"onair_b_h264.mov", 2, false, 1001, 30000, 150, 30, 75, Sound::Level, false};
const Clip kC{"onair_c_mpeg2_1080i.mxf", 3, true, 1001, 30000, 30, 0, 0, Sound::Level, true};
const Clip kD{"onair_d_dnxhd_1080i50.mxf", 4, false, 1, 25, 50, 0, 46, Sound::Level, false};
const Clip kE{"onair_e_still.png", 5, false, 1001, 30000, 60, 0, 0, Sound::Silence, true, true};
const Clip kF{"onair_f_ramp.wav", 0, false, 1001, 30000, 0, 0, 0, Sound::Ramp, false};
const std::vector<Clip> kPlaylist{kA, kB, kC, kD, kE, kF, kA};

// One row per engine; the GPU engine's row joins when that engine exists.
struct EngineRow
{
    const char *name;
    bool gpuEngine;
    bool drawsLogo;
};
const EngineRow kEngines[] = {
    {"DirectEngine", false, false},
    {"GPUEngine", true, true},
};

// ---- the table -----------------------------------------------------------------

// What one output frame must carry.
struct Expected
{
    int item = -1;  // index in the playlist; -1 black
    int clip = onair::PictureCodes::kBlack;
    int top = -1;   // frame numbers of the fields
    int bottom = -1;
    Sound sound = Sound::Silence;
    int level = -1; // the frame number the sound carries
    bool logo = false;
};

// The source frame each output frame shows when a clip of another rate plays:
// the session's rule. Each frame pulled adds (output duration − its own
// duration) to a shift; a shift of a whole source frame drops the next one
// (and a second one when the shift still holds a whole frame after that); a
// shift of minus a whole output frame shows the frame once more, the repeat
// adding an output duration back, until the shift is above minus one output
// frame.
std::vector<int> rateMatchedFrames(int frames, int64_t frameValue, int64_t frameScale)
{
    // Times in units of 1 / (kTimeScale × frameScale).
    const int64_t out = kFrameDuration * frameScale;
    const int64_t duration = frameValue * kTimeScale;
    std::vector<int> shown;
    int64_t shift = 0;
    bool drop = false;
    bool repeat = false;
    int repeated = -1;
    int next = 0;
    while (true) {
        if (drop) {
            if (next < frames) {
                ++next;
                shift -= duration;
                drop = false;
                if (shift >= duration && next < frames) {
                    ++next;
                    shift -= duration;
                }
            }
        } else if (repeat) {
            shift += out;
            repeat = shift <= -out;
            shown.push_back(repeated);
            continue;
        }
        if (next >= frames)
            break;
        const int frame = next++;
        if (out != duration) {
            shift += out - duration;
            if (shift >= duration) {
                drop = true;
            } else if (shift <= -out) {
                repeat = true;
                repeated = frame;
            }
        }
        shown.push_back(frame);
    }
    return shown;
}

// The samples of the output's frame at index outputFrame (from 0).
int64_t cadenceAt(int64_t outputFrame)
{
    return AudioCadence::samplesForOutputFrame(outputFrame, kFrameDuration, kTimeScale);
}

// The table from the first frame of the first clip to the last frame of the
// last; `firstOutputFrame` places F's frames on the output's audio cadence.
std::vector<Expected> expectedFrames(const std::vector<Clip> &playlist, int64_t firstOutputFrame, bool logos)
{
    std::vector<Expected> table;
    for (int item = 0; item < int(playlist.size()); ++item) {
        const Clip &clip = playlist.at(std::size_t(item));
        Expected base;
        base.item = item;
        base.clip = clip.number;
        base.sound = clip.sound;
        base.logo = logos && clip.logo;
        if (clip.sound == Sound::Ramp) {
            // As many frames as it takes for its samples to go out.
            int64_t samples = 0;
            while (samples < kRampLength) {
                samples += cadenceAt(firstOutputFrame + int64_t(table.size()));
                table.push_back(base);
            }
            continue;
        }
        if (clip.still) {
            for (int n = 0; n < clip.frames; ++n) {
                Expected still = base;
                still.top = still.bottom = 0;
                table.push_back(still);
            }
            continue;
        }
        std::vector<int> shown;
        const bool sameRate = clip.frameValue * kTimeScale == kFrameDuration * clip.frameScale;
        if (sameRate) {
            for (int n = clip.inFrame; n < (clip.outFrame > 0 ? clip.outFrame : clip.frames); ++n)
                shown.push_back(n);
        } else {
            shown = rateMatchedFrames(clip.outFrame > 0 ? clip.outFrame : clip.frames, clip.frameValue,
                                      clip.frameScale);
        }
        // The sound runs at its own pace: at another rate, the frame whose
        // share of the sound the output frame starts in (whole samples per
        // frame at the rates used here).
        const int64_t samplesPerClipFrame = 48000 * clip.frameValue / clip.frameScale;
        int64_t soundPosition = 0;
        for (int n : shown) {
            Expected frame = base;
            frame.top = clip.interlacedCodes ? 2 * n : n;
            frame.bottom = clip.interlacedCodes ? 2 * n + 1 : n;
            frame.level = sameRate ? n : int(soundPosition / samplesPerClipFrame);
            soundPosition += cadenceAt(firstOutputFrame + int64_t(table.size()));
            table.push_back(frame);
        }
    }
    return table;
}

QString describe(const Expected &expected)
{
    if (expected.clip == onair::PictureCodes::kBlack)
        return expected.item < 0 ? QStringLiteral("black") : QStringLiteral("black (item %1)").arg(expected.item);
    return QStringLiteral("clip %1 frame %2/%3").arg(expected.clip).arg(expected.top).arg(expected.bottom);
}

QString describe(const onair::PictureCodes &found)
{
    if (found.clip == onair::PictureCodes::kOther)
        return QStringLiteral("another picture");
    if (found.clip == onair::PictureCodes::kBlack)
        return QStringLiteral("black");
    return QStringLiteral("clip %1%2 frame %3/%4")
        .arg(found.clip)
        .arg(found.bottomClip == found.clip ? QString() : QStringLiteral("/%1").arg(found.bottomClip))
        .arg(found.topFrame)
        .arg(found.bottomFrame);
}

bool pictureMatches(const Expected &expected, const onair::PictureCodes &found)
{
    if (found.clip != expected.clip || found.bottomClip != expected.clip)
        return false;
    return expected.clip == onair::PictureCodes::kBlack
           || (found.topFrame == expected.top && found.bottomFrame == expected.bottom);
}

// The first wrong output frame with the frames around it, or empty.
QString firstMismatch(const std::vector<Expected> &table, const std::vector<onair::PictureCodes> &found, int first)
{
    for (int i = 0; i < int(table.size()); ++i) {
        const int at = first + i;
        if (at < int(found.size()) && pictureMatches(table.at(std::size_t(i)), found.at(std::size_t(at))))
            continue;
        QString text = QStringLiteral("first wrong output frame %1 (table row %2, item %3):\n").arg(at).arg(i).arg(
            table.at(std::size_t(i)).item);
        for (int j = std::max(0, i - 4); j < std::min(int(table.size()), i + 5); ++j) {
            const int frame = first + j;
            text += QStringLiteral("%1 %2: expected %3, found %4\n")
                        .arg(j == i ? QStringLiteral(">") : QStringLiteral(" "))
                        .arg(frame)
                        .arg(describe(table.at(std::size_t(j))))
                        .arg(frame < int(found.size()) ? describe(found.at(std::size_t(frame))) : QStringLiteral("nothing"));
        }
        return text;
    }
    return {};
}

// ---- the output ------------------------------------------------------------------

QVariantMap outputStatistics(const std::shared_ptr<KVRDeviceOutput> &output)
{
    QVariantMap result;
    QMetaObject::invokeMethod(onair::virtualOutputPlugin(), "outputStatistics", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, result), Q_ARG(QString, output->uniqueID()));
    return result;
}

// ---- the test ------------------------------------------------------------------

class OnAirPlaylist : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        PlaylistDocument::setWindowControllerFactory(
            [] { return std::make_shared<vantelo::test::RecordingPlayerWindowController>(); });
        m_services.setLogoFolderPath(vantelo::test::fixturePath(QString()));
        platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
    }
    void TearDown() override
    {
        PlaylistDocument::setWindowControllerFactory({});
        QCoreApplication::processEvents();
    }

    // The playlist made through the document, saved as an XML playlist and
    // opened again.
    std::shared_ptr<PlaylistDocument> savedAndOpenedPlaylist(const QString &folder)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->setChain(true);
        PlaylistDocument::ItemList items;
        for (const Clip &clip : kPlaylist) {
            const auto item = PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(QLatin1String(clip.file)));
            item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
            item->setLogoIsEnabled(clip.logo);
            item->setLogoFilename(clip.logo ? QStringLiteral("onair_logo.png") : QString());
            if (clip.inFrame > 0) {
                item->setHasInPoint(true);
                item->setInPointInSeconds(double(clip.inFrame) * clip.frameValue / clip.frameScale);
            }
            if (clip.outFrame > 0) {
                item->setHasOutPoint(true);
                item->setOutPointInSeconds(double(clip.outFrame) * clip.frameValue / clip.frameScale);
            }
            if (clip.still) {
                item->setIsStillImage(true);
                item->setDurationInSeconds(2);
            }
            if (clip.sound == Sound::Ramp)
                item->setIsSoundFile(true);
            items.append(item);
        }
        document->addClips(items);
        const auto data = document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_TRUE(data.hasValue());
        const QString path = folder + QStringLiteral("/onair.xpls");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data ? data.value() : QByteArray());
        file.close();

        auto opened = std::make_shared<PlaylistDocument>();
        opened->setFileURL(QUrl::fromLocalFile(path));
        const platform::Error error =
            opened->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_FALSE(error) << error.toString().toStdString();
        opened->makeWindowControllers();
        return opened;
    }

    vantelo::test::RecordingPlayerApplicationServices m_services;
};

TEST_P(OnAirPlaylist, EveryFrameFieldAndSampleReachesTheWrittenFileInOrder)
{
    const EngineRow &row = GetParam();
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("onair"));
    const QString moviePath = folder + QStringLiteral("/onair.mkv");

    // The playlist as it reads back from its file.
    const auto document = savedAndOpenedPlaylist(folder);
    ASSERT_EQ(document->playlistItemsCount(), qsizetype(kPlaylist.size()));
    EXPECT_TRUE(document->chain());
    PlaylistDocument::ItemList items;
    for (qsizetype i = 0; i < document->playlistItemsCount(); ++i)
        items.append(document->playlistItemAtIndex(i));
    EXPECT_TRUE(items.at(1)->hasInPoint() && items.at(1)->hasOutPoint());
    // The file keeps them in single precision: the engine must still find
    // frames 30 and 75.
    EXPECT_FLOAT_EQ(float(items.at(1)->inPointInSeconds()), 1.001f);
    EXPECT_FLOAT_EQ(float(items.at(1)->outPointInSeconds()), 2.5025f);
    EXPECT_TRUE(items.at(4)->isStillImage());
    EXPECT_DOUBLE_EQ(items.at(4)->durationInSeconds(), 2);
    for (std::size_t i = 0; i < kPlaylist.size(); ++i)
        EXPECT_EQ(items.at(qsizetype(i))->logoIsEnabled(), kPlaylist.at(i).logo) << i;
    auto *window =
        dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);

    // The player on the output, with the engine of the row.
    const auto output = onair::virtualOutput1080i(QStringLiteral("step"), moviePath);
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_EQ(std::dynamic_pointer_cast<KVRIOLibOstrel>(player.engine()) == nullptr, row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(output));
    ASSERT_TRUE(player.playItem(items.at(0), 0, false, false));

    // Steps at no more than half real time, so that a loaded machine decodes
    // ahead as an idle one does, until the player is stopped again and a
    // second of black has gone out.
    const auto period = std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale);
    const std::vector<Expected> sizing = expectedFrames(kPlaylist, 0, false);
    const int stepLimit = int(sizing.size()) + 600;
    std::vector<int64_t> samplesPerFrame;
    bool played = false;
    int blackSteps = -1;
    onair::PacedStepper stepper(onair::decodeAheadPace(period));
    while (int(samplesPerFrame.size()) < stepLimit && blackSteps < kMinimumBlackAfter + kFramesInFlight) {
        QString error;
        const int64_t samples = stepper.step(output, &error);
        ASSERT_GE(samples, 0) << "step " << samplesPerFrame.size() << ": " << error.toStdString();
        samplesPerFrame.push_back(samples);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        played = played || player.lastPlaybackStatus() == KVREnginePlaybackStatusPlaying;
        if (blackSteps >= 0)
            ++blackSteps;
        else if (played && player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped)
            blackSteps = 0;
    }
    ASSERT_GE(blackSteps, kMinimumBlackAfter + kFramesInFlight) << "the player did not stop within " << stepLimit << " frames";
    player.endOutput();
    ASSERT_FALSE(output->isRunning());
    const QVariantMap statistics = outputStatistics(output);
    EXPECT_EQ(statistics.value(QStringLiteral("framesWritten")).toLongLong(), qint64(samplesPerFrame.size()));
    EXPECT_TRUE(statistics.value(QStringLiteral("sinkError")).toString().isEmpty())
        << statistics.value(QStringLiteral("sinkError")).toString().toStdString();

    // Statuses and the clips' starts as the playlist window saw them.
    QStringList statuses = window->delegateCalls().filter(QStringLiteral("playbackStatusDidChange"));
    const qsizetype firstPlaying = statuses.indexOf(QStringLiteral("playbackStatusDidChange(2)"));
    ASSERT_GE(firstPlaying, 0) << statuses.join(QLatin1Char(' ')).toStdString();
    statuses = statuses.mid(firstPlaying);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last(), QStringLiteral("playbackStatusDidChange(1)"));
    EXPECT_EQ(statuses.mid(0, statuses.size() - 1).filter(QStringLiteral("(2)")).size(), statuses.size() - 1)
        << statuses.join(QLatin1Char(' ')).toStdString();
    QStringList started;
    for (const auto &item : items)
        started.append(QStringLiteral("playbackItemDidChange(%1)").arg(item->displayName()));
    EXPECT_EQ(window->delegateCalls().filter(QStringLiteral("playbackItemDidChange")), started);
    EXPECT_TRUE(window->delegateCalls().filter(QStringLiteral("errorOnItem")).isEmpty());

    // The file as a reader sees it.
    const onair::ReadBack file = onair::readBack(moviePath);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    EXPECT_EQ(file.width, 1920);
    EXPECT_EQ(file.height, 1080);
    EXPECT_EQ(file.fieldOrder, 2 /* AV_FIELD_TT */);
    EXPECT_EQ(file.sampleRate, 48000);
    ASSERT_EQ(file.pictures.size(), samplesPerFrame.size());

    // Pictures: black, then exactly the table, then black.
    int first = 0;
    while (first < int(file.pictures.size()) && file.pictures.at(std::size_t(first)).clip == onair::PictureCodes::kBlack)
        ++first;
    ASSERT_LT(first, int(file.pictures.size())) << "nothing but black went out";
    const std::vector<Expected> table = expectedFrames(kPlaylist, first, row.drawsLogo);
    const QString mismatch = firstMismatch(table, file.pictures, first);
    EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
    const int end = first + int(table.size());
    ASSERT_LE(end + kMinimumBlackAfter, int(file.pictures.size()));
    for (int j = end; j < int(file.pictures.size()); ++j) {
        if (file.pictures.at(std::size_t(j)).clip != onair::PictureCodes::kBlack) {
            ADD_FAILURE() << "output frame " << j << " after the last clip: "
                          << describe(file.pictures.at(std::size_t(j))).toStdString();
            break;
        }
    }
    // Outside the band the picture is plain but for the logo, which the
    // engines that draw it show on the frames of the clips that have one,
    // from their first frame to their last and on no other.
    // Reported as runs of output frames.
    const auto wantsLogo = [&](int j) { return j >= first && j < end && table.at(std::size_t(j - first)).logo; };
    const auto rightLogo = [&](int j) {
        const onair::PictureCodes &picture = file.pictures.at(std::size_t(j));
        return picture.plainOutsideBand
               && (wantsLogo(j) ? picture.redDifference > 10 : std::abs(picture.redDifference) <= 2);
    };
    QStringList wrongLogos;
    int runStart = -1;
    for (int j = 0; j <= int(file.pictures.size()); ++j) {
        const bool wrong = j < int(file.pictures.size()) && !rightLogo(j);
        if (wrong && runStart < 0)
            runStart = j;
        if (!wrong && runStart >= 0) {
            wrongLogos.append(QStringLiteral("%1-%2 %3").arg(runStart).arg(j - 1).arg(
                wantsLogo(runStart) ? QStringLiteral("lack the logo") : QStringLiteral("carry a logo or other drawing")));
            runStart = -1;
        }
    }
    EXPECT_TRUE(wrongLogos.isEmpty()) << "output frames " << wrongLogos.join(QStringLiteral(", ")).toStdString();

    // Sound: the cadence in every frame, unbroken across the joins, and in
    // the file as a whole.
    // The output's first frame is its frame 1: 1602 samples, then the run.
    ASSERT_GE(samplesPerFrame.size(), std::size_t(5));
    EXPECT_EQ(std::vector<int64_t>(samplesPerFrame.begin(), samplesPerFrame.begin() + 5),
              (std::vector<int64_t>{1602, 1601, 1602, 1602, 1601}));
    int64_t total = 0;
    std::vector<int64_t> frameStart;
    for (int j = 0; j < int(samplesPerFrame.size()); ++j) {
        EXPECT_EQ(samplesPerFrame.at(std::size_t(j)), cadenceAt(j)) << "output frame " << j;
        frameStart.push_back(total);
        total += cadenceAt(j);
    }
    ASSERT_EQ(int64_t(file.left.size()), total);
    EXPECT_EQ(file.left, file.right);
    const auto silent = [&](int j) {
        for (int64_t s = frameStart.at(std::size_t(j)); s < frameStart.at(std::size_t(j)) + cadenceAt(j); ++s) {
            if (file.left.at(std::size_t(s)) != 0)
                return false;
        }
        return true;
    };
    for (int j = 0; j < first; ++j)
        EXPECT_TRUE(silent(j)) << "sound in black output frame " << j;
    for (int j = end; j < int(file.pictures.size()); ++j)
        EXPECT_TRUE(silent(j)) << "sound in black output frame " << j;
    // The first sample of each frame carries the number its picture carries
    // (no offset, so no drift); E is silent; F's ramp runs whole.
    std::vector<int32_t> ramp;
    int wrongLevels = 0;
    for (int i = 0; i < int(table.size()); ++i) {
        const Expected &expected = table.at(std::size_t(i));
        const int j = first + i;
        switch (expected.sound) {
        case Sound::Level: {
            const int32_t level = file.left.at(std::size_t(frameStart.at(std::size_t(j))));
            const int32_t wanted = 64 * (expected.level + 1) * 256;
            if (level != wanted && wrongLevels++ < 5)
                ADD_FAILURE() << "output frame " << j << " (item " << expected.item << ", " << describe(expected).toStdString()
                              << "): the sound carries " << double(level) / (64 * 256) - 1 << ", not " << expected.level;
            break;
        }
        case Sound::Silence:
            EXPECT_TRUE(silent(j)) << "sound in output frame " << j << " of item " << expected.item;
            break;
        case Sound::Ramp:
            for (int64_t s = frameStart.at(std::size_t(j)); s < frameStart.at(std::size_t(j)) + cadenceAt(j); ++s)
                ramp.push_back(file.left.at(std::size_t(s)));
            break;
        }
    }
    EXPECT_EQ(wrongLevels, 0);
    // The ramp from its first sample: 0, 1, 2, ... then silence to the end of
    // its last frame.
    int32_t rampLength = 0;
    while (rampLength < int32_t(ramp.size()) && ramp.at(std::size_t(rampLength)) == rampLength)
        ++rampLength;
    EXPECT_EQ(rampLength, kRampLength) << "the ramp breaks at its sample " << rampLength;
    for (std::size_t s = std::size_t(rampLength); s < ramp.size(); ++s) {
        if (ramp.at(s) != 0) {
            ADD_FAILURE() << "sample " << s << " of F's frames after the ramp is " << ramp.at(s);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, OnAirPlaylist, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });

// The rate-matching table itself, for the one rate pair the playlist uses:
// 25 frames a second on 29.97 shows every frame, in order, and repeats one
// frame in about six.
TEST(OnAirTable, TwentyFiveOnTwentyNineNinetySevenShowsEveryFrameAndRepeatsOneInSix)
{
    const std::vector<int> shown = rateMatchedFrames(50, 1, 25);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 49);
    int repeats = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        ASSERT_TRUE(shown.at(i) == shown.at(i - 1) || shown.at(i) == shown.at(i - 1) + 1) << i;
        repeats += shown.at(i) == shown.at(i - 1);
    }
    // 50 frames of 1/25 s last 59.94 output frames.
    EXPECT_EQ(int(shown.size()), 50 + repeats);
    EXPECT_GE(repeats, 9);
    EXPECT_LE(repeats, 10);
    // D as the playlist plays it, to frame 45: it ends on its last frame's
    // repeat.
    const std::vector<int> toOut = rateMatchedFrames(kD.outFrame, 1, 25);
    ASSERT_EQ(toOut.size(), 55u);
    EXPECT_EQ(std::vector<int>(toOut.end() - 3, toOut.end()), (std::vector<int>{44, 45, 45}));

    // The picture never falls behind its sound and leads it by less than a
    // frame of its own: the frame shown is the one the sound is in, or the
    // next.
    for (int64_t phase = 0; phase < 5; ++phase) {
        Clip whole = kD;
        whole.outFrame = 0;
        const std::vector<Expected> table = expectedFrames({whole}, phase, false);
        ASSERT_EQ(table.size(), shown.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_GE(table.at(i).top - table.at(i).level, 0) << phase << " " << i;
            EXPECT_LE(table.at(i).top - table.at(i).level, 1) << phase << " " << i;
        }
    }
}

} // namespace
