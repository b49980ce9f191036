// The video mixer started on a test output: start and stop, the frames and
// their audio and captions in order, read-back in every output format, and
// the clip supply and callbacks of its main queue player.

#include "MixerTestSupport.h"

#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/Dispatch.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "platform/FourCC.h"
#include "tests/onair/OnAirMemory.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace mixertest;

namespace {

class KVRVideoMixerPlayback : public ::testing::Test
{
public:
    void TearDown() override
    {
        if (m_mixer && m_mixer->isRunning())
            m_mixer->stopMixer();
        // A queued block may hold the mixer a little longer: the test ends
        // once it is gone.
        const std::weak_ptr<KVRVideoMixer> gone = m_mixer;
        m_mixer.reset();
        vantelo::test::spinUntil([&] { return gone.expired(); });
    }

    void make(KVRDisplayMode::Ptr mode = pal(), const char *format = "2vuy")
    {
        if (m_mixer && m_mixer->isRunning())
            m_mixer->stopMixer();
        // The programs go with the context of the mixer before (the test
        // program shares no context between mixers).
        KVRShaderManager::resetShaderManager();
        m_output = std::make_shared<TestOutput>(std::move(mode), platform::FourCC::fromString(QLatin1String(format)));
        // These tests check order, pictures and sound, not the deadline:
        // stepped, a late render or a busy player's queue is waited for.
        m_output->setRealTimeClock(false);
        m_mixer = KVRVideoMixer::create();
        m_mixer->setDelegate(&m_mixerDelegate);
        m_mixer->setMainQueueDelegate(&m_clips);
        m_mixer->setSelectedOutput(m_output);
        m_output->setPacedBy(m_mixer.get());
    }

