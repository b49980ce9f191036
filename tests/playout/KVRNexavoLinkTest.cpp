// The frame link against the link client, a separate program, over the
// session bus (the suite runs inside dbus-run-session), with a small engine
// on the virtual output in step mode.

#include <gtest/gtest.h>

#include "NexavoTestSupport.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace nexavotest;
using platform::DistributedNotificationCenter;

namespace {

constexpr uint64_t kAllBits = 18446744073709551615ULL;
const QString kAllBitsText = QStringLiteral("18446744073709551615");

QString text(const QJsonObject &line, const char *key)
{
    return line.value(QLatin1String(key)).toString();
}

uint64_t unsignedValue(const QJsonObject &line, const char *key)
{
    return text(line, key).toULongLong();
}

// Steps one frame at a time and waits for the client to read each, so that
// it maps every picture before the pool hands it out again. The records keep
// all but the picture's bytes (the client reports its stamp): 760 pictures
// of 1080 lines would hold 3 GB, and a test swapped out on a busy machine
// answers the client's surface requests too late.
QVariantList stepWithReader(const std::shared_ptr<KVRDeviceOutput> &output, LinkClient &client, int frames,
                            int alreadyRead = 0)
{
    QVariantList records;
    for (int i = 0; i < frames; ++i) {
        for (const QVariant &stepped : step(output, 1)) {
            QVariantMap record = stepped.toMap();
            record.remove(QStringLiteral("picture"));
            records.append(record);
        }
        if (!client.waitForEvent(QStringLiteral("frame"), alreadyRead + i + 1)) {
            // The client's own account says whether the frame never came
            // (it waited in vain) or the link closed the connection.
            ADD_FAILURE() << "the client did not read frame " << alreadyRead + i << ": "
                          << client.errors().toStdString() << " end: "
                          << QJsonDocument(client.line(QStringLiteral("end"))).toJson(QJsonDocument::Compact).toStdString();
            break;
        }
    }
    return records;
}

struct StatOf
{
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;
    uid_t owner = 0;
    off_t size = 0;
};

StatOf statOf(const QString &path)
{
    StatOf result;
    struct stat status{};
    if (lstat(QFile::encodeName(path).constData(), &status) == 0) {
        result.exists = true;
        result.regular = S_ISREG(status.st_mode);
        result.mode = status.st_mode & 07777;
        result.owner = status.st_uid;
        result.size = status.st_size;
    }
    return result;
}

// Each link test takes a bus name of its own (ScopedLinkName).
class NexavoFrameLink : public ::testing::Test
{
private:
    ScopedLinkName m_linkName;
};

} // namespace

