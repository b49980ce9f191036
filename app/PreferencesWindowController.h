#pragma once

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class ATEMDevicePreferencesViewController;
class KVRLiveInputViewController;
class PreferencesWindowController_Delegate;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;
class QWidget;

// The one preferences window of VanteloVideo: a toolbar of eight entries, each
// showing one pane in the window's container, and the panes that edit the
// settings. Most controls write their setting the moment they change; only
// the Playback pane's output, output settings and engine choice wait for
// Apply, which is why leaving that pane or closing the window asks the
// Playback test first.
//
// The class is split by topic over several files:
//   PreferencesWindowController.cpp       window, toolbar, pane switching, closing
//   PreferencesWindowControllerPanes.cpp  the Defaults, Graphics, Logs, GPI and MIDI panes
//   PreferencesWindowControllerPlayback.cpp the Playback pane: output, engine, Apply
//
// The Playback pane configures the first player only. Its pending choice is
// the pop-up's output, the output's settings view and the engine check box;
// the player holds what is applied; "newV3Players" holds what is saved, a
// one-element array of the player's settings written only when applied.
//
// Lifetime: made by the application delegate at start-up and kept for the
// run. The window is built on its first use (window(), showWindow()) and
// then keeps its panes and controls; the ATEM pane is made the first time
// its entry is chosen. The delegate must outlive the controller.
//
// Threads: main thread only. Notifications observed from creation on (nothing
// visible changes before the window is loaded): "LogoFilenamesDidChange"
// refills the logo pop-up; "PlayerStatusDidChange" updates the Stop button;
// "deviceOutputAppeared" (posted on the main queue) and
// "deviceOutputDisappeared" (posted on the thread of the plug-in that reports
// the departure, so only its outputs are handed to the main queue) follow the
// outputs in the output pop-up.
class PreferencesWindowController : public QObject
{
    Q_OBJECT

public:
    // Toolbar tags of the panes.
    enum PaneTag {
        PlaybackPaneTag = 0,
        DefaultsPaneTag = 1,
        GPIPaneTag = 3,
        LogsPaneTag = 5,
        GraphicsPaneTag = 6,
        MIDIPaneTag = 7,
        LiveSourcesPaneTag = 9,
        ATEMPaneTag = 10,
    };

    // One toolbar entry: the identifier is also its label and tool tip.
    struct ToolbarEntry
    {
        QString identifier;
        int tag;
        QString imageName; // in the application's images
    };
    // The eight entries, in toolbar order.
    static const QList<ToolbarEntry> &toolbarEntries();

    // The graphics controls' vertical place when the GPU engine is on: they
    // move down over the room of the warning, which is then hidden.
    static constexpr int kGraphicsControlsOffset = 57;
    // Width of the panes built here.
    static constexpr int kPaneWidth = 640;
    // Room under the pane in the window's minimum height.
    static constexpr int kMinimumHeightMargin = 16;

    static inline const QString kNoneTitle = QStringLiteral("<None>");
    static inline const QString kNoLogoTitle = QStringLiteral("none");

    explicit PreferencesWindowController(PreferencesWindowController_Delegate &delegate,
                                         QObject *parent = nullptr);
    ~PreferencesWindowController() override;

    PreferencesWindowController(const PreferencesWindowController &) = delete;
    PreferencesWindowController &operator=(const PreferencesWindowController &) = delete;

    // --- Window ----------------------------------------------------------

    // The window, built and loaded (windowDidLoad) on the first call.
    QWidget *window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    // Shows the window and brings it to the front.
    void showWindow();
    // Shows the live-source pane as choosing its toolbar entry does (the
    // Playback test first), so the toolbar never disagrees with the pane.
    void showLiveInputPreferences();

    // The pane shown; null before the window loads.
    QWidget *currentPanelView() const { return m_currentPanelView; }

    // Chooses the pane of a toolbar entry (the entry's tag is its data).
    void changePanes(QAction *sender);
    // Puts the view in the container, the window growing or shrinking by the
    // size difference with its top edge kept.
    void setPreferencePaneView(QWidget *view);
    // Minimum size: the pane's width, its height plus 16.
    void adjustPreferencesWindowDimensions();

    // Closing: the Playback test decides; then the two log folders are stored.
    bool windowShouldClose();
    void windowWillClose();