    // Pulls until the picture shows the clip (its first frames may be black
    // while the clip opens); the frames pulled, the first clip frame last.
    // How long the clip takes to open depends on the machine (a loaded one,
    // a sanitizer build): the time limit only ends a hang, and of the black
    // frames meanwhile only the first ones and the last ones are kept.
    QList<Pulled> pullUntilPicture()
    {
        constexpr qsizetype kKept = 200;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        QList<Pulled> pulled;
        while (std::chrono::steady_clock::now() < deadline) {
            pulled.append(m_output->pull());
            if (indexOfPicture(pulled.last()) >= 0)
                break;
            if (pulled.size() > kKept)
                pulled.removeAt(2);
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pulled;
    }

    std::shared_ptr<TestOutput> m_output;
    RecordingMixerDelegate m_mixerDelegate;
    RecordingMainQueueDelegate m_clips;
    std::shared_ptr<KVRVideoMixer> m_mixer;
};

QString textOf(const platform::Error &error)
{
    return error.information().value(QString(platform::Error::kDescriptionKey)).toString();
}

} // namespace

TEST_F(KVRVideoMixerPlayback, StartAndStopFailuresLeaveTheMixerStopped)
{
    struct Case
    {
        const char *name;
        std::function<void(KVRVideoMixerPlayback &)> arrange;
        QString text;
    };
    const QString invalid = QStringLiteral("Invalid DisplayMode/BufferFormat: %1 %2");
    const auto zeroWidth = pal(KVRFieldDominanceProgressive, 0);
    const Case cases[] = {
        {"no output", [](KVRVideoMixerPlayback &t) { t.m_mixer->setSelectedOutput(nullptr); },
         QStringLiteral("No selected output")},
        {"no main-queue delegate", [](KVRVideoMixerPlayback &t) { t.m_mixer->setMainQueueDelegate(nullptr); },
         QStringLiteral("Video Mixer has no Delegate for MainQueue")},
        {"width 0", [zeroWidth](KVRVideoMixerPlayback &t) { t.make(zeroWidth); },
         invalid.arg(KVRDisplayMode::descriptionForDisplayMode(*zeroWidth), QStringLiteral("2vuy 8 bits"))},
        {"v210", [](KVRVideoMixerPlayback &t) { t.make(pal(), "v210"); },
         invalid.arg(KVRDisplayMode::descriptionForDisplayMode(*pal()),
                     QString::number(int(platform::FourCC("v210"))))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make();
        c.arrange(*this);
        const platform::Error error = m_mixer->startMixer();
        EXPECT_EQ(error.domain(), QStringLiteral("KVRVideoMixer"));
        EXPECT_EQ(textOf(error), c.text);
        EXPECT_FALSE(m_mixer->isRunning());
        EXPECT_EQ(m_mixer->mainQueuePlayer(), nullptr);
        EXPECT_EQ(textOf(m_mixer->stopMixer()), QStringLiteral("VideoMixer must be started before to be stopped"));
    }

    // A later start on a good output works; a second start fails and changes
    // nothing.
    make();
    m_mixer->setMainQueueDelegate(nullptr);
    EXPECT_TRUE(m_mixer->startMixer());
    m_mixer->setMainQueueDelegate(&m_clips);
    ASSERT_FALSE(m_mixer->startMixer());
    const auto player = m_mixer->mainQueuePlayer();
    EXPECT_EQ(textOf(m_mixer->startMixer()), QStringLiteral("VideoMixer must be stopped before starting it again"));
    EXPECT_EQ(m_mixer->mainQueuePlayer(), player);
    EXPECT_EQ(m_output->delegate(), m_mixer.get());
    EXPECT_EQ(player->displayName(), QStringLiteral("MainQueue"));
    EXPECT_FALSE(m_mixer->stopMixer());
    EXPECT_EQ(m_output->delegate(), nullptr);
    EXPECT_EQ(m_mixer->selectedOutput(), nullptr);
    EXPECT_EQ(m_mixer->bufferFormat(), uint32_t(platform::FourCC("RGBB")));
    EXPECT_EQ(m_mixer->textureWidth(), 0);
}

TEST_F(KVRVideoMixerPlayback, SecondStartAfterStopReusesTheCompositor)
{
    make();
    ASSERT_FALSE(m_mixer->startMixer());
    const auto compositor = m_mixer->cgCompostionRenderer();
    ASSERT_NE(compositor, nullptr);
    EXPECT_FALSE(compositor->editionMode());
    EXPECT_EQ(compositor->openGLContext(), m_mixer->openGLContext());
    m_output->pull();
    ASSERT_FALSE(m_mixer->stopMixer());
    m_mixer->setSelectedOutput(m_output);
    ASSERT_FALSE(m_mixer->startMixer());
    EXPECT_EQ(m_mixer->cgCompostionRenderer(), compositor);
    EXPECT_EQ(compositor->mainSource(), m_mixer->mainQueuePlayer());
    const Pulled first = m_output->pull();
    EXPECT_EQ(indexOfPicture(first), kBlack);
}

TEST_F(KVRVideoMixerPlayback, TwoBlackFramesThenTheClipInOrderWithItsOwnAudio)
{
    make();
    m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_FALSE(m_mixer->startMixer());

    // The first clip is asked for during the start itself.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return !m_clips.asked().isEmpty(); }));
    const QVariantMap asked = m_clips.asked().first();
    EXPECT_FALSE(asked.isEmpty());

    ASSERT_TRUE(waitUntilFirstClipDecoded(*m_mixer));
    QList<Pulled> frames = pullUntilPicture();
    ASSERT_GE(frames.size(), 3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(frames.at(i).hasPicture);
        EXPECT_EQ(frames.at(i).pixelFormat, QStringLiteral("2vuy"));
        EXPECT_EQ(frames.at(i).at(0, 0), 0x80);
        EXPECT_EQ(frames.at(i).at(0, 1), 0x10);
        EXPECT_EQ(frames.at(i).at(575, 1438), 0x80);
        EXPECT_EQ(frames.at(i).at(575, 1439), 0x10);
        EXPECT_EQ(indexOfSound(frames.at(i).audio), kSilence);
    }
    ASSERT_EQ(indexOfPicture(frames.last()), 0);
    for (int i = 0; i < 9; ++i)
        frames.append(m_output->pull());
    const qsizetype first = frames.size() - 10;
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        const Pulled &frame = frames.at(first + n);
        EXPECT_EQ(indexOfPicture(frame), n);
        EXPECT_EQ(indexOfSound(frame.audio), n);
        EXPECT_TRUE(frame.hasCaption);
    }
    EXPECT_GE(m_mixerDelegate.sentCount(), frames.size());
}

// An interlaced '2vuy' frame of the main video and the logo may draw each
// field's rows only. The woven frame is the one the fields drawn whole give:
// a clip whose fields differ row by row, under a logo whose colour and
// opacity change along its rows and columns (stretched, so filtered), in
// both field orders.
TEST_F(KVRVideoMixerPlayback, FieldsDrawnOnTheirOwnRowsOnlyWeaveTheFrameTheWholeFieldsWeave)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage logo(90, 72, QImage::Format_ARGB32);
    for (int y = 0; y < logo.height(); ++y) {
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixel(x, y, qRgba(40 + 2 * x, 250 - 3 * y, (7 * x + 11 * y) % 256, y % 2 ? 3 * y : 255 - 3 * y));
    }
    const QString logoFile = folder.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(logo.save(logoFile));
    QVariantMap item = clip(QStringLiteral("index_576i25.mov"));
    item.insert(KVRItemDictionary::itemStaticOverlayLogoURL, QUrl::fromLocalFile(logoFile));

