#pragma once

// A graphics project for item tests: answers what the test sets, records
// the questions it is asked ("currentTime", "playbackStatus", "displayMode",
// "displayModeForMovies", "rendererAudioFormat", "assetURLForItem",
// "objectSpecifierForGraphic" with the item's uniqueID, and the
// compositor's "isPreviewDirty", "setIsPreviewDirty", "displaySize",
// "setPreviewData" with the data's size, "updateCurrentTimeForTime",
// "closedCaptionItem", "CGRenderer", and "condition" with the condition's
// description, its state and whether it came on the main thread), keeps the last preview data, and announces
// setDisplayMode to the display-mode observers. Make it with
// std::make_shared: items refer to it weakly.

#include "tests/doubles/CallRecorder.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRCondition.h"
#include "platform/Observable.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>

namespace vantelo::test {

class RecordingCGProjectDocument : public KVRCGProjectInterface, public platform::Observable
{
public:
    double currentTime() const override
    {
        recorder.record(QStringLiteral("currentTime"));
        return currentTimeAnswer.load();
    }
    int32_t playbackStatus() const override
    {
        recorder.record(QStringLiteral("playbackStatus"));
        return playbackStatusAnswer.load();
    }
    KVRDisplayMode::Ptr displayMode() const override
    {
        recorder.record(QStringLiteral("displayMode"));
        std::lock_guard lock(m_mutex);
        return m_displayMode;
    }
    void addDisplayModeObserver(platform::Observer &observer, const void *context = nullptr) override
    {
        addObserver(observer, kDisplayModeKey, platform::ObservingOption::New, context);
    }
    void removeDisplayModeObserver(platform::Observer &observer, const void *context = nullptr) override
    {
        removeObserver(observer, kDisplayModeKey, context);
    }
    KVRDisplayMode::Ptr displayModeForMovies() const override
    {
        recorder.record(QStringLiteral("displayModeForMovies"));
        std::lock_guard lock(m_mutex);
        return displayModeForMoviesAnswer ? displayModeForMoviesAnswer : m_displayMode;
    }
    platform::AudioStreamBasicDescription rendererAudioFormat() const override
    {
        recorder.record(QStringLiteral("rendererAudioFormat"));
        std::lock_guard lock(m_mutex);
        return rendererAudioFormatAnswer;
    }
    QUrl assetURLForItem(const KVRCGAssetItem &item) const override
    {
        recorder.record(QStringLiteral("assetURLForItem"),
                        {QVariant::fromValue(reinterpret_cast<quintptr>(&item))});
        std::lock_guard lock(m_mutex);
        return assetURLAnswer;
    }
    std::optional<KVRUniqueIDSpecifier> objectSpecifierForGraphic(const KVRCGItem &item) const override
    {
        recorder.record(QStringLiteral("objectSpecifierForGraphic"), {item.uniqueID()});
        std::lock_guard lock(m_mutex);
        return objectSpecifierAnswer;
    }

    bool isPreviewDirty() const override
    {
        recorder.record(QStringLiteral("isPreviewDirty"));
        return previewDirty.load();
    }
    void setIsPreviewDirty(bool dirty) override
    {
        recorder.record(QStringLiteral("setIsPreviewDirty"), {dirty});
        previewDirty.store(dirty);
    }
    QSizeF displaySize() const override
    {
        recorder.record(QStringLiteral("displaySize"));
        std::lock_guard lock(m_mutex);
        return displaySizeAnswer;
    }
    void setPreviewData(const QByteArray &jpegData) override
    {
        recorder.record(QStringLiteral("setPreviewData"), {jpegData.size()});
        std::lock_guard lock(m_mutex);
        m_previewData = jpegData;
    }
    void updateCurrentTimeForTime(double seconds, bool scrubInMovies) override
    {
        recorder.record(QStringLiteral("updateCurrentTimeForTime"), {seconds, scrubInMovies});
    }
    std::shared_ptr<KVRCGMovieItem> closedCaptionItem() const override
    {
        recorder.record(QStringLiteral("closedCaptionItem"));
        std::lock_guard lock(m_mutex);
        return closedCaptionItemAnswer;
    }
    void condition(const std::shared_ptr<KVRCondition> &condition, bool changedTo) override
    {
        const bool onMainThread =
            QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
        recorder.record(QStringLiteral("condition"),
                        {condition ? condition->description() : QString(), changedTo, onMainThread});
    }
    std::shared_ptr<KVRCGRendererInterface> CGRenderer() const override
    {
        recorder.record(QStringLiteral("CGRenderer"));
        return {};
    }
    QByteArray lastPreviewData() const
    {
        std::lock_guard lock(m_mutex);
        return m_previewData;
    }

    // Replaces the display mode and tells the observers.
    void setDisplayMode(KVRDisplayMode::Ptr mode)
    {
        willChange(kDisplayModeKey);
        {
            std::lock_guard lock(m_mutex);
            m_displayMode = std::move(mode);
        }
        didChange(kDisplayModeKey);
    }
    QVariant valueForKey(const QString &key) const override
    {
        if (key == kDisplayModeKey) {
            std::lock_guard lock(m_mutex);
            return m_displayMode ? QVariant(m_displayMode->name()) : QVariant();
        }
        return Observable::valueForKey(key);
    }

    mutable CallRecorder recorder;
    std::atomic<double> currentTimeAnswer{0.0};
    std::atomic<int32_t> playbackStatusAnswer{0};
    // Set before the project is used from other threads.
    KVRDisplayMode::Ptr displayModeForMoviesAnswer;
    platform::AudioStreamBasicDescription rendererAudioFormatAnswer;
    QUrl assetURLAnswer;
    std::optional<KVRUniqueIDSpecifier> objectSpecifierAnswer;
    QSizeF displaySizeAnswer;
    std::shared_ptr<KVRCGMovieItem> closedCaptionItemAnswer;
    std::atomic<bool> previewDirty{false};

private:
    mutable std::mutex m_mutex;
    KVRDisplayMode::Ptr m_displayMode;
    QByteArray m_previewData;
};

} // namespace vantelo::test
