// The video mixer as the frame source of the virtual output in step mode:
// the frames leave the output with their bytes, black with silence first,
// then the clip's frames in order, each with its own audio and a caption.

#include "MixerTestSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QMetaObject>

#include <gtest/gtest.h>

using namespace mixertest;

namespace {

// Drives the mixer through an output that advances only when told to, so frame order can be
// checked independently of machine speed. The helpers find the plugin that can step an output,
// configure one output for stepping, and turn the map returned by a step into a Pulled, which the
// index readers understand. The test starts the mixer before playback, waits until the clip is
// decoded, then steps through black until the first numbered picture and checks the nine frames
// after it.
QObject *virtualOutputPlugin()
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

std::shared_ptr<KVRDeviceOutput> steppedOutput()
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() != QLatin1String("Virtual Output 1"))
            continue;
        // Applied before the caller starts playback. The 2vuy format matters to the checks, since
        // indexOfPicture answers kOther for any other pixel format.
        output->setSettingsDictionary({
            {QStringLiteral("sink"), QStringLiteral("discard")},
            {QStringLiteral("clock"), QStringLiteral("step")},
            {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
            {QStringLiteral("numberOfChannels"), 2},
            {QStringLiteral("bitsPerChannel"), 16},
            {QStringLiteral("displayModeName"), QStringLiteral("PAL")},
        });
        return output;
    }
    return nullptr;
}

Pulled stepOne(QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output)
{
    QVariantMap result;
    // A direct connection runs the step on the calling thread, so the result is filled in when the
    // call returns.
    QMetaObject::invokeMethod(plugin, "stepOutput", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, result),
                              Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    EXPECT_TRUE(result.value(QStringLiteral("error")).toString().isEmpty())
        << result.value(QStringLiteral("error")).toString().toStdString();
    const QVariantList frames = result.value(QStringLiteral("frames")).toList();
    Pulled pulled;
    // Without exactly one frame the defaults go back; their empty pixel format reads as kOther, so
    // a failed step can't pass for black or a clip frame.
    if (frames.size() != 1)
        return pulled;
    const QVariantMap map = frames.first().toMap();
    pulled.hasPicture = map.value(QStringLiteral("hasPicture")).toBool();
    pulled.pixelFormat = map.value(QStringLiteral("pixelFormat")).toString();
    pulled.width = map.value(QStringLiteral("width")).toInt();
    pulled.height = map.value(QStringLiteral("height")).toInt();
    pulled.bytesPerRow = std::size_t(map.value(QStringLiteral("bytesPerRow")).toULongLong());
    pulled.picture = map.value(QStringLiteral("picture")).toByteArray();
    pulled.audio = map.value(QStringLiteral("audio")).toByteArray();
    pulled.hasCaption = map.value(QStringLiteral("hasClosedCaption")).toBool();
    pulled.numberOfSamples = map.value(QStringLiteral("numberOfSamples")).toULongLong();
    return pulled;
}

} // namespace

TEST(KVRVideoMixerVirtualOutput, SteppedOutputGetsBlackThenTheClipInOrder)
{
    KVRShaderManager::resetShaderManager();
    QObject *plugin = virtualOutputPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto output = steppedOutput();
    ASSERT_NE(output, nullptr);
    RecordingMainQueueDelegate clips;
    RecordingMixerDelegate frames;
    // Queued before the mixer starts asking; requests after this single answer get an empty
    // dictionary.
    clips.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    const auto mixer = KVRVideoMixer::create();
    mixer->setDelegate(&frames);
    mixer->setMainQueueDelegate(&clips);
    mixer->setSelectedOutput(output);
    ASSERT_FALSE(mixer->startMixer());
    QString error;
    ASSERT_TRUE(output->startPlayback(&error)) << error.toStdString();
    ASSERT_TRUE(waitUntilFirstClipDecoded(*mixer));

    // Each step once the render it hands out is done, as a prerolled output.
    int64_t steps = 0;
    auto step = [&] {
        ++steps;
        // The first step waits for a render time of at least 1, the second for 2. After ten
        // seconds the step goes ahead anyway.
        vantelo::test::spinUntil([&] { return mixer->nextRenderTime().value() >= steps; }, std::chrono::seconds(10));
        return stepOne(plugin, output);
    };
    // Until the clip opens (as long as the machine needs: the time limit
    // only ends a hang); of the black frames, the first and the last ones
    // are kept.
    QList<Pulled> pulled;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        pulled.append(step());
        // kBlack and kOther are both negative, so only a numbered picture ends the loop.
        if (indexOfPicture(pulled.last()) >= 0)
            break;
        // Index 2 is the oldest frame after the two checked below, so those stay in place while
        // the list holds at most 200.
        if (pulled.size() > 200)
            pulled.removeAt(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(pulled.size(), 3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pulled.at(i).hasPicture);
        EXPECT_EQ(indexOfPicture(pulled.at(i)), kBlack);
        // In 2vuy the chroma byte comes first: 0x80 is neutral chroma, 0x10 black luma.
        EXPECT_EQ(pulled.at(i).at(0, 0), 0x80);
        EXPECT_EQ(pulled.at(i).at(0, 1), 0x10);
        EXPECT_EQ(indexOfSound(pulled.at(i).audio), kSilence);
    }
    // The loop accepts any numbered picture; this fails if the clip's first frame was skipped or
    // time ran out.
    ASSERT_EQ(indexOfPicture(pulled.last()), 0);
    EXPECT_EQ(indexOfSound(pulled.last().audio), 0);
    for (int n = 1; n < 10; ++n) {
        SCOPED_TRACE(n);
        const Pulled frame = step();
        // For n = 3 the left luma is 68 and the right 32, giving picture 3; samples of 256 give
        // sound 3.
        EXPECT_EQ(indexOfPicture(frame), n);
        EXPECT_EQ(indexOfSound(frame.audio), n);
        // 48000 samples a second over 25 frames.
        EXPECT_EQ(frame.numberOfSamples, 1920u);
        EXPECT_TRUE(frame.hasCaption);
    }
    // At least three frames from the loop plus nine here.
    EXPECT_GE(frames.sentCount(), 12);
    output->stopPlayback();
    EXPECT_FALSE(mixer->stopMixer());
}