    for (const int32_t dominance : {KVRFieldDominanceUpperFieldFirst, KVRFieldDominanceLowerFieldFirst}) {
        SCOPED_TRACE(dominance);
        QList<Pulled> woven[2]; // fields drawn whole, on their rows only
        for (const bool rowsOnly : {false, true}) {
            SCOPED_TRACE(rowsOnly);
            make(pal(dominance));
            m_mixer->setDrawsFieldRowsForTesting(rowsOnly);
            m_clips.answer(item);
            ASSERT_FALSE(m_mixer->startMixer());
            ASSERT_TRUE(waitUntilFirstClipDecoded(*m_mixer));
            // Black until the clip's first picture, with its logo; the
            // limit only ends a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            Pulled frame;
            while (std::chrono::steady_clock::now() < deadline) {
                frame = m_output->pull();
                if (frame.hasPicture && frame.at(288, 361) != 16)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_NE(frame.at(288, 361), 16);
            woven[rowsOnly].append(frame);
            woven[rowsOnly].append(m_output->pull());
            EXPECT_EQ(m_mixer->fieldRowsRenderCount() > 0, rowsOnly);
            ASSERT_FALSE(m_mixer->stopMixer());
        }
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            const Pulled &whole = woven[0].at(n);
            const Pulled &rows = woven[1].at(n);
            ASSERT_EQ(whole.picture.size(), rows.picture.size());
            int largest = 0;
            int rowsUnlikeTheNext = 0;
            for (int row = 0; row < 576; ++row) {
                for (int byte = 0; byte < 1440; ++byte)
                    largest = std::max(largest, std::abs(int(whole.at(row, byte)) - int(rows.at(row, byte))));
                if (row + 1 < 576 && std::abs(int(whole.at(row, 361)) - int(whole.at(row + 1, 361))) > 4)
                    ++rowsUnlikeTheNext;
            }
            EXPECT_LE(largest, 1);
            // A row taken from the wrong place would show: neighbouring rows
            // differ.
            EXPECT_GT(rowsUnlikeTheNext, 300);
        }
    }
}

// The engine starts playback for a play request that waited for the output
// to open, while the switch of the mixer's own start has already taken that
// very clip: the clip plays, not the one after it.
TEST_F(KVRVideoMixerPlayback, AStartAfterTheStartsOwnSwitchTookTheClipPlaysThatClip)
{
    make();
    m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov"))); // frames 0-9
    m_clips.answer(clip(QStringLiteral("index_av_576p25_b.mov"))); // frames 50-59
    ASSERT_FALSE(m_mixer->startMixer());
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return !m_clips.asked().isEmpty(); }));
    ASSERT_TRUE(m_mixer->startPlayback());
    ASSERT_TRUE(waitUntilFirstClipDecoded(*m_mixer));
    QList<Pulled> frames = pullUntilPicture();
    EXPECT_EQ(indexOfPicture(frames.last()), 0) << "the clip after the one asked for came on air in its place";
    for (int n = 1; n < 10; ++n)
        frames.append(m_output->pull());
    EXPECT_EQ(indexOfPicture(frames.last()), 9);
    // The clip after it follows it (its last picture held while the next
    // one gets ready).
    int next = 9;
    for (int i = 0; i < 200 && next == 9; ++i) {
        next = indexOfPicture(m_output->pull());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(next, 50);
}

