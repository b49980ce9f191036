// Two output players at once in one process, each with the GPU engine on
// an output of its own ("Virtual Output 1" and "Virtual Output 2", 1080i
// 59.94, stepped, each writing its own file), playing different playlists:
//
//   player 1: A (with the logo), B from frame 30 to 75 (with the logo)
//   player 2: C (1080i), A, E (a silent still), none with a logo
//
// Both files are read back frame by frame: each carries its own playlist's
// pictures in order and nothing else, its own sound with each picture, the
// logo on player 1's frames only; and each player's window heard the starts
// of its own items only (what it writes to the as-run log).

#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "OnAirReadBack.h"
#include "TestSupport.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
constexpr int kMinimumBlackAfter = 30;
constexpr int kFramesInFlight = 4;

struct Clip
{
    const char *file;
    const char *name; // the item's display name: tells the players' items apart
    int number;       // the clip number its pictures carry
    bool interlacedCodes;
    int frames;       // frames that play (a still: output frames of its 2 s)
    int inFrame = 0;
    bool logo = false;
    bool still = false;
};

// One output frame of a playlist as the file must show it.
struct Expected
{
    int clip = onair::PictureCodes::kBlack;
    int top = -1;
    int bottom = -1;
    int level = -1; // the frame number its sound carries; -1 silence
    bool logo = false;
    QString item;
};

std::vector<Expected> tableOf(const std::vector<Clip> &playlist)
{
    std::vector<Expected> table;
    for (const Clip &clip : playlist) {
        for (int n = clip.inFrame; n < clip.inFrame + clip.frames; ++n) {
            Expected frame;
            frame.clip = clip.number;
            frame.top = clip.still ? 0 : clip.interlacedCodes ? 2 * n : n;
            frame.bottom = clip.still ? 0 : clip.interlacedCodes ? 2 * n + 1 : n;
            frame.level = clip.still ? -1 : n;
            frame.logo = clip.logo;
            frame.item = QLatin1String(clip.name);
            table.push_back(frame);
        }
    }
    return table;
}

// One channel: its output writing a file, its playlist and player.
struct Channel
{
    Channel(int number, const std::vector<Clip> &clips, const QString &folder) : number(number), clips(clips)
    {
        path = QStringLiteral("%1/channel%2.mkv").arg(folder).arg(number);
        output = onair::virtualOutput1080i(QStringLiteral("step"), path, number);
        document->setChain(true);
        PlaylistDocument::ItemList items;
        for (const Clip &clip : clips) {
            const auto item = PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(QLatin1String(clip.file)));
            item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
            item->setDisplayName(QLatin1String(clip.name));
            item->setLogoIsEnabled(clip.logo);
            item->setLogoFilename(clip.logo ? QStringLiteral("onair_logo.png") : QString());
            if (clip.inFrame > 0) {
                item->setHasInPoint(true);
                item->setInPointInSeconds(double(clip.inFrame) * kFrameDuration / kTimeScale);
                item->setHasOutPoint(true);
                item->setOutPointInSeconds(double(clip.inFrame + clip.frames) * kFrameDuration / kTimeScale);
            }
            if (clip.still) {
                item->setIsStillImage(true);
                item->setDurationInSeconds(2);
            }
            items.append(item);
        }
        document->addClips(items);
        document->makeWindowControllers();
        window = dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(
            document->playlistWindowController().get());
    }

    // One step of the output once its pace allows; false (with the reason
    // recorded as a failure) when the step fails.
    bool step()
    {
        QString error;
        const int64_t samples = stepper.step(output, &error);
        EXPECT_GE(samples, 0) << "output " << number << ", step " << samplesPerFrame.size() << ": "
                              << error.toStdString();
        if (samples < 0)
            return false;
        samplesPerFrame.push_back(samples);
        played = played || player.lastPlaybackStatus() == KVREnginePlaybackStatusPlaying;
        if (blackSteps >= 0)
            ++blackSteps;
        else if (played && player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped)
            blackSteps = 0;
        return true;
    }
    bool done() const { return blackSteps >= kMinimumBlackAfter + kFramesInFlight; }

    const int number;
    const std::vector<Clip> clips;
    QString path;
    std::shared_ptr<KVRDeviceOutput> output;
    std::shared_ptr<PlaylistDocument> document = std::make_shared<PlaylistDocument>();
    vantelo::test::RecordingPlayerWindowController *window = nullptr;
    DevicePlaybackController player{{}, true};
    onair::PacedStepper stepper{onair::decodeAheadPace(std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale))};
    std::vector<int64_t> samplesPerFrame;
    bool played = false;
    int blackSteps = -1;
};

