#pragma once

// Helpers of the frame-link tests: a small engine on a virtual output in step
// mode, a recording engine delegate, and the link client (build/tests/
// link_client) run as a separate program.

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRNexavoLink.h"
#include "TestSupport.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nexavotest {

using namespace std::chrono_literals;

struct LoggedMessage
{
    QString text;
    int32_t level = 0;
    bool show = false;
};

// Keeps every line the engine logs through its delegate.
class RecordingEngineDelegate : public KVREngineDelegate
{
public:
    QVariantMap nextItem() override { return {}; }
    QVariantMap nextItemBecauseOfError() override { return {}; }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override {}
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &message, int32_t level, bool show) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({message, level, show});
    }

    std::vector<LoggedMessage> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Messages that contain the text.
    std::vector<LoggedMessage> messagesContaining(const QString &text) const
    {
        std::vector<LoggedMessage> found;
        for (const LoggedMessage &message : messages()) {
            if (message.text.contains(text))
                found.push_back(message);
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LoggedMessage> m_messages;
};

// The virtual-output plug-in's main object (loaded by the process's registry
// from this program's folder).
// Every test program on the session bus answers to the same application
// name: while it lives, this test takes a name of its own (the program's
// with the process id), so that links and clients of tests running side by
// side never meet.
class ScopedLinkName
{
public:
    // A name of each test's own, not only the program's: an announcement the
    // engine of an earlier test in this process sent may still be on its way
    // in, and must not pass for this test's.
    ScopedLinkName() : m_name(QCoreApplication::applicationName())
    {
        static int made = 0;
        QCoreApplication::setApplicationName(QStringLiteral("%1-%2-%3").arg(m_name).arg(getpid()).arg(++made));
    }
    ~ScopedLinkName() { QCoreApplication::setApplicationName(m_name); }
    ScopedLinkName(const ScopedLinkName &) = delete;
    ScopedLinkName &operator=(const ScopedLinkName &) = delete;

private:
    const QString m_name;
};

inline QObject *virtualOutputPlugin()
{
    const auto registry = KVREngineBase::deviceController();
    if (!registry)
        return nullptr;
    for (QObject *plugin : registry->deviceControllers()) {
        if (plugin->metaObject()->indexOfMethod("stepOutput(QString,int)") >= 0)
            return plugin;
    }
    return nullptr;
}

template <typename Result, typename... Args>
Result invokePlugin(const char *method, Args... args)
{
    Result result{};
    QMetaObject::invokeMethod(virtualOutputPlugin(), method, Qt::DirectConnection,
                              QReturnArgument<Result>(QMetaType::fromType<Result>().name(), result), args...);
    return result;
}

// "Virtual Output 1" in step mode, discarding what it plays.
inline std::shared_ptr<KVRDeviceOutput> steppedOutput(const QString &displayMode, uint32_t channels, uint32_t bits)
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() == QStringLiteral("Virtual Output 1")) {
            output->setSettingsDictionary({
                {QStringLiteral("sink"), QStringLiteral("discard")},
                {QStringLiteral("clock"), QStringLiteral("step")},
                {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                {QStringLiteral("numberOfChannels"), channels},
                {QStringLiteral("bitsPerChannel"), bits},
                {QStringLiteral("displayModeName"), displayMode},
            });
            return output;
        }
    }
    return nullptr;
}

// The audio bytes of frame n: a pattern of its own for every frame.
inline void fillAudio(std::vector<uint8_t> *bytes, uint64_t frame)
{
    uint32_t state = uint32_t(frame) * 2654435761u + 12345u;
    for (uint8_t &byte : *bytes) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
}

inline QString sha1(const void *data, std::size_t size)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromRawData(static_cast<const char *>(data), qsizetype(size)),
                                 QCryptographicHash::Sha1)
            .toHex());
}

// A caption sample of `size` data bytes 0, 1, 2, ... in the format given.
inline std::shared_ptr<platform::SampleBuffer> captionSample(platform::FourCC format, int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i);
    const platform::SampleBuffer::Timing timing{platform::MediaTime(1, 25), platform::MediaTime(0, 25),
                                                platform::MediaTime::invalid()};
    return platform::SampleBuffer::createWithBlock(
        platform::BlockBuffer::fromByteArray(data),
        platform::FormatDescription::createClosedCaption(format), 1, timing,
        {std::size_t(size)});
}