// The start's own switch took a clip and nothing started playback after it
// (no request waited): once that clip has played out, a start brings the
// clip asked for then.
TEST_F(KVRVideoMixerPlayback, AStartAfterTheStartsClipHasPlayedOutBringsTheNextClip)
{
    make();
    m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov"))); // frames 0-9
    ASSERT_FALSE(m_mixer->startMixer());
    ASSERT_EQ(indexOfPicture(pullUntilPicture().last()), 0);
    int shown = 0;
    for (int i = 0; i < 200 && shown != kBlack; ++i) {
        shown = indexOfPicture(m_output->pull());
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(shown, kBlack) << "the clip did not play out";
    m_clips.answer(clip(QStringLiteral("index_av_576p25_b.mov"))); // frames 50-59
    ASSERT_TRUE(m_mixer->startPlayback());
    EXPECT_EQ(indexOfPicture(pullUntilPicture().last()), 50);
}

TEST_F(KVRVideoMixerPlayback, CountsPerFrameAt2997AndAudioKeptUntilTheNextPull)
{
    // 29.97 at 320 x 240: audio read only after the next render has run is
    // still that frame's.
    make(std::make_shared<KVRDisplayMode>(QStringLiteral("Test 29.97"), 1001, 30000, 320, 240,
                                          KVRFieldDominanceProgressive));
    m_clips.answer(clip(QStringLiteral("index_av_2997_a.mov")));
    ASSERT_FALSE(m_mixer->startMixer());
    QList<Pulled> frames = pullUntilPicture();
    ASSERT_EQ(indexOfPicture(frames.last()), 0);
    std::vector<uint64_t> counts;
    for (int n = 1; n < 10; ++n) {
        SCOPED_TRACE(n);
        const Pulled frame = m_output->pull(m_mixer.get());
        EXPECT_EQ(indexOfPicture(frame), n);
        EXPECT_EQ(dominantIndexOfSound(frame.audio), n);
        // Composed frame m leaves at pull m + 2, with exactly the samples
        // that pull takes: never one padded or cut at the end.
        EXPECT_EQ(uint64_t(soundSampleFrames(frame.audio)), frame.numberOfSamples);
        counts.push_back(uint64_t(soundSampleFrames(frame.audio)));
    }
    // Five frames in a row hold 8008 samples, whatever the phase.
    for (std::size_t i = 0; i + 5 <= counts.size(); ++i)
        EXPECT_EQ(counts[i] + counts[i + 1] + counts[i + 2] + counts[i + 3] + counts[i + 4], 8008u) << i;
}

TEST_F(KVRVideoMixerPlayback, RowsOfPaddedBuffersAreNotSkewed)
{
    make();
    // Rows of 1536 bytes for a 1440-byte picture row.
    m_mixer->setPixelBufferPoolLimitsForTesting(512, 0);
    m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_FALSE(m_mixer->startMixer());
    QList<Pulled> frames = pullUntilPicture();
    const Pulled frame = frames.last();
    ASSERT_EQ(indexOfPicture(frame), 0);
    ASSERT_EQ(frame.bytesPerRow, 1536u);
    // Every row starts with the same left-half luma (32) and ends with the
    // right-half luma (32 for frame 0 too): check the row edges stay put.
    for (int row : {0, 100, 400, 575}) {
        SCOPED_TRACE(row);
        EXPECT_NEAR(frame.at(row, 1), 32, 3);
        EXPECT_NEAR(frame.at(row, 1439), 32, 3);
        EXPECT_EQ(frame.at(row, 0), frame.at(287, 0));
    }
}

TEST_F(KVRVideoMixerPlayback, ExhaustedPoolKeepsPictureAndAudioInStep)
{
    make();
    m_mixer->setPixelBufferPoolLimitsForTesting(16, 2);
    m_clips.answer(clip(QStringLiteral("movie_index_320p25.mov")));
    ASSERT_FALSE(m_mixer->startMixer());
    QList<Pulled> frames = pullUntilPicture();
    ASSERT_GE(indexOfPicture(frames.last()), 0);
    // Holding pictures exhausts the pool: those frames go out black, and the
    // frames after them keep their own audio.
    std::vector<std::shared_ptr<platform::PixelBuffer>> held;
    int numbered = 0;
    int black = 0;
    for (int i = 0; i < 12; ++i) {
        std::shared_ptr<platform::PixelBuffer> picture;
        const void *audio = nullptr;
        std::shared_ptr<platform::SampleBuffer> captions;
        m_mixer->copyNextPixelBuffer(&picture, &audio, 1920, &captions, false);
        if (i < 3 && picture)
            held.push_back(picture);
        if (i == 6)
            held.clear();
        ASSERT_NE(picture, nullptr);
        Pulled frame;
        frame.hasPicture = true;
        frame.pixelFormat = QStringLiteral("2vuy");
        frame.width = picture->width();
        frame.height = picture->height();
        frame.bytesPerRow = picture->bytesPerRow();
        frame.picture = QByteArray(reinterpret_cast<const char *>(picture->baseAddress()),
                                   qsizetype(frame.bytesPerRow) * frame.height);
        frame.audio = audio ? QByteArray(static_cast<const char *>(audio), 2002 * 4) : QByteArray();
        const int number = indexOfPicture(frame);
        if (number == kBlack) {
            ++black;
            continue;
        }
        ++numbered;
        EXPECT_EQ(indexOfSound(frame.audio), number) << "pull " << i;
    }
    EXPECT_GT(black, 0);
    EXPECT_GT(numbered, 3);
}

// The renderer falls behind for good: the output stops pulling while a
// looping playlist of short clips (0.4 s each) keeps answering. The clips
// queued then hold no more pictures (shared memory) than the read-ahead and
// a clip, instead of every clip of the loop decoded and kept, one after the
// other, until memory runs out.
TEST_F(KVRVideoMixerPlayback, WithTheOutputNoLongerPullingALoopOfShortClipsKeepsItsPicturesBounded)
{
    make();
    constexpr int kLoop = 80;
    constexpr int kClipFrames = 10;
    constexpr int kReadAheadFrames = 250; // ten seconds at 25
    for (int i = 0; i < kLoop; ++i)
        m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_FALSE(m_mixer->startMixer());
    ASSERT_GE(indexOfPicture(pullUntilPicture().last()), 0);
    const auto player = m_mixer->mainQueuePlayer();
    ASSERT_NE(player, nullptr);

    // Settled once every queued clip has read all its frames (before the
    // mend, the whole loop is asked for instead).
    const auto settled = [&] {
        if (m_clips.asked().size() >= kLoop)
            return true;
        bool allRead = false;
        player->queuePlayerDispatchQueue()->sync([&] {
            const auto items = player->items();
            allRead = !items.isEmpty() && player->initializingItems().isEmpty()
                && std::all_of(items.cbegin(), items.cend(), [](const auto &item) {
                       return item->itemState() >= KVRPlayerItemStateFinishedReading;
                   });
        });
        return allRead;
    };
    ASSERT_TRUE(vantelo::test::spinUntil(settled, std::chrono::seconds(60)));
    onair::ProcessMemory memory;
    ASSERT_TRUE(onair::readProcessMemory(&memory));
    EXPECT_LE(m_clips.asked().size(), qsizetype(kReadAheadFrames / kClipFrames + 3));
    // Besides the clips' pictures: the mixer's few and the black ones.
    EXPECT_LE(memory.pictures, kReadAheadFrames + kClipFrames + 20)
        << m_clips.asked().size() << " clips asked for, " << memory.pictureBytes / 1e6 << " MB of pictures";
}

// The second clip starts while the first is still on air, before any clip
// has left its pictures' storage: its first pictures fill storage the mixer
// made before its first render, as every later clip's fill what the clip
// before it left. New storage costs a software renderer tens of
// milliseconds a picture, on the output's clock, at the first join.
TEST_F(KVRVideoMixerPlayback, TheSecondClipsFirstPicturesFillStorageMadeBeforeTheFirstRender)
{
    make();
    m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    m_clips.answer(clip(QStringLiteral("index_av_576p25_b.mov"))); // frames 50 to 59
    ASSERT_FALSE(m_mixer->startMixer());
    const auto context = m_mixer->openGLContext();
    const QSizeF storage(360, 576); // a 720 x 576 '2vuy' picture, two pixels a texel
    std::set<GLuint> madeAhead;
    {
        // Before any pull, so before the first clip's first picture.
        std::unique_lock gl(*context);
        std::vector<std::shared_ptr<KVROpenGLTexture>> spares;
        while (std::shared_ptr<KVROpenGLTexture> spare = context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, storage)) {
            madeAhead.insert(spare->ID());
            spares.push_back(std::move(spare));
        }
        for (std::shared_ptr<KVROpenGLTexture> &spare : spares)
            context->keepSpareTexture(std::move(spare)); // in the same order
    }
    ASSERT_EQ(madeAhead.size(), 2u * KVRVideoMixer::kPicturesInFlight);
    ASSERT_TRUE(waitUntilFirstClipDecoded(*m_mixer));
    ASSERT_EQ(indexOfPicture(pullUntilPicture().last()), 0);

    // Every picture of the second clip, from its first frame out until it
    // leaves, is in storage made ahead. Its pictures take turns in two or
    // three of them: a texture goes back to the spares once no render in
    // flight holds it, so how many take turns depends on how far the renders
    // run ahead of the pulls, not on what the clip needs.
    const auto player = m_mixer->mainQueuePlayer();
    ASSERT_NE(player, nullptr);
    std::set<GLuint> usedBySecond;
    QList<int> pictures; // the pictures pulled from the second clip's first on
    for (int i = 0; i < 40; ++i) {
        const Pulled pulled = m_output->pull();
        QCoreApplication::processEvents();
        if (indexOfPicture(pulled) < 50)
            continue;
        std::shared_ptr<KVRPlayerItem> second;
        player->queuePlayerDispatchQueue()->sync([&] {
            for (const auto &item : player->items()) {
                if (item->URL().fileName() == QLatin1String("index_av_576p25_b.mov"))
                    second = item;
            }
        });
        pictures.append(indexOfPicture(pulled));
        if (!second)
            break; // its last picture is drawn: the clip has left the player
        std::unique_lock gl(*context);
        if (const std::shared_ptr<KVROpenGLTexture> &texture = second->decodedTexture())
            usedBySecond.insert(texture->ID());
    }
    ASSERT_GE(usedBySecond.size(), 2u) << "the second clip's pictures did not take turns in their storage; pictures "
                                       << testing::PrintToString(std::vector<int>(pictures.begin(), pictures.end()));
    for (const GLuint name : usedBySecond)
        EXPECT_TRUE(madeAhead.count(name)) << "the second clip's texture " << name << " is new storage";
}

