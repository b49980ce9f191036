#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRAudioAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "TestSupport.h"
#include "platform/SampleBuffer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QUrl>
#include <QtEndian>

#include <map>

using platform::FourCC;
using platform::MediaTime;

namespace {

std::shared_ptr<KVRAudioAssetReader> loadedSoundReader(const QString &path)
{
    auto reader = KVRAudioAssetReader::create(QUrl::fromLocalFile(path));
    EXPECT_TRUE(decodingtest::loadAndWait(*reader)) << qPrintable(path);
    return reader;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}

// The samples of a WAV file: the bytes of its "data" chunk.
QByteArray wavData(const QString &path)
{
    const QByteArray file = fileBytes(path);
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = qFromLittleEndian<uint32_t>(file.constData() + at + 4);
        if (file.mid(at, 4) == "data")
            return file.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {};
}

QByteArray bytesOf(const platform::SampleBuffer &sample)
{
    return sample.dataBuffer().toByteArray();
}

} // namespace

TEST(KVRAudioAssetReader, WavIsDescribedAndReadIn1920FramePacketsToTheEnd)
{
    const QString path = vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav"));
    auto reader = loadedSoundReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->assetType(), KVRAssetTypeSound);
    EXPECT_EQ(reader->numberOfAudioTracks(), 1);
    EXPECT_EQ(reader->numberOfAudioChannels(), 2);
    EXPECT_EQ(reader->duration(), MediaTime(96000, 48000));
    EXPECT_EQ(reader->videoFormatDescription(), nullptr);
    EXPECT_EQ(KVRDecoder::decoderKindForAsset(*reader), KVRDecoderKind::None);
    EXPECT_TRUE(reader->isIFrameOnlyCodec());
    EXPECT_EQ(reader->fieldOrder(), KVRFieldOrderProgressive);
    const auto description = reader->audioFormatDescriptionForTrackIndex(0);
    ASSERT_TRUE(description);
    EXPECT_EQ(reader->audioFormatDescriptionForTrackIndex(1), nullptr);
    const platform::AudioStreamBasicDescription *asbd = description->audioStreamBasicDescription();
    ASSERT_NE(asbd, nullptr);
    EXPECT_EQ(FourCC(asbd->formatID), platform::kAudioFormatLinearPCM);
    EXPECT_EQ(asbd->sampleRate, 48000);
    EXPECT_EQ(asbd->bytesPerFrame, 4u);
    EXPECT_EQ(asbd->framesPerPacket, 1u);
    EXPECT_TRUE(asbd->formatFlags & platform::kAudioFormatFlagIsSignedInteger);
    EXPECT_FALSE(asbd->formatFlags & platform::kAudioFormatFlagIsBigEndian);

    reader->initReading();
    EXPECT_EQ(reader->packetCount(), 96000u);
    EXPECT_EQ(reader->maxPacketSize(), 4u);
    reader->calculateInOutPoints(); // no in point: no seek

    // Every sample holds 1920 frames (7680 bytes: one frame of 25 fps
    // video), timed by its first frame, and together they are the file's
    // samples.
    EXPECT_EQ(reader->syncPTS(), MediaTime(0, 48000));
    const QByteArray expected = wavData(path);
    ASSERT_EQ(expected.size(), 96000 * 4);
    QByteArray delivered;
    int samples = 0;
    while (const auto sample = reader->nextSampleBufferForTrackIndex(nullptr)) {
        EXPECT_EQ(sample->sampleCount(), 1920) << samples;
        EXPECT_EQ(sample->totalSampleSize(), 7680u) << samples;
        EXPECT_EQ(sample->presentationTime(), MediaTime(samples * 1920, 48000));
        EXPECT_EQ(sample->duration(), MediaTime(1920, 48000));
        EXPECT_EQ(sample->formatDescription(), description);
        delivered += bytesOf(*sample);
        ++samples;
    }
    EXPECT_EQ(samples, 50);
    EXPECT_TRUE(delivered == expected);
    EXPECT_TRUE(reader->finishedReading());
    EXPECT_EQ(reader->nextReadStartingPacket(), 96000);

    // A further load answers at once, on this thread.
    bool called = false;
    reader->loadInfoWithMetadata(false, [&] { called = true; });
    EXPECT_TRUE(called);
}

