#pragma once

// The application services an output player calls, for tests: records every
// call (GPI tally, output notices), answers the logo folder and default logo
// name the test sets, and formats numbers plainly. Installs itself as the
// shared services for its lifetime.

#include "KVRIOLib/playout/PlayerApplicationServices.h"
#include "tests/doubles/CallRecorder.h"

#include <mutex>

namespace vantelo::test {

class RecordingPlayerApplicationServices : public PlayerApplicationServices
{
public:
    RecordingPlayerApplicationServices() { PlayerApplicationServices::setShared(this); }
    ~RecordingPlayerApplicationServices() override
    {
        if (PlayerApplicationServices::shared() == this)
            PlayerApplicationServices::setShared(nullptr);
    }

    void setGPICommanderToStopped() override { recorder.record(QStringLiteral("setGPICommanderToStopped")); }
    void setGPICommanderToPaused() override { recorder.record(QStringLiteral("setGPICommanderToPaused")); }
    void setGPICommanderToPlaying() override { recorder.record(QStringLiteral("setGPICommanderToPlaying")); }

    // Not recorded: read on the engine's queue.
    QString logoFolderPath() const override
    {
        std::lock_guard lock(m_mutex);
        return m_logoFolderPath;
    }
    QString defaultLogoFileName() const override
    {
        std::lock_guard lock(m_mutex);
        return m_defaultLogoFileName;
    }
    void setLogoFolderPath(const QString &path)
    {
        std::lock_guard lock(m_mutex);
        m_logoFolderPath = path;
    }
    void setDefaultLogoFileName(const QString &name)
    {
        std::lock_guard lock(m_mutex);
        m_defaultLogoFileName = name;
    }

    void selectedOutputDeviceDidAppear() override { recorder.record(QStringLiteral("selectedOutputDeviceDidAppear")); }
    void selectedOutputDeviceWillDisappearWhilePlaying() override
    {
        recorder.record(QStringLiteral("selectedOutputDeviceWillDisappearWhilePlaying"));
    }
    void updateVideoPlayerDescription() override { recorder.record(QStringLiteral("updateVideoPlayerDescription")); }

    QString formattedNumber(double number) const override { return QString::number(number, 'f', 0); }

    // The names of the tally calls only, in order.
    QStringList tally() const
    {
        QStringList calls;
        for (const QString &name : recorder.callNames()) {
            if (name.startsWith(QLatin1String("setGPICommander")))
                calls.append(name);
        }
        return calls;
    }

    CallRecorder recorder;

private:
    mutable std::mutex m_mutex;
    QString m_logoFolderPath;
    QString m_defaultLogoFileName;
};

} // namespace vantelo::test