TEST_F(KVRVideoMixerPlayback, RGBOutputsShowRedWhereTheClipIsRed)
{
    struct Case
    {
        const char *format;
        int redByte;
        int blueByte;
    };
    const Case cases[] = {{"BGRA", 2, 0}, {"RGBA", 0, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        make(std::make_shared<KVRDisplayMode>(QStringLiteral("Test 320p25"), 1, 25, 320, 240,
                                              KVRFieldDominanceProgressive),
             c.format);
        m_clips.answer(clip(QStringLiteral("red_320x240p25.mov")));
        ASSERT_FALSE(m_mixer->startMixer());
        Pulled frame;
        // Until the clip opens; the time limit only ends a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
            frame = m_output->pull();
            if (i < 2) {
                EXPECT_EQ(frame.at(0, 0), 0);
                EXPECT_EQ(frame.at(0, 3), 0);
            }
            if (frame.at(120, 640 + c.redByte) > 200)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(frame.pixelFormat, QLatin1String(c.format));
        for (int row : {0, 120, 239}) {
            EXPECT_GT(frame.at(row, 4 * 10 + c.redByte), 200);
            EXPECT_LT(frame.at(row, 4 * 10 + 1), 40);
            EXPECT_LT(frame.at(row, 4 * 10 + c.blueByte), 40);
            EXPECT_EQ(frame.at(row, 4 * 10 + 3), 255);
        }
        ASSERT_FALSE(m_mixer->stopMixer());
    }
}

TEST_F(KVRVideoMixerPlayback, CallbacksComeFromTheMainQueuePlayerOnly)
{
    struct Case
    {
        bool audioRouting;
        bool expectRouting;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.audioRouting);
        make();
        m_output->m_audioRouting = c.audioRouting;
        m_clips.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
        ASSERT_FALSE(m_mixer->startMixer());
        pullUntilPicture();
        ASSERT_TRUE(vantelo::test::spinUntil([&] { return !m_mixerDelegate.statusesSeen().empty(); }));
        ASSERT_TRUE(vantelo::test::spinUntil([&] { return !m_clips.startedItems.isEmpty(); }));
        EXPECT_TRUE(m_clips.allOnMainThread());
        const QVariantMap started = m_clips.startedItems.first();
        EXPECT_EQ(started.value(KVRItemDictionary::itemTimeScale).toLongLong(), 25);
        EXPECT_EQ(started.value(KVRItemDictionary::itemFrameDuration).toLongLong(), 1);
        EXPECT_EQ(!m_output->keyModeAudioSources.empty(), c.expectRouting);
        if (c.expectRouting) {
            EXPECT_EQ(m_output->keyModeAudioSources.back(), 7u); // the output's default: the clip has none
        }

        // Another queue player is not heard.
        const auto statuses = m_mixerDelegate.statusesSeen().size();
        const auto other = std::make_shared<KVRQueuePlayer>(QStringLiteral("Other"));
        m_mixer->queuePlayerStatusDidChange(other.get());
        EXPECT_EQ(m_mixer->nextItemForQueuePlayer(other.get(), false), nullptr);
        EXPECT_EQ(m_mixerDelegate.statusesSeen().size(), statuses);
        ASSERT_FALSE(m_mixer->stopMixer());
        m_clips.startedItems.clear();
    }
}