TEST(KVRAudioAssetReader, PCMReadsFromTheInPointAndStopsBeforeTheOutPoint)
{
    const QString path = vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav"));
    const QByteArray expected = wavData(path);
    auto reader = loadedSoundReader(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_FALSE(reader->setInPoint(0));
    EXPECT_FALSE(reader->setOutPoint(-1));
    EXPECT_TRUE(reader->setInPoint(0.25));
    EXPECT_TRUE(reader->setOutPoint(1.0));
    EXPECT_EQ(reader->inPoint(), MediaTime(12000, 48000));
    EXPECT_EQ(reader->outPoint(), MediaTime(48000, 48000));
    reader->initReading();
    reader->calculateInOutPoints();
    EXPECT_EQ(reader->nextReadStartingPacket(), 12000);
    EXPECT_EQ(reader->syncPTS(), MediaTime(12000, 48000));

    int32_t trackIndex = -1;
    int64_t frame = 12000;
    while (const auto sample = reader->nextSampleBufferForTrackIndex(&trackIndex)) {
        EXPECT_EQ(trackIndex, 0);
        EXPECT_LT(frame, 48000); // no sample starts at or after the out point
        EXPECT_EQ(sample->presentationTime(), MediaTime(frame, 48000));
        ASSERT_TRUE(bytesOf(*sample) == expected.mid(frame * 4, 7680)) << frame;
        frame += sample->sampleCount();
    }
    EXPECT_EQ(frame, 12000 + 19 * 1920); // 48480: the last sample began before frame 48000
    EXPECT_TRUE(reader->finishedReading());

    // An out point of 2 s stops before frame 96000, the end of the file.
    reader->setOutPoint(2.0);
    reader->seekToTime(1.96, false, false);
    ASSERT_TRUE(reader->nextSampleBufferForTrackIndex(nullptr));
    EXPECT_EQ(reader->nextReadStartingPacket(), 96000);
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
}

TEST(KVRAudioAssetReader, PCMSeeksLandOnTheFrameForwardAndBack)
{
    const QString path = vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav"));
    const QByteArray expected = wavData(path);
    auto reader = loadedSoundReader(path);
    ASSERT_TRUE(reader->isValid());
    reader->initReading();
    // Forward past what was read ahead, back to the start, inside the
    // current read-ahead, and to the last, shorter run of frames.
    for (const double seconds : {1.5, 0.0, 0.01, 0.03, 1.99, 0.5, 25984 / 48000.0}) {
        SCOPED_TRACE(seconds);
        reader->seekToTime(seconds, true, false);
        const int64_t frame = int64_t(std::llround(seconds * 48000));
        EXPECT_EQ(reader->nextReadStartingPacket(), frame);
        EXPECT_EQ(reader->syncPTS(), MediaTime(frame, 48000));
        const auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->presentationTime(), MediaTime(frame, 48000));
        EXPECT_EQ(sample->sampleCount(), std::min<int64_t>(1920, 96000 - frame));
        EXPECT_TRUE(bytesOf(*sample) == expected.mid(frame * 4, sample->sampleCount() * 4));
    }
}