// 8 channels of 24 bits at 1080i 50: 1920 sample frames, 46,080 bytes, per
// frame; the audio file holds 750 chunks, so the 751st goes to the start.
TEST_F(NexavoFrameLink, AClientReadsTheAnnouncedFormatEveryPictureAndEveryFramesAudio)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 8, 24);
    ASSERT_TRUE(output);
    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.startEngine());

    LinkClient client({QStringLiteral("--port"), QStringLiteral("reader"), QStringLiteral("--frames"),
                       QStringLiteral("760")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("reader")}));

    // The announcement the client asked for: the output's format.
    const QJsonObject announcement = client.line(QStringLiteral("announcement"));
    const QJsonObject information = announcement.value(QStringLiteral("information")).toObject();
    const QJsonObject types = announcement.value(QStringLiteral("types")).toObject();
    const struct {
        const char *key;
        QJsonValue value;
        const char *kind;
    } expected[] = {
        {"displayMode", QStringLiteral("1080i 50"), "text"},
        {"frameDuration", 1000, "signed"},
        {"timeScale", 25000, "signed"},
        {"width", 1920, "signed"},
        {"height", 1080, "signed"},
        {"fieldDominance", 2, "unsigned"},
        {"bufferFormat", 0x32767579, "unsigned"},
        {"bitsPerAudioChannel", 24, "unsigned"},
        {"numberOfAudioChannels", 8, "unsigned"},
        {"mappedMemoryPath", engine.nexavoLink()->audioMappedMemoryPath(), "text"},
        {"ccMappedMemoryPath", engine.nexavoLink()->ccMappedMemoryPath(), "text"},
        {"protocolVersion", 1, "signed"},
    };
    EXPECT_EQ(information.size(), 12);
    for (const auto &entry : expected) {
        SCOPED_TRACE(entry.key);
        EXPECT_EQ(information.value(QLatin1String(entry.key)), entry.value);
        EXPECT_EQ(types.value(QLatin1String(entry.key)).toString(), QLatin1String(entry.kind));
    }
    const QJsonObject files = client.line(QStringLiteral("files"));
    EXPECT_EQ(files.value(QStringLiteral("audioSize")).toInteger(), 34560000);
    EXPECT_EQ(files.value(QStringLiteral("ccSize")).toInteger(), 365400);

    const QVariantList records = stepWithReader(output, client, 760);
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("end"))) << client.errors().toStdString();
    const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(frames.size(), 760);
    ASSERT_EQ(records.size(), 760);
    int wrong = 0;
    for (int n = 0; n < 760; ++n) {
        const QJsonObject &frame = frames[n];
        const QVariantMap record = records[n].toMap();
        const QByteArray audio = record.value(QStringLiteral("audio")).toByteArray();
        const bool good = frame.value(QStringLiteral("messageID")).toInteger() == 0
            && unsignedValue(frame, "offset") == uint64_t(n % 750) * 46080 && text(frame, "samples") == "1920"
            && text(frame, "ccOffset") == kAllBitsText && text(frame, "vpts").toLongLong() == n * 1000LL
            && text(frame, "apts").toLongLong() == n * 1920LL && frame.value(QStringLiteral("stamp")).toInteger() == n
            && frame.value(QStringLiteral("width")).toInt() == 1920 && frame.value(QStringLiteral("height")).toInt() == 1080
            && text(frame, "pixelFormat") == "2vuy" && audio.size() == 46080
            && text(frame, "audioSha1") == sha1(audio.constData(), std::size_t(audio.size()))
            && !frame.contains(QStringLiteral("error"));
        if (!good && ++wrong <= 5)
            ADD_FAILURE() << "frame " << n << ": "
                          << QJsonDocument(frame).toJson(QJsonDocument::Compact).toStdString();
    }
    EXPECT_EQ(wrong, 0);
    // The figures the link is known by.
    EXPECT_EQ(text(frames[2], "vpts"), "2000");
    EXPECT_EQ(text(frames[2], "apts"), "3840");
    EXPECT_EQ(text(frames[749], "offset"), "34513920");
    EXPECT_EQ(text(frames[750], "offset"), "0");
    EXPECT_EQ(text(frames[751], "offset"), "46080");
    EXPECT_TRUE(delegate.messages().empty()) << delegate.messages().front().text.toStdString();
}

// Captions: only 'c708' records that fit, placed one after another.
TEST_F(NexavoFrameLink, CaptionRecordsHoldTheirLengthAndOnlyThoseThatFitAreWritten)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 2, 16);
    ASSERT_TRUE(output);
    const struct {
        const char *format; // null: no captions
        int dataBytes;
        uint64_t ccOffset;
        const char *recordStart;
    } cases[] = {
        {nullptr, 0, kAllBits, nullptr},
        {"c708", 20, 0, "0000001c63636470"},
        {"c708", 300, kAllBits, nullptr},   // longer than a record can say
        {"c708", 300, kAllBits, nullptr},   // logged once only
        {"c608", 20, kAllBits, nullptr},    // not a 'c708' caption
        {"c708", 70, 28, "0000004e63636470"},
        {"c708", 247, 106, "000000ff63636470"}, // the longest record: 255 bytes
        {"c708", 248, kAllBits, nullptr},
        {"c708", 0, 361, "0000000863636470"},
    };
    const int count = int(std::size(cases));

    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    engine.setCaptions([&](uint64_t frame) -> std::shared_ptr<platform::SampleBuffer> {
        if (frame >= uint64_t(count) || !cases[frame].format)
            return nullptr;
        return captionSample(platform::FourCC::fromString(QLatin1String(cases[frame].format)), cases[frame].dataBytes);
    });
    ASSERT_TRUE(engine.startEngine());
    LinkClient client({QStringLiteral("--port"), QStringLiteral("captions"), QStringLiteral("--frames"),
                       QString::number(count)});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("captions")}));
    stepWithReader(output, client, count);

    const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(frames.size(), count);
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        const auto &c = cases[n];
        EXPECT_EQ(unsignedValue(frames[n], "ccOffset"), c.ccOffset);
        if (!c.recordStart) {
            EXPECT_FALSE(frames[n].contains(QStringLiteral("cc")));
            continue;
        }
        QByteArray record = QByteArray::fromHex(QByteArray(c.recordStart));
        for (int i = 0; i < c.dataBytes; ++i)
            record.append(char(i));
        EXPECT_EQ(text(frames[n], "cc"), QString::fromLatin1(record.toHex()));
    }
    const auto tooLarge = delegate.messagesContaining(QStringLiteral("caption record"));
    ASSERT_EQ(tooLarge.size(), 1u);
    EXPECT_EQ(tooLarge[0].text, QStringLiteral("Nexavo: a caption record of 308 bytes is too large; such captions are "
                                               "not sent"));
    EXPECT_EQ(tooLarge[0].level, 1);
}