// An engine as small as an engine gets: it starts its output, then the
// base (which opens the link); it stops the base first, then the output.
// Each frame it pulls is a global '2vuy' picture from its own pool, stamped
// with the frame's number in its first four bytes (little-endian), with
// audio of its own pattern and the captions the test chooses, and goes to
// the link exactly as it goes to the output.
class LinkTestEngine : public KVREngineBase, public KVRDeviceOutputDelegate
{
public:
    using Captions = std::function<std::shared_ptr<platform::SampleBuffer>(uint64_t frame)>;

    explicit LinkTestEngine(std::shared_ptr<KVRDeviceOutput> output, int maximumPictures = 0)
        : KVREngineBase(QCoreApplication::applicationDirPath())
    {
        setSelectedOutputField(output);
        if (output) {
            const auto mode = output->selectedDisplayMode();
            platform::PixelBuffer::Attributes attributes{platform::kPixelFormat422YpCbCr8, mode->width(), mode->height()};
            attributes.global = true;
            platform::PixelBufferPool::Attributes poolAttributes;
            poolAttributes.maximumBufferCount = maximumPictures;
            m_pool = platform::PixelBufferPool::create(attributes, poolAttributes);
            m_bytesPerSampleFrame = output->numberOfChannels() * output->bitsPerChannel() / 8;
        }
    }
    ~LinkTestEngine() override
    {
        if (m_started)
            stopEngine();
    }

    void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) override { setSelectedOutputField(output); }
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const override { return selectedOutputField(); }

    bool startEngine() override
    {
        const auto output = selectedOutputField();
        output->setDelegate(this);
        QString error;
        if (!output->startPlayback(&error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        m_started = true;
        return KVREngineBase::startEngine();
    }
    bool stopEngine() override
    {
        KVREngineBase::stopEngine();
        const auto output = selectedOutputField();
        output->setDelegate(nullptr);
        output->stopPlayback();
        m_started = false;
        return true;
    }

    // Set before the engine starts.
    void setCaptions(Captions captions) { m_captions = std::move(captions); }
    platform::PixelBufferPool &pool() { return *m_pool; }

    // KVRDeviceOutputDelegate: the output's pull thread.
    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool) override
    {
        const uint64_t frame = m_frames++;
        std::shared_ptr<platform::PixelBuffer> picture = m_pool->createPixelBuffer();
        if (picture) {
            const uint32_t stamp = uint32_t(frame);
            std::memcpy(picture->baseAddress(), &stamp, sizeof stamp);
        }
        m_audio.resize(std::size_t(numberOfSamples * m_bytesPerSampleFrame));
        fillAudio(&m_audio, frame);
        const auto captions = m_captions ? m_captions(frame) : nullptr;
        sendPixelBuffer(picture, m_audio.data(), numberOfSamples, captions);
        *pixelBuffer = picture;
        *audioSamples = m_audio.data();
        *closedCaptionBuffer = captions;
    }
    void logMessage(const QString &, int32_t, bool) override {}

private:
    std::shared_ptr<platform::PixelBufferPool> m_pool;
    uint64_t m_bytesPerSampleFrame = 0;
    Captions m_captions;
    uint64_t m_frames = 0;
    std::vector<uint8_t> m_audio;
    bool m_started = false;
};

// Pulls `count` frames from the stepped output and hands back what it got.
inline QVariantList step(const std::shared_ptr<KVRDeviceOutput> &output, int count)
{
    const QVariantMap result =
        invokePlugin<QVariantMap>("stepOutput", Q_ARG(QString, output->uniqueID()), Q_ARG(int, count));
    EXPECT_TRUE(result.value(QStringLiteral("error")).toString().isEmpty())
        << result.value(QStringLiteral("error")).toString().toStdString();
    return result.value(QStringLiteral("frames")).toList();
}

inline QVariantMap outputStatistics(const std::shared_ptr<KVRDeviceOutput> &output)
{
    return invokePlugin<QVariantMap>("outputStatistics", Q_ARG(QString, output->uniqueID()));
}