// Compressed files count frames from their first real sample: the packets of
// the encoder's priming before it (an MPEG-4 edit list's 1024 frames, an MP3
// encoder tag's 1105; bare ADTS cannot say) come first with negative times,
// and packet n starts at about frame n x frames per packet. Reading from a
// packet, after loading or a seek, delivers the packets before it first (one
// for AAC, seven for MP3), as a run-up for the decoder.
TEST(KVRAudioAssetReader, CompressedFilesCountFromTheirFirstRealSampleAndSeekToTheNearestPacket)
{
    const struct {
        const char *file;
        FourCC format;
        int64_t perPacket;
        int64_t firstFrame; // of the file's first packet
        int64_t runUp;      // packets delivered before the one sought
    } files[] = {
        {"tone_48k_stereo.m4a", platform::kAudioFormatMPEG4AAC, 1024, -1024, 1},
        {"tone_48k_stereo.aac", platform::kAudioFormatMPEG4AAC, 1024, 0, 1},
        {"tone_cover_jpeg.mp3", platform::kAudioFormatMPEGLayer3, 1152, -1105, 7},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.file);
        const QString path = vantelo::test::fixturePath(QString::fromLatin1(file.file));
        const int64_t F = file.perPacket;

        // Every packet from the start, in order, each timed by its first frame.
        auto sequential = loadedSoundReader(path);
        ASSERT_TRUE(sequential->isValid());
        const auto description = sequential->audioFormatDescriptionForTrackIndex(0);
        ASSERT_TRUE(description);
        EXPECT_EQ(FourCC(description->audioStreamBasicDescription()->formatID), file.format);
        EXPECT_EQ(int64_t(description->audioStreamBasicDescription()->framesPerPacket), F);
        sequential->initReading();
        EXPECT_EQ(sequential->syncPTS(), MediaTime(0, 48000));
        // By packet number: the priming packet is -1.
        std::map<int64_t, QByteArray> packets;
        int64_t frame = file.firstFrame;
        while (const auto sample = sequential->nextSampleBufferForTrackIndex(nullptr)) {
            EXPECT_EQ(sample->sampleCount(), 1);
            ASSERT_EQ(sample->packetDescriptions().size(), 1u);
            EXPECT_EQ(sample->packetDescriptions()[0].dataByteSize, sample->totalSampleSize());
            EXPECT_EQ(sample->duration(), MediaTime(F, 48000));
            ASSERT_EQ(sample->presentationTime(), MediaTime(frame, 48000)) << "packet " << packets.size();
            packets[packets.size() - (file.firstFrame < 0 ? 1 : 0)] = bytesOf(*sample);
            frame += F;
        }
        ASSERT_GT(packets.size(), 80u);
        EXPECT_TRUE(sequential->finishedReading());

        // 1.5 s is frame 72000: for AAC packet 70 and 320 frames, not above
        // half a packet; for MP3 packet 62 and 576, half a packet.
        auto reader = loadedSoundReader(path);
        reader->initReading();
        const double halfway = double(70 * F + F / 2) / 48000;
        const double pastHalfway = double(70 * F + F / 2 + 1) / 48000;
        const struct {
            double seconds;
            int64_t packet;
        } seeks[] = {{1.5, 72000 / F},  {0.2, 9600 / F},      {halfway, 70},
                     {pastHalfway, 71}, {0, 0}, {1.0, 48000 / F + (48000 % F > F / 2 ? 1 : 0)}};
        for (const auto &seek : seeks) {
            SCOPED_TRACE(seek.seconds);
            reader->seekToTime(seek.seconds, false, true);
            EXPECT_EQ(reader->nextReadStartingPacket(), seek.packet);
            EXPECT_EQ(reader->syncPTS(), MediaTime(seek.packet * F, 48000));
            // The packets before first, as many as the file has.
            for (int64_t packet = std::max(seek.packet - file.runUp, packets.begin()->first);
                 packet <= seek.packet + 1; ++packet) {
                const auto sample = reader->nextSampleBufferForTrackIndex(nullptr);
                ASSERT_TRUE(sample) << "packet " << packet;
                EXPECT_TRUE(bytesOf(*sample) == packets[packet]) << "packet " << packet;
                EXPECT_EQ(sample->presentationTime(), MediaTime(file.firstFrame + (packet - packets.begin()->first) * F, 48000));
            }
            EXPECT_EQ(reader->nextReadStartingPacket(), seek.packet + 2);
        }

        // An out point counts in packets: 1 s ends before packet 48000 / F
        // (46 for AAC, 41 for MP3).
        reader->setOutPoint(1.0);
        reader->seekToTime(double(40 * F) / 48000, false, false);
        EXPECT_EQ(reader->nextReadStartingPacket(), 40);
        int delivered = 0;
        while (reader->nextSampleBufferForTrackIndex(nullptr))
            ++delivered;
        EXPECT_EQ(delivered, file.runUp + 48000 / F - 40); // the packets before, then up to the out point
        EXPECT_TRUE(reader->finishedReading());
    }
}

TEST(KVRAudioAssetReader, CoverPicturesComeBackAsJPEG)
{
    const QByteArray storedJPEG = fileBytes(vantelo::test::fixturePath(QStringLiteral("cover_160x120.jpg")));
    ASSERT_FALSE(storedJPEG.isEmpty());

    // A JPEG front cover: the stored bytes, unchanged.
    auto jpegCover = loadedSoundReader(vantelo::test::fixturePath(QStringLiteral("tone_cover_jpeg.mp3")));
    ASSERT_TRUE(jpegCover->isValid());
    EXPECT_EQ(FourCC(jpegCover->audioStreamBasicDescription().formatID), platform::kAudioFormatMPEGLayer3);
    EXPECT_TRUE(jpegCover->artwork() == storedJPEG);

    // A PNG front cover: converted to a JPEG of the same picture.
    auto pngCover = loadedSoundReader(vantelo::test::fixturePath(QStringLiteral("tone_cover_png.mp3")));
    const QByteArray converted = pngCover->artwork();
    ASSERT_GT(converted.size(), 2);
    EXPECT_EQ(uint8_t(converted[0]), 0xFF);
    EXPECT_EQ(uint8_t(converted[1]), 0xD8);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(converted, "JPEG"));
    EXPECT_EQ(picture.size(), QSize(160, 120));
    const QImage original(vantelo::test::fixturePath(QStringLiteral("cover_160x120.png")));
    const QRgb a = picture.pixel(40, 60);
    const QRgb b = original.pixel(40, 60);
    EXPECT_NEAR(qRed(a), qRed(b), 24);
    EXPECT_NEAR(qGreen(a), qGreen(b), 24);
    EXPECT_NEAR(qBlue(a), qBlue(b), 24);

    // A back cover, the front cover and an artist picture: the front cover.
    auto three = loadedSoundReader(vantelo::test::fixturePath(QStringLiteral("tone_three_pictures.mp3")));
    EXPECT_TRUE(three->artwork() == storedJPEG);

    // No picture, or not opened: nothing.
    auto wav = loadedSoundReader(vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav")));
    EXPECT_TRUE(wav->artwork().isNull());
    EXPECT_TRUE(KVRAudioAssetReader::create(QUrl::fromLocalFile(QStringLiteral("/nowhere/x.mp3")))->artwork().isNull());
}