    // The Playback test, asked before the Playback pane is left or the
    // window closes: YES when nothing waits to be applied; otherwise the
    // operator applies, keeps the pane or drops the changes. Virtual so a
    // test can answer it.
    virtual bool shouldChangeOrClosePlaybackPane();

    // Stores the first player's settings as the one-element "newV3Players".
    void saveVideoPlayerToUserDefaults();

    // --- Playback pane (PreferencesWindowControllerPlayback.cpp) ------------

    static inline const QString kMissingSuffix = QStringLiteral(" <Missing>");

    // The output pop-up: one entry per output of the registry (disabled when
    // busy), and at most one disabled "<stored name> <Missing>" entry.
    void fillOutputDevicesPopUpButton();
    // Outputs of a device that came or went.
    void deviceOutputAppeared(const KVRDeviceOutputList &outputs);
    void deviceOutputDisappeared(const KVRDeviceOutputList &outputs);
    // The settings view and the Stop button follow the pop-up's output.
    void devicesPopUpButtonChanged();
    // Shows the view in the settings container; the window grows by the
    // height difference with its top edge kept while the pane is shown.
    // None: the container is emptied and keeps its size.
    void setPlayerConfigurationView(QWidget *view);
    // The pop-up and the settings view back on the player's output.
    void updatePlayerSettingsUI();
    // Stop is enabled exactly while the player outputs to the pop-up's output.
    void playerStatusDidChange();
    void stopDeviceButtonPushed();
    // Starts the player's output again after a stop (its settings as they
    // were); a refusal is said in an alert.
    void startDeviceButtonPushed();
    void applyOutputSettingsButtonPushed();
    // YES, or NO when the operator refuses to interrupt playback.
    bool shouldApplyPlaybackSettings();
    // Applies the engine choice, then the output and its settings, and saves.
    void applyOutputDeviceSettings();
    // Whether the pop-up, the output's settings or the engine box differ from
    // the player.
    bool hasPendingPlaybackChange() const;
    // The output of the pop-up's entry; none for the missing entry.
    std::shared_ptr<KVRDeviceOutput> selectedPopUpOutput() const;
    // The stored output: the first "newV3Players" entry's unique ID and name.
    static QString selectedOutputDeviceUniqueIDFromPrefs();
    static QString selectedOutputDeviceNameFromPrefs();

    // --- Panes (PreferencesWindowControllerPanes.cpp) -----------------------

    // Logo controls enabled exactly when the first player uses the GPU
    // engine; then filled from the logo folder and the settings.
    void enableDisableLogoOverlayItems();
    void updateLogoPopupButton();
    // Gives the flag to every input widget under the view (tab pages
    // included), except image labels; the children of an input widget are
    // left alone.
    static void enableDisableControlsFromView(QWidget *view, bool enabled);
    // The Graphics pane follows the player's engine (run when it is shown).
    void updateGraphicsPane();
    // The box pop-up and the port pop-ups from the boxes and the settings.
    void fillGPICommanderPopUpButtons();
    // The MIDI pop-ups from the endpoints; shows the stored ones when listed.
    void updateMIDIDevicePopUpButtons();

    // Actions.
    void selectDefaultLogoFolderPath();
    void folderPathFieldAction();
    void defaultLogoPopUpButtonSelectionChanged();
    void overlayLogoByDefaultCheckBoxChanged();
    void asRunLogsFieldChanged();
    void selectAsRunLogsFolder();
    void technicalLogsFieldChanged();
    void selectTechnicalLogsFolder();
    void selectDestinationFolderButtonPushed();
    void gpiCommanderPopUpButtonChanged();
    void gpiCommanderAllDocumentsCheckBoxChanged();
    // A port pop-up of the GPI table changed (sender: the pop-up).
    void gpiCommanderPortPopUpButtonChanged(QComboBox *sender);
    void enableMIDICheckBoxChanged();
    void midiAllDocumentsCheckBoxChanged();
    void midiInputDevicePopUpButtonChanged();
    void midiOutputDevicePopUpButtonChanged();
    void resizeModePopUpButtonChanged();
    void defaultPlaybackModePopUpButtonChanged();
    void updateStartTimesCheckBoxChanged();
    void useImagesAsLogosCheckBoxChanged();

