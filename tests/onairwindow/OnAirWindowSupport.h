// What the playlist-window tests on a real player share: the window that
// never takes the focus, the virtual output stepped by the test, and the
// index clips of the fixtures.
#pragma once

#include "TestSupport.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "tests/onair/OnAirReadBack.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/onair/OnAirReadBack.h"
#include "ui/PlaylistWindowController.h"

#include <QMetaObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

namespace vantelo::test::onairwindow {

// The window a document opens, never taking the focus: the tests running
// beside this one on the same display keep their active windows.
inline std::shared_ptr<PlaylistWindowControllerInterface> unfocusedWindow()
{
    auto window = std::make_shared<PlaylistWindowController>();
    window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    return window;
}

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

// "Virtual Output 1" stepped by the test at 1080i 59.94: writing the file
// at the path, or discarding its frames without one.
inline std::shared_ptr<KVRDeviceOutput> steppedOutput(const QString &path = {})
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() != QLatin1String("Virtual Output 1"))
            continue;
        QVariantMap settings{
            {QStringLiteral("sink"), path.isEmpty() ? QStringLiteral("discard") : QStringLiteral("file")},
            {QStringLiteral("clock"), QStringLiteral("step")},
            {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
            {QStringLiteral("numberOfChannels"), 2},
            {QStringLiteral("bitsPerChannel"), 24},
            {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")},
        };
        if (!path.isEmpty())
            settings.insert(QStringLiteral("url"), path);
        output->setSettingsDictionary(settings);
        return output;
    }
    return nullptr;
}

// One frame stepped out of the output, as its record reads back.
struct SteppedFrame
{
    onair::PictureCodes codes; // PictureCodes() when it has no readable picture
    std::vector<int32_t> left; // the first channel's samples (24-bit), when it has sound
};

// Steps the output by one frame; false with the reason when the step failed.
inline bool stepFrame(const std::shared_ptr<KVRDeviceOutput> &output, SteppedFrame *stepped, QString *error)
{
    QVariantMap result;
    QMetaObject::invokeMethod(virtualOutputPlugin(), "stepOutput", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, result), Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    const QVariantList frames = result.value(QStringLiteral("frames")).toList();
    if (frames.size() != 1) {
        *error = result.value(QStringLiteral("error")).toString();
        return false;
    }
    const QVariantMap frame = frames.at(0).toMap();
    *stepped = SteppedFrame();
    // Packed 24-bit little-endian samples, channels interleaved.
    const QByteArray audio = frame.value(QStringLiteral("audio")).toByteArray();
    const qsizetype samples = frame.value(QStringLiteral("numberOfSamples")).toLongLong();
    if (samples > 0 && audio.size() % samples == 0 && audio.size() / samples >= 3) {
        const qsizetype stride = audio.size() / samples;
        const auto *bytes = reinterpret_cast<const uint8_t *>(audio.constData());
        for (qsizetype s = 0; s < samples; ++s) {
            const uint8_t *sample = bytes + s * stride;
            const uint32_t value = uint32_t(sample[0]) | uint32_t(sample[1]) << 8 | uint32_t(sample[2]) << 16;
            stepped->left.push_back(int32_t(value << 8) >> 8);
        }
    }
    if (!frame.value(QStringLiteral("hasPicture")).toBool())
        return true;
    // 2vuy: U Y V Y; the luma is every second byte.
    const QByteArray picture = frame.value(QStringLiteral("picture")).toByteArray();
    const int width = frame.value(QStringLiteral("width")).toInt();
    const int height = frame.value(QStringLiteral("height")).toInt();
    const int bytesPerRow = frame.value(QStringLiteral("bytesPerRow")).toInt();
    if (picture.size() < qsizetype(bytesPerRow) * height)
        return true;
    // One buffer per thread, kept between steps: a fresh one a frame is
    // zeroed and faulted in page by page, which made a long soak's stepping
    // thread spend most of its time there.
    thread_local std::vector<uint8_t> luma;
    luma.resize(std::size_t(width) * std::size_t(height));
    for (int row = 0; row < height; ++row) {
        const auto *source = reinterpret_cast<const uint8_t *>(picture.constData()) + qsizetype(row) * bytesPerRow;
        for (int x = 0; x < width; ++x)
            luma[std::size_t(row) * std::size_t(width) + std::size_t(x)] = source[2 * x + 1];
    }
    stepped->codes = onair::codesOfLuma(luma.data(), width, width, height);
    // The red colour difference where the file reader takes it (pixel 960
    // of row 100): the Cr byte of that pixel pair.
    if (width == 1920 && height == 1080)
        stepped->codes.redDifference =
            int(uint8_t(picture.at(qsizetype(100) * bytesPerRow + (960 / 2) * 4 + 2))) - 128;
    return true;
}

// An index clip of the fixtures, of its length in frames at 29.97.
inline std::shared_ptr<PlaylistItem> indexClip(const char *file, int frames)
{
    const auto item = PlaylistItem::itemWithMediaFilePath(fixturePath(QLatin1String(file)));
    item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
    const double seconds = double(frames) * 1001 / 30000;
    item->setMediaFileDurationInSeconds(seconds);
    item->setDurationInSeconds(seconds);
    item->setValidationStatus(2);
    return item;
}

// One stepped frame's picture codes (black or another picture when it has
// none readable); false with the reason when the step failed.
inline bool stepOnce(const std::shared_ptr<KVRDeviceOutput> &output, onair::PictureCodes *codes, QString *error)
{
    SteppedFrame stepped;
    if (!stepFrame(output, &stepped, error))
        return false;
    *codes = stepped.codes;
    return true;
}

// What every test on a real player sets up around it: the player's services
// (logo folder in the fixtures, images never taken as logos) and alerts
// answered at once; undone when it goes.
class RealPlayerSurroundings
{
public:
    RealPlayerSurroundings()
    {
        playerServices.setLogoFolderPath(fixturePath(QString()));
        platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
        m_previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
    }
    ~RealPlayerSurroundings()
    {
        platform::Alert::setPresenter(m_previousPresenter);
        platform::Defaults::standard().removeObject(DevicePlaybackController::kUseImagesAsLogosKey);
    }
    RealPlayerSurroundings(const RealPlayerSurroundings &) = delete;
    RealPlayerSurroundings &operator=(const RealPlayerSurroundings &) = delete;

    RecordingPlayerApplicationServices playerServices;

private:
    platform::Alert::Presenter m_previousPresenter;
};

} // namespace vantelo::test::onairwindow
