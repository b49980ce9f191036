#pragma once

#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRVideoMixerDelegate.h"
#include "platform/Error.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class KVRCGCompositionRenderer;
class KVRGraphicContext;
class KVRVideoMixer;

// The GPU engine: composes every output frame on the GPU through the one
// KVRVideoMixer it owns (which owns the compositor and the main queue player).
// The engine itself is thin: it sequences the start and stop of mixer, frame
// link and device output, forwards the transport to the mixer and its main
// queue player, maps the queue player's statuses to engine statuses and tells
// its delegate of each change, and reports the mixer's performance ratios.
//
// Start order: mixer, then frame link, then output. Stop: frame link first,
// then output and mixer. Every failure goes through errorFromClass; start
// failures are also written to the technical log at level 0, shown.
//
// Lifetime: made by create() on the main thread (a QGuiApplication must
// exist) and held by std::shared_ptr (the output player owns it). The
// delegate and the selected output are not owned. Status callbacks queued on
// the main queue hold the engine weakly. Going away stops a running mixer,
// waits for its clips' sessions to be discarded (see
// KVRVideoMixer::waitForReleasedSessions), releases it and resets the
// process's shader manager.
//
// Threads: every operation on the main thread; videoMixerStatusDidChange
// arrives there too, and the delegate's playbackStatusDidChange follows on a
// later turn of the main queue with the status current then (two quick
// changes may both deliver the later value). sendPixelBuffer comes on the
// output's pull thread (through the base, to the frame link). The class
// operations run on any thread, except isHardwareCompatible (main thread: it
// makes an offscreen surface).
class KVRTorvexaEngineLib : public KVREngineBase,
                            public KVRVideoMixerDelegate,
                            public std::enable_shared_from_this<KVRTorvexaEngineLib>
{
public:
    static inline const QString kClassName = QStringLiteral("KVRTorvexaEngineLib");
    // The lowest shading-language version (x 100) the engine's shaders run on.
    static constexpr unsigned kMinimumGLSLVersion = 150;

    // An error with the class name as domain, code 0 and the description
    // under "Description"; one technical-log line at level 3, not shown
    // ("<class>: <description>"). A null error, and no line, when either
    // argument is empty. Any thread.
    static platform::Error errorFromClass(const QString &className, const QString &description);

    // Whether the GPU can run the engine: makes a context as the engine does
    // on an offscreen surface and reads its shading-language version; false
    // with the context's failure, or "OpenGL Shader Language Version
    // incompatible" below 1.50, in *outText (may be null). The context is
    // released before returning. Main thread.
    static bool isHardwareCompatible(QString *outText);
    // Tests only: the shading-language version (x 100) the hardware test
    // sees instead of the context's; none restores the context's.
    static void setGLSLVersionForTesting(std::optional<unsigned> version);

    // The engine of the program's bundle, status Closed, with a mixer on the
    // given compositor (none: the mixer makes its own at its first start).
    static std::shared_ptr<KVRTorvexaEngineLib> create(QString bundle = {},
                                                       std::shared_ptr<KVRCGCompositionRenderer> compositor = nullptr);
    ~KVRTorvexaEngineLib() override;

    // ---- KVREngineProtocol --------------------------------------------------

    // Nothing to reset: neither the engine nor its mixer holds settings.
    void resetToDefaults() override;
    // The mixer asks the same delegate for clips: a cleared delegate detaches
    // both, and once this returns no clip request to the old one is under way.
    void setDelegate(KVREngineDelegate *delegate) override;
    // Kept by the base for the next start and handed to the mixer.
    void setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output) override;
    // The mixer's: none after stopEngine, while the base keeps the output.
    std::shared_ptr<KVRDeviceOutput> selectedOutput() const override;
    // The mixer's default resize mode (3 at creation); only stored.
    void setResizeMode(int32_t resizeMode) override;
    int32_t resizeMode() const override;
    bool startEngine() override;
    bool stopEngine() override;
    // False while the mixer is not running.
    bool startPlayback() override;
    bool pausePlayback(bool pause) override;
    bool stopPlayback() override;
    bool forceNextItem() override;
    KVREnginePlaybackStatus enginePlaybackStatus() const override;
    bool setCurrentItemTime(double seconds) override;
    // {"status"} and, while the main queue player has a current clip,
    // "item": its extended item dictionary.
    QVariantMap playbackStatus() const override;
    double diskPerformanceRatio() override;
    double decompressionPerformanceRatio() override;
    double renderingPerformanceRatio() override;
    double transferPerformanceRatio() override;

    // Ignores a value equal to the current one; else stores it, writes the
    // change on the console and queues the delegate's playbackStatusDidChange.
    void setEnginePlaybackStatus(KVREnginePlaybackStatus status);

    KVRGraphicContext &graphicContext();
    const std::shared_ptr<KVRVideoMixer> &videoMixer() const { return m_videoMixer; }

    // ---- KVRVideoMixerDelegate ----------------------------------------------

    // Maps the queue player's status: 0, 2, 3, 4, 5 to 1, 2, 3, 4, 5; Waiting,
    // Stopping and any other value change nothing.
    void videoMixerStatusDidChange(KVRVideoMixer *mixer, int32_t status) override;
    void sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer, const void *audioBuffer,
                         uint64_t numberOfSamples,
                         const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer) override;

private:
    struct ConstructionKey
    {
    };

public:
    KVRTorvexaEngineLib(ConstructionKey, QString bundle, std::shared_ptr<KVRCGCompositionRenderer> compositor);

private:
    // Technical log at level 0 shown, through errorFromClass; false.
    bool failToStart(const QString &text);
    bool failToStop(const QString &text);

    const std::shared_ptr<KVRVideoMixer> m_videoMixer;
    std::atomic<int32_t> m_enginePlaybackStatus{KVREnginePlaybackStatusClosed};
};