    // One row of the GPI table: the action's label, its settings key, and
    // whether it is an input action (inputs 1-24) or an output (1-8).
    struct GPIPort
    {
        QString label;
        QString key;
        bool isInput;
    };
    static const QList<GPIPort> &gpiPorts();

    // --- Outlets ---------------------------------------------------------

    QToolBar *preferencesToolbar() const { return m_preferencesToolbar; }
    QWidget *emptyPanelView() const { return m_emptyPanelView; }
    // The toolbar entry of an identifier; null when none.
    QAction *toolbarItem(const QString &identifier) const;
    // The entry shown selected.
    QAction *selectedToolbarItem() const;

    QWidget *playbackPreferencesView() const { return m_playbackPreferencesView; }
    QWidget *generalPreferencesView() const { return m_generalPreferencesView; }
    QWidget *graphicsView() const { return m_graphicsView; }
    QWidget *graphicsControlsContentView() const { return m_graphicsControlsContentView; }
    QLabel *noTorvexaEngineWarningField() const { return m_noTorvexaEngineWarningField; }
    QWidget *logPreferencesView() const { return m_logPreferencesView; }
    QWidget *asRunLogsSubView() const { return m_asRunLogsSubView; }
    QWidget *gpiCommanderPreferencesView() const { return m_gpiCommanderPreferencesView; }
    QWidget *midiPreferencesView() const { return m_midiPreferencesView; }
    KVRLiveInputViewController *liveInputViewController() const { return m_liveInputViewController; }
    ATEMDevicePreferencesViewController *atemPreferencesViewController() const
    {
        return m_atemPreferencesViewController;
    }

    QComboBox *resizeModePopUpButton() const { return m_resizeModePopUpButton; }
    QComboBox *defaultPlaybackModePopUpButton() const { return m_defaultPlaybackModePopUpButton; }
    QCheckBox *updateStartTimesCheckBox() const { return m_updateStartTimesCheckBox; }
    QCheckBox *useImagesAsLogosCheckBox() const { return m_useImagesAsLogosCheckBox; }

    QComboBox *defaultLogoPopUpButton() const { return m_defaultLogoPopUpButton; }
    QCheckBox *overlayLogoByDefaultCheckBox() const { return m_overlayLogoByDefaultCheckBox; }
    QPushButton *selectLogoFolderButton() const { return m_selectLogoFolderButton; }
    QLineEdit *folderPathField() const { return m_folderPathField; }
    QPushButton *selectDestinationFolderButton() const { return m_selectDestinationFolderButton; }

    QLineEdit *asRunLogTextField() const { return m_asRunLogTextField; }
    QLineEdit *technicalLogTextField() const { return m_technicalLogTextField; }

    QComboBox *gpiCommanderPopUpButton() const { return m_gpiCommanderPopUpButton; }
    QCheckBox *gpiCommanderAllOpenDocumentsCheckBox() const { return m_gpiCommanderAllOpenDocumentsCheckBox; }
    // The port pop-up of a row of gpiPorts().
    QComboBox *gpiPortPopUpButton(int row) const { return m_gpiPortPopUpButtons.value(row); }

    QCheckBox *enableMIDICheckBox() const { return m_enableMIDICheckBox; }
    QComboBox *midiInputDevicePopUpButton() const { return m_midiInputDevicePopUpButton; }
    QComboBox *midiOutputDevicePopUpButton() const { return m_midiOutputDevicePopUpButton; }
    QCheckBox *midiAllOpenDocumentsCheckBox() const { return m_midiAllOpenDocumentsCheckBox; }