// The audio chunk rule at 2 channels of 32 bits (an 11,520,000-byte file),
// with frames handed to the link directly, as a frame source does.
TEST_F(NexavoFrameLink, AudioChunksFollowOneAnotherAndStartOverWhenTheyWouldPassTheEnd)
{
    const auto output = steppedOutput(QStringLiteral("1080i 59.94"), 2, 32);
    ASSERT_TRUE(output);
    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.startEngine()); // the output is stepped by nobody: this thread is the pull thread
    LinkClient client({QStringLiteral("--port"), QStringLiteral("chunks"), QStringLiteral("--frames"),
                       QStringLiteral("7")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("chunks")}));
    EXPECT_EQ(client.line(QStringLiteral("files")).value(QStringLiteral("audioSize")).toInteger(), 11520000);

    const struct {
        uint64_t samples;
        uint64_t offset;
    } cases[] = {
        {1601, 0},
        {1602, 12808},
        {1436797, 25624},     // ends exactly at the end of the file
        {1601, 0},            // would pass it
        {1440001, kAllBits},  // larger than the file: not written
        {1440001, kAllBits},  // (said once)
        {1602, 12808},
    };
    const int count = int(std::size(cases));
    std::vector<QString> hashes;
    int64_t apts = 0;
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> audio(std::size_t(cases[n].samples * 8));
        fillAudio(&audio, uint64_t(n));
        hashes.push_back(sha1(audio.data(), audio.size()));
        auto picture = engine.pool().createPixelBuffer();
        ASSERT_TRUE(picture);
        engine.sendPixelBuffer(picture, audio.data(), cases[n].samples, nullptr);
        picture.reset();
        ASSERT_TRUE(client.waitForEvent(QStringLiteral("frame"), n + 1)) << client.errors().toStdString();
    }
    const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(frames.size(), count);
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(unsignedValue(frames[n], "offset"), cases[n].offset);
        EXPECT_EQ(unsignedValue(frames[n], "samples"), cases[n].samples);
        EXPECT_EQ(text(frames[n], "vpts").toLongLong(), n * 1001LL);
        EXPECT_EQ(text(frames[n], "apts").toLongLong(), apts);
        if (cases[n].offset != kAllBits)
            EXPECT_EQ(text(frames[n], "audioSha1"), hashes[std::size_t(n)]);
        else
            EXPECT_FALSE(frames[n].contains(QStringLiteral("audioSha1")));
        apts += int64_t(cases[n].samples);
    }
    const auto tooLarge = delegate.messagesContaining(QStringLiteral("does not fit"));
    ASSERT_EQ(tooLarge.size(), 1u);
    EXPECT_EQ(tooLarge[0].text, QStringLiteral("Nexavo: a frame's audio of 11520008 bytes does not fit the audio "
                                               "buffer; such audio is not sent"));
    EXPECT_EQ(tooLarge[0].level, 1);

    // A picture that other programs cannot map is not sent, and said so.
    platform::PixelBuffer::Attributes local{platform::kPixelFormat422YpCbCr8, 64, 64};
    const std::vector<uint8_t> silence(1602 * 8);
    engine.sendPixelBuffer(platform::PixelBuffer::create(local), silence.data(), 1602, nullptr);
    engine.sendPixelBuffer(nullptr, silence.data(), 1602, nullptr);
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return delegate.messagesContaining(QStringLiteral("No data to send through Nexavo")).size() == 2; }, 10s));
    for (const LoggedMessage &message : delegate.messagesContaining(QStringLiteral("No data to send through Nexavo"))) {
        EXPECT_EQ(message.text, QStringLiteral("No data to send through Nexavo"));
        EXPECT_EQ(message.level, 0);
        EXPECT_TRUE(message.show);
    }
    client.closeInput();
}

