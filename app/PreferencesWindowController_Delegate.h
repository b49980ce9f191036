#pragma once

#include <QString>
#include <QStringList>

class GPIGlobalController;
class PlaybackController;
class SwitcherControl;

// What the preferences window asks of the application: the first player, the
// logo folder and default logo, MIDI, the GPI boxes and the switcher. The
// application delegate answers it; a test may answer with its own services.
//
// Threads: main thread only.
class PreferencesWindowController_Delegate
{
public:
    virtual ~PreferencesWindowController_Delegate() = default;

    // The first player, the one the preferences configure; null without one.
    virtual PlaybackController *videoPlayer() const = 0;

    // The logo folder and its logo files; choosing a folder rescans it (the
    // list comes back through "LogoFilenamesDidChange"). The default logo is
    // a file name of the folder, or "none".
    virtual QString logoFolderPath() const = 0;
    virtual void setLogoFolderPath(const QString &path) = 0;
    virtual QStringList logoFilenames() const = 0;
    virtual QString defaultLogoFileName() const = 0;
    virtual void setDefaultLogoFileName(const QString &name) = 0;

    // MIDI on or off; the endpoints to listen to and to send to, by name.
    virtual void setMIDIEnabled(bool enabled) = 0;
    virtual void selectMIDISourceWithName(const QString &name) = 0;
    virtual void selectMIDIDestinationWithName(const QString &name) = 0;

    // The GPI boxes found; null when there is no controller.
    virtual GPIGlobalController *gpiGlobalController() const = 0;

    // The switcher controller the ATEM pane shows; null without one.
    virtual SwitcherControl *atemDeviceController() const = 0;

    // Before the GPU engine is turned on: NO when the hardware cannot run
    // it (the operator has then been warned).
    virtual bool checkForHardwareCompatibilityAndWarnTheUser() = 0;
    // After the player's settings or engine were applied.
    virtual void playerSettingsDidChange() = 0;
};