    QCheckBox *enableTorvexaPlayoutEngineCheckBox() const { return m_enableTorvexaPlayoutEngineCheckBox; }
    QComboBox *videoDevicesPopUpButton() const { return m_videoDevicesPopUpButton; }
    QPushButton *stopDeviceButton() const { return m_stopDeviceButton; }
    QPushButton *startDeviceButton() const { return m_startDeviceButton; }
    QPushButton *applyButton() const { return m_applyButton; }
    QWidget *playerPluginConfigurationView() const { return m_playerPluginConfigurationView; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void windowDidLoad();
    void buildPlaybackPane();
    void buildDefaultsPane();
    void buildGraphicsPane();
    void buildLogsPane();
    void buildGPIPane();
    void buildMIDIPane();
    // A pane view of the container, of a fixed size.
    QWidget *makePaneView(const QString &name);
    static void fixPaneSize(QWidget *pane);
    void selectToolbarItem(int tag);
    // Window load, step 11: the player's output in the pop-up, or the first
    // output for a player without one.
    void selectPlayerOutputAtWindowLoad();
    // An entry of the output pop-up.
    void addOutputEntry(const std::shared_ptr<KVRDeviceOutput> &output);
    void setOutputEntry(int index, const QString &title, const std::shared_ptr<KVRDeviceOutput> &output,
                        bool enabled);
    std::shared_ptr<KVRDeviceOutput> outputAt(int index) const;
    // The busy alert; true when the pop-up's output is busy.
    bool refuseBusyOutput();
    // Moves the window to the frame, animated while it is on screen; returns
    // when it is there.
    void setWindowFrame(const QRect &frame);
    // An open panel for one folder, starting at the path; `modal` blocks
    // until answered, otherwise it is modal to the window only. The chosen
    // folder goes to the completion.
    void chooseFolder(const QString &startPath, bool modal, std::function<void(const QString &path)> completion);

    PreferencesWindowController_Delegate &m_delegate;
    platform::NotificationCenter::Token m_logoFilenamesToken;
    platform::NotificationCenter::Token m_playerStatusToken;
    platform::NotificationCenter::Token m_outputAppearedToken;
    platform::NotificationCenter::Token m_outputDisappearedToken;

    // Owned by the controller; its widgets by the window.
    QWidget *m_window = nullptr;
    QWidget *m_currentPanelView = nullptr;

    QToolBar *m_preferencesToolbar = nullptr;
    QList<QAction *> m_toolbarItems;
    QWidget *m_emptyPanelView = nullptr;

    QWidget *m_playbackPreferencesView = nullptr;
    QWidget *m_generalPreferencesView = nullptr;
    QWidget *m_graphicsView = nullptr;
    QWidget *m_graphicsControlsContentView = nullptr;
    QLabel *m_noTorvexaEngineWarningField = nullptr;
    QWidget *m_logPreferencesView = nullptr;
    QWidget *m_asRunLogsSubView = nullptr;
    QWidget *m_gpiCommanderPreferencesView = nullptr;
    QWidget *m_midiPreferencesView = nullptr;
    KVRLiveInputViewController *m_liveInputViewController = nullptr;
    ATEMDevicePreferencesViewController *m_atemPreferencesViewController = nullptr;

    QComboBox *m_resizeModePopUpButton = nullptr;
    QComboBox *m_defaultPlaybackModePopUpButton = nullptr;
    QCheckBox *m_updateStartTimesCheckBox = nullptr;
    QCheckBox *m_useImagesAsLogosCheckBox = nullptr;

    QComboBox *m_defaultLogoPopUpButton = nullptr;
    QCheckBox *m_overlayLogoByDefaultCheckBox = nullptr;
    QPushButton *m_selectLogoFolderButton = nullptr;
    QLineEdit *m_folderPathField = nullptr;
    QPushButton *m_selectDestinationFolderButton = nullptr;

    QLineEdit *m_asRunLogTextField = nullptr;
    QPushButton *m_selectAsRunLogsFolderButton = nullptr;
    QLineEdit *m_technicalLogTextField = nullptr;
    QPushButton *m_selectTechnicalLogsFolderButton = nullptr;

    QComboBox *m_gpiCommanderPopUpButton = nullptr;
    QCheckBox *m_gpiCommanderAllOpenDocumentsCheckBox = nullptr;
    QList<QComboBox *> m_gpiPortPopUpButtons; // in gpiPorts() order

    QCheckBox *m_enableMIDICheckBox = nullptr;
    QComboBox *m_midiInputDevicePopUpButton = nullptr;
    QComboBox *m_midiOutputDevicePopUpButton = nullptr;
    QCheckBox *m_midiAllOpenDocumentsCheckBox = nullptr;

    QCheckBox *m_enableTorvexaPlayoutEngineCheckBox = nullptr;
    QComboBox *m_videoDevicesPopUpButton = nullptr;
    QPushButton *m_stopDeviceButton = nullptr;
    QPushButton *m_startDeviceButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QWidget *m_playerPluginConfigurationView = nullptr;
    // The output's own view shown in the container; the output owns it and
    // gets it back (unparented) when another is shown.
    QPointer<QWidget> m_shownConfigurationView;
};