// Who gets listed, who is dropped, and what a new first client sees.
TEST_F(NexavoFrameLink, ClientsComeAndGoAndTheTimeStampsKeepCounting)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 8, 24);
    ASSERT_TRUE(output);
    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.startEngine());

    // Subscribed twice under one name, after a request for another server:
    // listed once, connected once, and the other request never reached.
    {
        LinkClient client({QStringLiteral("--port"), QStringLiteral("twice"), QStringLiteral("--subscriptions"),
                           QStringLiteral("2"), QStringLiteral("--foreign-server"), QStringLiteral("Another Server"),
                           QStringLiteral("--frames"), QStringLiteral("3"), QStringLiteral("--unsubscribe")});
        ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
        ASSERT_TRUE(waitForClients(engine, {QStringLiteral("twice")}));
        stepWithReader(output, client, 3);
        ASSERT_TRUE(client.waitForEvent(QStringLiteral("end"))) << client.errors().toStdString();
        const QJsonObject end = client.line(QStringLiteral("end"));
        EXPECT_EQ(end.value(QStringLiteral("extraConnections")).toInt(), 0);
        EXPECT_EQ(end.value(QStringLiteral("foreignConnections")).toInt(), 0);
        const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
        ASSERT_EQ(frames.size(), 3);
        EXPECT_EQ(text(frames[2], "offset"), "92160");
        // It left with "stopSending".
        EXPECT_TRUE(waitForClients(engine, {}));
    }

    // Nobody listens: the time stamps count on.
    step(output, 5);

    // A client killed while subscribed is dropped at the next frame.
    {
        LinkClient client({QStringLiteral("--port"), QStringLiteral("killed"), QStringLiteral("--stall")});
        ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
        ASSERT_TRUE(waitForClients(engine, {QStringLiteral("killed")}));
        client.kill();
        ASSERT_TRUE(client.waitForExit());
        EXPECT_EQ(clientNames(engine), QStringList{QStringLiteral("killed")});
        step(output, 1);
        EXPECT_TRUE(waitForClients(engine, {}));
    }

    // A new first client: offsets from 0, time stamps from the engine's start.
    LinkClient client({QStringLiteral("--port"), QStringLiteral("later"), QStringLiteral("--frames"), QStringLiteral("2")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("later")}));
    stepWithReader(output, client, 2);
    const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(text(frames[0], "offset"), "0");
    EXPECT_EQ(text(frames[1], "offset"), "46080");
    EXPECT_EQ(text(frames[0], "vpts"), "9000");
    EXPECT_EQ(text(frames[0], "apts"), QString::number(9 * 1920));
    EXPECT_EQ(frames[0].value(QStringLiteral("stamp")).toInt(), 9);
    EXPECT_TRUE(delegate.messagesContaining(QStringLiteral("Sending data through Nexavo failed")).empty());
}