TEST(KVRAudioAssetReader, ImagesAreConvertedToJPEGWithTransparencyBlack)
{
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(1, 1, qRgba(255, 255, 255, 255));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));

    QImage jpeg;
    ASSERT_TRUE(jpeg.loadFromData(KVRAudioAssetReader::jpegDataFromImageData(png), "JPEG"));
    EXPECT_LT(qGray(jpeg.pixel(6, 3)), 16);
    EXPECT_GT(qGray(jpeg.pixel(1, 1)), 128);

    EXPECT_TRUE(KVRAudioAssetReader::jpegDataFromImageData(QByteArray("not a picture")).isNull());
    EXPECT_TRUE(KVRAudioAssetReader::jpegDataFromImageData(QByteArray()).isNull());
}

TEST(KVRAudioAssetReader, UnreadableFilesAreRefusedWithTheirError)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("sounds"));
    auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // An M3U playlist dressed as an MP3 must not lead the reader to other files.
    const QString wav = vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav"));
    const struct
    {
        QString path;
        int32_t error;
    } cases[] = {
        {write(QStringLiteral("notes.wav"), QByteArray(4096, 'x')), KVRAssetValidationErrorUnsupportedFile},
        {write(QStringLiteral("empty.mp3"), QByteArray()), KVRAssetValidationErrorUnsupportedFile},
        {write(QStringLiteral("list.mp3"), ("#EXTM3U\n#EXTINF:2,\n" + QFile::encodeName(wav) + "\n")),
         KVRAssetValidationErrorUnsupportedFile},
        {QStringLiteral("/nowhere/missing.wav"), KVRAssetValidationErrorUnsupportedFile},
        {vantelo::test::fixturePath(QStringLiteral("still_320x240.gif")), KVRAssetValidationErrorUnsupportedFile},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto reader = loadedSoundReader(c.path);
        EXPECT_FALSE(reader->isValid());
        EXPECT_EQ(reader->validationError(), c.error);
        EXPECT_EQ(reader->audioFormatDescriptionForTrackIndex(0), nullptr);
        reader->initReading();
        EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
    }
}

TEST(KVRAudioAssetReader, FactoryChoosesTheSoundReaderForSoundTypesButNotProtectedAudio)
{
    for (const char *name : {"a.wav", "a.WAV", "a.mp3", "a.m4a", "a.aac", "a.aif", "a.aiff"}) {
        SCOPED_TRACE(name);
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/nowhere/") + QString::fromLatin1(name));
        EXPECT_TRUE(KVRAudioAssetReader::canOpenAssetWithFileURL(url));
        bool isImage = true;
        bool isAudioOnly = false;
        EXPECT_TRUE(KVRAssetReader::fileURLIsValidAsset(url, &isImage, &isAudioOnly));
        EXPECT_FALSE(isImage);
        EXPECT_TRUE(isAudioOnly);
        const auto reader = KVRAssetReader::assetReaderWithFileURL(url);
        EXPECT_NE(dynamic_cast<KVRAudioAssetReader *>(reader.get()), nullptr);
    }
    for (const char *name : {"a.m4p", "a.M4P", "a.mov", "a.png", "a.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(KVRAudioAssetReader::canOpenAssetWithFileURL(QUrl::fromLocalFile(QString::fromLatin1(name))));
    }
    // Sound in a movie container is the movie reader's.
    const auto movie = KVRAssetReader::assetReaderWithFileURL(QUrl::fromLocalFile(QStringLiteral("/nowhere/a.mp4")));
    EXPECT_EQ(dynamic_cast<KVRAudioAssetReader *>(movie.get()), nullptr);
}