// Everything wrong with the file of a channel against its table, as lines;
// empty when it holds exactly its own playlist.
QStringList faultsOf(const Channel &channel, const onair::ReadBack &file)
{
    QStringList faults;
    const std::vector<Expected> table = tableOf(channel.clips);
    int first = 0;
    while (first < int(file.pictures.size()) && file.pictures.at(std::size_t(first)).clip == onair::PictureCodes::kBlack)
        ++first;
    const int end = first + int(table.size());
    if (end > int(file.pictures.size()))
        return {QStringLiteral("the file has %1 frames; its playlist needs %2 from frame %3")
                    .arg(file.pictures.size())
                    .arg(table.size())
                    .arg(first)};
    int64_t sample = 0;
    for (int j = 0; j < int(file.pictures.size()) && faults.size() < 10; ++j) {
        const int64_t samples = AudioCadence::samplesForOutputFrame(j, kFrameDuration, kTimeScale);
        const onair::PictureCodes &found = file.pictures.at(std::size_t(j));
        Expected expected;
        if (j >= first && j < end)
            expected = table.at(std::size_t(j - first));
        const QString where = QStringLiteral("output %1 frame %2 (%3)")
                                  .arg(channel.number)
                                  .arg(j)
                                  .arg(expected.item.isEmpty() ? QStringLiteral("black") : expected.item);
        // The picture: its own clip's frame, or black; nothing of the other
        // channel's.
        const bool black = expected.clip == onair::PictureCodes::kBlack;
        if (found.clip != expected.clip || found.bottomClip != expected.clip
            || (!black && (found.topFrame != expected.top || found.bottomFrame != expected.bottom)))
            faults.append(QStringLiteral("%1: clip %2 frame %3/%4 where clip %5 frame %6/%7 belongs")
                              .arg(where)
                              .arg(found.clip)
                              .arg(found.topFrame)
                              .arg(found.bottomFrame)
                              .arg(expected.clip)
                              .arg(expected.top)
                              .arg(expected.bottom));
        // The logo where its own item has one, on no other frame.
        if (!found.plainOutsideBand || (expected.logo ? found.redDifference <= 10 : std::abs(found.redDifference) > 2))
            faults.append(QStringLiteral("%1: %2 (red difference %3)")
                              .arg(where, expected.logo ? QStringLiteral("lacks its logo")
                                                        : QStringLiteral("carries a logo or another drawing"))
                              .arg(found.redDifference));
        // The sound: its own picture's level on the first sample, silence
        // on black and on the still.
        if (sample + samples > int64_t(file.left.size())) {
            faults.append(QStringLiteral("%1: the sound ends").arg(where));
            break;
        }
        const int32_t wanted = expected.level < 0 ? 0 : 64 * (expected.level + 1) * 256;
        if (file.left.at(std::size_t(sample)) != wanted || file.right.at(std::size_t(sample)) != wanted)
            faults.append(QStringLiteral("%1: the sound carries %2, not %3")
                              .arg(where)
                              .arg(file.left.at(std::size_t(sample)))
                              .arg(wanted));
        sample += samples;
    }
    return faults;
}

class TwoPlayersOnAir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        onair::usePlayerSurroundings();
        m_services.setLogoFolderPath(vantelo::test::fixturePath(QString()));
    }
    void TearDown() override
    {
        PlaylistDocument::setWindowControllerFactory({});
        QCoreApplication::processEvents();
    }

    vantelo::test::RecordingPlayerApplicationServices m_services;
};

TEST_F(TwoPlayersOnAir, EachFileHoldsItsOwnPlaylistAndNothingOfTheOther)
{
    const Clip kA1{"onair_a_prores.mov", "1-A", 1, false, 90, 0, true};
    const Clip kB1{"onair_b_h264.mov", "1-B", 2, false, 45, 30, true};
    const Clip kC2{"onair_c_mpeg2_1080i.mxf", "2-C", 3, true, 30};
    const Clip kA2{"onair_a_prores.mov", "2-A", 1, false, 90};
    const Clip kE2{"onair_e_still.png", "2-E", 5, false, 60, 0, false, true};
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("twoplayers"));
    Channel one(1, {kA1, kB1}, folder);
    Channel two(2, {kC2, kA2, kE2}, folder);
    for (Channel *channel : {&one, &two}) {
        ASSERT_NE(channel->output, nullptr) << "no Virtual Output " << channel->number;
        ASSERT_NE(channel->window, nullptr);
        ASSERT_TRUE(channel->player.usesTORVEXAEngine());
        ASSERT_TRUE(channel->player.selectOutputDevice(channel->output));
    }
    ASSERT_NE(one.output, two.output);
    for (Channel *channel : {&one, &two})
        ASSERT_TRUE(channel->player.playItem(channel->document->playlistItemAtIndex(0), 0, false, false));

    // Both outputs stepped in turn, at most at half real time each, until
    // each player has stopped and a second of black has gone out.
    const int stepLimit = 600;
    while (!(one.done() && two.done())) {
        for (Channel *channel : {&one, &two}) {
            if (channel->done())
                continue;
            ASSERT_LT(int(channel->samplesPerFrame.size()), stepLimit)
                << "player " << channel->number << " did not stop within " << stepLimit << " frames";
            ASSERT_TRUE(channel->step());
            QCoreApplication::processEvents();
        }
    }
    for (Channel *channel : {&one, &two}) {
        channel->player.endOutput();
        EXPECT_FALSE(channel->output->isRunning());
    }

    for (Channel *channel : {&one, &two}) {
        SCOPED_TRACE(QStringLiteral("output %1").arg(channel->number).toStdString());
        // What the window heard: its own items, in order.
        QStringList started;
        for (const Clip &clip : channel->clips)
            started.append(QStringLiteral("playbackItemDidChange(%1)").arg(QLatin1String(clip.name)));
        EXPECT_EQ(channel->window->delegateCalls().filter(QStringLiteral("playbackItemDidChange")), started);
        EXPECT_TRUE(channel->window->delegateCalls().filter(QStringLiteral("errorOnItem")).isEmpty());

        const onair::ReadBack file = onair::readBack(channel->path);
        ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
        ASSERT_EQ(file.pictures.size(), channel->samplesPerFrame.size());
        const QStringList faults = faultsOf(*channel, file);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