// Port names that would leave the runtime folder or not fit a socket
// address, and requests that are not for this server, are never connected.
TEST_F(NexavoFrameLink, PortNamesAndServerNamesThatDoNotQualifyAreRefused)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 2, 16);
    ASSERT_TRUE(output);
    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.startEngine());
    const QVariantMap forUs{{KVRNexavoLink::kServerNameKey, ApplicationBundle::applicationBundleName()}};

    const struct {
        QString portName;
        bool refusedByName;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("a/b"), true},
        {QStringLiteral(".."), true},
        {QStringLiteral("x..y"), true},
        {QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("x"), true},
        {QString(120, QLatin1Char('p')), true},
        {QStringLiteral("nobody-listens"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.portName.toStdString());
        EXPECT_EQ(KVRNexavoLink::isValidPortName(c.portName), !c.refusedByName);
        engine.startSending(c.portName, forUs);
    }
    // Requests for other servers, or that name none properly, are ignored.
    LinkClient client({QStringLiteral("--port"), QStringLiteral("fine"), QStringLiteral("--stall")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    engine.startSending(QStringLiteral("fine-too"), {{KVRNexavoLink::kServerNameKey, QStringLiteral("Elsewhere")}});
    engine.startSending(QStringLiteral("fine-too"), {{KVRNexavoLink::kServerNameKey, 7}});
    engine.startSending(QStringLiteral("fine-too"), {});
    EXPECT_TRUE(waitForClients(engine, {QStringLiteral("fine")}));
    EXPECT_EQ(clientNames(engine), QStringList{QStringLiteral("fine")});

    EXPECT_EQ(delegate.messagesContaining(QStringLiteral("port name was refused")).size(), 6u);
    const auto unreachable = delegate.messagesContaining(QStringLiteral("could not be reached"));
    ASSERT_EQ(unreachable.size(), 1u);
    EXPECT_EQ(unreachable[0].text,
              QStringLiteral("Nexavo: client \"nobody-listens\" could not be reached (error: %1)").arg(ENOENT));
    client.closeInput();
}

// The two files: in the runtime folder, the user's alone, left after the
// link closes; a link planted where one should be is refused, not followed,
// and frames still go out without that part.
TEST_F(NexavoFrameLink, TheFilesAreTheUsersOwnAndAPlantedLinkIsRefused)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 8, 24);
    ASSERT_TRUE(output);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    ASSERT_EQ(runtime, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    {
        LinkTestEngine engine(output);
        const QString audioPath = engine.nexavoLink()->audioMappedMemoryPath();
        const QString ccPath = engine.nexavoLink()->ccMappedMemoryPath();
        EXPECT_EQ(audioPath, QDir(runtime).filePath(QStringLiteral("vantelo-link-%1-").arg(getpid())
                                                    + QString::asprintf("%p", static_cast<const void *>(&engine))));
        EXPECT_EQ(ccPath, audioPath + QStringLiteral("-cc"));
        ASSERT_TRUE(engine.startEngine());
        for (const auto &[path, size] : {std::pair{audioPath, off_t(34560000)}, std::pair{ccPath, off_t(365400)}}) {
            SCOPED_TRACE(path.toStdString());
            const StatOf file = statOf(path);
            EXPECT_TRUE(file.regular);
            EXPECT_EQ(file.mode, mode_t(0600));
            EXPECT_EQ(file.owner, getuid());
            EXPECT_EQ(file.size, size);
        }
        engine.stopEngine();
        EXPECT_TRUE(statOf(audioPath).regular);
        EXPECT_TRUE(statOf(ccPath).regular);
    }

    // A link to a file of the user's at the audio path, and a second name
    // of one at the caption path.
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("planted"));
    const QString precious = QDir(folder).filePath(QStringLiteral("precious.txt"));
    const QString shared = QDir(folder).filePath(QStringLiteral("shared.txt"));
    for (const QString &path : {precious, shared}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
    }
    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    const QString audioPath = engine.nexavoLink()->audioMappedMemoryPath();
    const QString ccPath = engine.nexavoLink()->ccMappedMemoryPath();
    // (An engine made where the first one was has its names.)
    QFile::remove(audioPath);
    QFile::remove(ccPath);
    ASSERT_EQ(symlink(QFile::encodeName(precious).constData(), QFile::encodeName(audioPath).constData()), 0);
    ASSERT_EQ(link(QFile::encodeName(shared).constData(), QFile::encodeName(ccPath).constData()), 0);
    engine.setCaptions([](uint64_t) { return captionSample(platform::FourCC("c708"), 20); });
    ASSERT_TRUE(engine.startEngine());

    for (const QString &path : {precious, shared}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("keep me\n"));
    }
    EXPECT_TRUE(QFileInfo(audioPath).isSymLink());
    const std::vector<LoggedMessage> messages = delegate.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Failed to setup audio buffer for Nexavo (error: %1)").arg(ELOOP));
    EXPECT_EQ(messages[1].text, QStringLiteral("Failed to setup cc buffer for Nexavo (error: %1)").arg(EMLINK));
    for (const LoggedMessage &message : messages) {
        EXPECT_EQ(message.level, 0);
        EXPECT_TRUE(message.show);
    }

    // Frames still go out, with pictures, the audio offset where it stood and
    // no captions.
    LinkClient client({QStringLiteral("--port"), QStringLiteral("planted"), QStringLiteral("--frames"),
                       QStringLiteral("2")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("planted")}));
    stepWithReader(output, client, 2);
    const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(frames.size(), 2);
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(frames[n].value(QStringLiteral("stamp")).toInt(), n);
        EXPECT_EQ(text(frames[n], "offset"), "0");
        EXPECT_EQ(text(frames[n], "ccOffset"), kAllBitsText);
    }
    const QJsonObject files = client.line(QStringLiteral("files"));
    EXPECT_EQ(files.value(QStringLiteral("audioSize")).toInteger(), 0);
    EXPECT_TRUE(files.contains(QStringLiteral("audioError")));
}