// The port names the link lists now.
inline QStringList clientNames(const KVREngineBase &engine)
{
    QStringList names;
    for (const auto &client : engine.nexavoLink()->clients())
        names.append(client.portName);
    return names;
}

// The link client, run as its own process with --server set to this
// program's bundle name; its JSON lines as they come. Started with
// posix_spawn rather than QProcess: the thread sanitizer follows a spawn,
// but not the shared-memory clone QProcess uses.
class LinkClient
{
public:
    explicit LinkClient(const QStringList &arguments)
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/link_client");
        QList<QByteArray> words{QFile::encodeName(program), QByteArrayLiteral("--server"),
                                ApplicationBundle::applicationBundleName().toUtf8()};
        for (const QString &argument : arguments)
            words.append(argument.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int input[2], output[2], errors[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(errors[1]);
        m_input = input[1];
        m_output = output[0];
        m_errors = errors[0];
        fcntl(m_output, F_SETFL, O_NONBLOCK);
        fcntl(m_errors, F_SETFL, O_NONBLOCK);
        if (spawned != 0) {
            ADD_FAILURE() << "link_client: " << std::strerror(spawned);
            m_pid = 0;
        }
    }
    ~LinkClient()
    {
        if (m_pid > 0 && !exited()) {
            ::kill(m_pid, SIGKILL);
            waitForExit();
        }
        // The peer is checked too when the suite runs under a sanitizer.
        const QString text = errors();
        EXPECT_FALSE(text.contains(QStringLiteral("Sanitizer"))) << text.toStdString();
        for (int fd : {m_input, m_output, m_errors}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    LinkClient(const LinkClient &) = delete;
    LinkClient &operator=(const LinkClient &) = delete;

    // Waits until a line of that event has come (the n-th, counted from 1).
    bool waitForEvent(const QString &event, int n = 1, std::chrono::milliseconds timeout = 30s)
    {
        vantelo::test::spinUntil(
            [&] {
                read();
                return count(event) >= n || exited();
            },
            timeout);
        read();
        return count(event) >= n;
    }
    // The lines of one event, in order.
    QList<QJsonObject> lines(const QString &event)
    {
        read();
        QList<QJsonObject> found;
        for (const QJsonObject &line : std::as_const(m_lines)) {
            if (line.value(QStringLiteral("event")).toString() == event)
                found.append(line);
        }
        return found;
    }
    QJsonObject line(const QString &event) { return lines(event).value(0); }

    void closeInput()
    {
        if (m_input >= 0)
            ::close(std::exchange(m_input, -1));
    }
    void kill()
    {
        if (m_pid > 0 && !exited())
            ::kill(m_pid, SIGKILL);
    }
    bool waitForExit(std::chrono::milliseconds timeout = 30s)
    {
        return vantelo::test::spinUntil([&] { return exited(); }, timeout);
    }
    // What it wrote on its standard error so far.
    QString errors()
    {
        read();
        return QString::fromLocal8Bit(m_errorText);
    }

private:
    bool exited()
    {
        if (m_pid <= 0 || m_exited)
            return true;
        int status = 0;
        m_exited = waitpid(m_pid, &status, WNOHANG) == m_pid;
        return m_exited;
    }
    int count(const QString &event) const
    {
        int n = 0;
        for (const QJsonObject &line : m_lines)
            n += line.value(QStringLiteral("event")).toString() == event ? 1 : 0;
        return n;
    }
    static void drain(int fd, QByteArray *into)
    {
        char buffer[65536];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            into->append(buffer, qsizetype(got));
    }
    void read()
    {
        drain(m_output, &m_buffer);
        drain(m_errors, &m_errorText);
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            const QByteArray text = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(text);
            EXPECT_TRUE(document.isObject()) << text.toStdString();
            m_lines.append(document.object());
        }
    }

    pid_t m_pid = 0;
    bool m_exited = false;
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    QByteArray m_buffer;
    QByteArray m_errorText;
    QList<QJsonObject> m_lines;
};

// Waits until the link lists exactly these port names.
inline bool waitForClients(const KVREngineBase &engine, const QStringList &names, std::chrono::milliseconds timeout = 30s)
{
    return vantelo::test::spinUntil([&] { return clientNames(engine) == names; }, timeout);
}

} // namespace nexavotest
