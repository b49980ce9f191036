#pragma once

#include "app/ASOutputDevice.h"
#include "appbase/KelvraApplication.h"

namespace platform {
class ScriptingApplication;
}

// VanteloVideo's application object: the legal notice of the About panel, the
// playout program's support files and the wizard's documents view.
//
// Lifetime: one per process, made by main(). Thread contract: main thread.
class VanteloVideoApplication : public KelvraApplication
{
    Q_OBJECT

public:
    VanteloVideoApplication(int &argc, char **argv);

    QString applicationAdditionalLicenseInfo() const override;
    bool showInvolvedDocumentsView() const override { return true; }
    QStringList supportFilePathsWithDate(const QDate &date) const override;

    // The day's technical logs in both name forms, the day's as-run log and
    // the schedule file when one is set, whether or not they exist.
    static QStringList playoutSupportFilePaths(const QString &technicalLogFolder, const QString &asRunLogFolder,
                                               const QString &scheduleFilePath, const QDate &date);

    // The application's identifier at the crash-report service.
    static QString crashReportIdentifier();

    // --- Output-device scripting (VanteloVideoApplicationScripting.cpp) ------
    // Class operations over the sources they are given, so that the program
    // and tests answer them alike; main thread.

    // Where the scripting wrappers of the output devices come from: the
    // outputs of the device registry in its order, and the first player.
    struct ASOutputDeviceSources
    {
        std::function<KVRDeviceOutputList()> availableDeviceOutputs;
        ASOutputDevice::FirstPlayer firstPlayer;
    };

    static inline const QString kOutputDevicesInterface = QStringLiteral("com.kelvramedia.VanteloVideo.OutputDevices");
    static inline const QString kOutputDevicesKey = QStringLiteral("outputDevices");
    static inline const QString kSelectedOutputDeviceKey = QStringLiteral("selectedOutputDevice");
    static inline const QString kDisplayModesForOutputWithNameKey = QStringLiteral("displayModesForOutputWithName");

    // One new wrapper per output, in the registry's order.
    static ASOutputDeviceList ASOutputDevices(const ASOutputDeviceSources &sources);
    // A new wrapper of the first player's output; one with an empty name and
    // no formats when there is no player or it has no output.
    static std::shared_ptr<ASOutputDevice> ASSelectedOutputDevice(const ASOutputDeviceSources &sources);
    // Always empty, whatever the name.
    static ASOutputDeviceDisplayModeList displayModesForOutputWithName(const QString &name);

    // The interface file of the output devices, as a Qt resource path.
    static QStringList outputDeviceScriptingFiles();
    // Installs the output devices on the application object of the
    // scripting tree: its interface, the "outputDevices" and
    // "selectedOutputDevice" elements and displayModesForOutputWithName.
    static void installOutputDeviceScripting(platform::ScriptingApplication &application,
                                             ASOutputDeviceSources sources);
};