// A client that never reads holds two frames at most: the output's pool
// never runs dry, and after a second without taking anything its frames
// are let go.
TEST_F(NexavoFrameLink, AClientThatNeverReadsHoldsTwoFramesAtMost)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 8, 24);
    ASSERT_TRUE(output);
    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output, 6);
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.startEngine());
    LinkClient client({QStringLiteral("--port"), QStringLiteral("asleep"), QStringLiteral("--stall")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("asleep")}));

    for (int i = 0; i < 10; ++i) {
        step(output, 20);
        const auto clients = engine.nexavoLink()->clients();
        ASSERT_EQ(clients.size(), 1);
        EXPECT_LE(clients[0].pendingFrames, 2);
    }
    const QVariantMap statistics = outputStatistics(output);
    EXPECT_EQ(statistics.value(QStringLiteral("framesPulled")).toLongLong(), 200);
    EXPECT_EQ(statistics.value(QStringLiteral("missingPictures")).toLongLong(), 0);
    EXPECT_LE(engine.pool().bufferCount(), 6);
    // The socket did fill: frames were waiting.
    EXPECT_TRUE(vantelo::test::spinUntil([&] {
        const auto clients = engine.nexavoLink()->clients();
        return clients.size() == 1 && clients[0].pendingFrames == 0;
    }, 10s));
    const auto failures = delegate.messagesContaining(QStringLiteral("Sending data through Nexavo failed"));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0].text, QStringLiteral("Sending data through Nexavo failed (%1)").arg(ETIMEDOUT));
    EXPECT_EQ(failures[0].level, 0);
    EXPECT_TRUE(failures[0].show);
    // Every picture is back in the pool; the client is still listed.
    EXPECT_EQ(engine.pool().idleBufferCount(), engine.pool().bufferCount());
    EXPECT_EQ(clientNames(engine), QStringList{QStringLiteral("asleep")});
    client.closeInput();
}

// Announced at start, gone at stop; the clients stay listed across a stop
// and a new start, get frames again and can still leave.
TEST_F(NexavoFrameLink, TheLinkAnnouncesItsStartAndEndAndKeepsItsClientsAcrossARestart)
{
    const auto output = steppedOutput(QStringLiteral("1080i 50"), 2, 16);
    ASSERT_TRUE(output);
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    const QString us = ApplicationBundle::applicationBundleName();
    QObject context;
    QList<QVariantMap> announcements;
    int disappearances = 0;
    center.observe(KVRNexavoLink::kServerAnnouncement, us, &context,
                   [&](const QString &, const QString &, const QVariantMap &information) { announcements.append(information); });
    center.observe(KVRNexavoLink::kServerDisappeared, us, &context,
                   [&](const QString &, const QString &, const QVariantMap &information) {
                       EXPECT_TRUE(information.isEmpty());
                       ++disappearances;
                   });
    ASSERT_FALSE(center.flush());

    RecordingEngineDelegate delegate;
    LinkTestEngine engine(output);
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.startEngine());
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return !announcements.isEmpty(); }, 10s));
    EXPECT_EQ(announcements[0].value(QStringLiteral("numberOfAudioChannels")).toULongLong(), 2u);
    EXPECT_EQ(announcements[0].value(QStringLiteral("mappedMemoryPath")).toString(),
              engine.nexavoLink()->audioMappedMemoryPath());

    LinkClient client({QStringLiteral("--port"), QStringLiteral("stays"), QStringLiteral("--frames"),
                       QStringLiteral("3"), QStringLiteral("--unsubscribe")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(waitForClients(engine, {QStringLiteral("stays")}));
    stepWithReader(output, client, 2);

    engine.stopEngine();
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return disappearances == 1; }, 10s));
    EXPECT_EQ(clientNames(engine), QStringList{QStringLiteral("stays")});
    // While closed, no request is answered (requests of clients of other
    // tests on the bus included).
    const qsizetype announced = announcements.size();
    ASSERT_FALSE(center.post(KVRNexavoLink::kPostServerAnnouncement));
    ASSERT_FALSE(center.flush());
    vantelo::test::spinFor(300ms);
    EXPECT_EQ(announcements.size(), announced);

    ASSERT_TRUE(engine.startEngine());
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return announcements.size() > announced; }, 10s));
    stepWithReader(output, client, 1, 2);
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("end"))) << client.errors().toStdString();
    const QList<QJsonObject> frames = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(text(frames[1], "vpts"), "1000");
    EXPECT_EQ(text(frames[2], "vpts"), "0"); // counted from the new start
    EXPECT_EQ(frames[2].value(QStringLiteral("stamp")).toInt(), 2);
    EXPECT_EQ(text(frames[2], "offset"), QString::number(2 * 1920 * 4)); // offsets run on
    // A client kept from before the restart can still leave.
    EXPECT_TRUE(waitForClients(engine, {}));
    EXPECT_TRUE(delegate.messages().empty());
}
