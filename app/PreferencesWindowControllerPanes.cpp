// The Defaults, Graphics, Logs, GPI and MIDI panes of PreferencesWindowController
// (see PreferencesWindowController.h): their controls, what fills them and
// what their actions store.
#include "app/PreferencesWindowController.h"

#include "app/GPIDeviceController.h"
#include "app/GPIGlobalController.h"
#include "app/KVRMIDIController.h"
#include "app/PreferencesWindowController_Delegate.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Names under which these panes store their settings. A renamed key leaves the value already
// stored under the old name unread, so the operator's choice would seem lost. The keys of the GPI
// actions are kept in gpiPorts() with their labels.
const QString kLogoEnabledByDefaultKey = QStringLiteral("logoEnabledByDefault");
const QString kAsRunLogFolderPathKey = QStringLiteral("asRunLogFolderPath");
const QString kTechnicalLogFolderPathKey = QStringLiteral("technicalLogFolderPath");
const QString kJPEGDestinationFolderKey = QStringLiteral("JPEGDestinationFolder");
const QString kGPISerialNumberKey = QStringLiteral("GPICommanderSerialNumber");
const QString kGPITriggerAllDocumentsKey = QStringLiteral("GPICommanderTriggerAllDocuments");
const QString kEnableMIDIKey = QStringLiteral("enableMIDI");
const QString kMIDIAllDocumentsKey = QStringLiteral("sendMIDIEventsToAllOpenDocuments");
const QString kMIDISourceNameKey = QStringLiteral("MIDISourceName");
const QString kMIDIDestinationNameKey = QStringLiteral("MIDIDestinationName");
const QString kDefaultResizeModeKey = QStringLiteral("defaultResizeMode");
const QString kPlaybackModeKey = QStringLiteral("playbackMode");
const QString kUpdateAbsoluteStartTimesKey = QStringLiteral("updateAbsoluteStartTimes");
const QString kUseImagesAsLogosKey = QStringLiteral("useImagesAsLogos");

// Highest port number offered for an input and for an output. With the "<None>" entry in front, an
// input pop-up has 25 entries (indexes 0 to 24) and an output pop-up has 9 (indexes 0 to 8).
constexpr int kGPIInputCount = 24;
constexpr int kGPIOutputCount = 8;

// The shared store behind these panes. Being a free function, it can be used by completions and
// lambdas that capture nothing.
platform::Defaults &defaults()
{
    return platform::Defaults::standard();
}

// Asks the player at each call and keeps no copy, so the answer is the engine applied now, not the
// state of the Playback pane's check box. No player counts as no GPU engine.
bool usesGPUEngine(PreferencesWindowController_Delegate &delegate)
{
    const PlaybackController *player = delegate.videoPlayer();
    return player && player->isTORVEXAResizeEnabled();
}

// A label showing a picture keeps its state: it shows, it does not take input.
bool isImageLabel(const QWidget *widget)
{
    // A label counts as an image when it holds a non-null picture or a movie; a label with text
    // alone goes on to isInputWidget() and is greyed.
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && (!label->pixmap().isNull() || label->movie());
}

// The widgets the operator acts on or reads as part of a control group; the
// warning and text labels among them grey out with the rest.
bool isInputWidget(const QWidget *widget)
{
    // Containers such as group boxes are left out on purpose of the walk in
    // enableDisableControlsFromView(): a widget that fails this test is searched for inputs
    // instead of being switched itself. A new kind of control that matches none of these classes
    // would keep its state.
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QAbstractItemView *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QLabel *>(widget);
}

// Word wrap lets a long text break inside the width its caller gives it, as the engine warning
// needs within the 640 points of the pane.
QLabel *newLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// --- Panes ------------------------------------------------------------------------

void PreferencesWindowController::buildDefaultsPane()
{
    // The pane builders make and connect the controls but read no setting, so until the stored
    // values are put in, a control shows its initial state and not the operator's choice.
    m_generalPreferencesView = makePaneView(QStringLiteral("generalPreferencesView"));
    auto *layout = new QFormLayout(m_generalPreferencesView);

    // The tag carried as item data is what gets stored, not the title or the position. Titles can
    // be reworded and entries reordered without changing the meaning of saved settings, as long as
    // each tag stays with its mode.
    m_resizeModePopUpButton = new QComboBox(m_generalPreferencesView);
    m_resizeModePopUpButton->setObjectName(QStringLiteral("resizeModePopUpButton"));
    // Tags are the clip resize modes.
    m_resizeModePopUpButton->addItem(QStringLiteral("Fill"), 0);
    m_resizeModePopUpButton->addItem(QStringLiteral("Letterbox"), 1);
    m_resizeModePopUpButton->addItem(QStringLiteral("Pan and Scan"), 2);
    // activated is sent for a choice by the operator and not for setCurrentIndex(). Code that
    // shows a stored value in a pop-up therefore doesn't write it back.
    connect(m_resizeModePopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::resizeModePopUpButtonChanged);
    layout->addRow(QStringLiteral("Default resize mode:"), m_resizeModePopUpButton);

    m_defaultPlaybackModePopUpButton = new QComboBox(m_generalPreferencesView);
    m_defaultPlaybackModePopUpButton->setObjectName(QStringLiteral("defaultPlaybackModePopUpButton"));
    // Tags are the clip playback modes.
    m_defaultPlaybackModePopUpButton->addItem(QStringLiteral("Normal"), 0);
    m_defaultPlaybackModePopUpButton->addItem(QStringLiteral("Stop"), 1);
    m_defaultPlaybackModePopUpButton->addItem(QStringLiteral("Hold Last Frame"), 2);
    m_defaultPlaybackModePopUpButton->addItem(QStringLiteral("Chain"), 3);
    m_defaultPlaybackModePopUpButton->addItem(QStringLiteral("Loop"), 4);
    connect(m_defaultPlaybackModePopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::defaultPlaybackModePopUpButtonChanged);
    layout->addRow(QStringLiteral("Default playback mode:"), m_defaultPlaybackModePopUpButton);

    m_updateStartTimesCheckBox =
        new QCheckBox(QStringLiteral("Update absolute start times while playing"), m_generalPreferencesView);
    m_updateStartTimesCheckBox->setObjectName(QStringLiteral("updateStartTimesCheckBox"));
    // clicked, unlike toggled, is not sent by setChecked(), so showing the stored state can't
    // overwrite the setting. This matters most for the logo check box, which is shown off while
    // the engine is off.
    connect(m_updateStartTimesCheckBox, &QCheckBox::clicked, this,
            &PreferencesWindowController::updateStartTimesCheckBoxChanged);
    layout->addRow(m_updateStartTimesCheckBox);

    m_useImagesAsLogosCheckBox = new QCheckBox(QStringLiteral("Use still images as logos"), m_generalPreferencesView);
    m_useImagesAsLogosCheckBox->setObjectName(QStringLiteral("useImagesAsLogosCheckBox"));
    connect(m_useImagesAsLogosCheckBox, &QCheckBox::clicked, this,
            &PreferencesWindowController::useImagesAsLogosCheckBoxChanged);
    layout->addRow(m_useImagesAsLogosCheckBox);
    fixPaneSize(m_generalPreferencesView);
}

// Stacks three parts from the top: the logo controls, a band of 57 for the warning, and the frame
// grab row. updateGraphicsPane() later moves the first and hides the second; the third keeps its
// place.
void PreferencesWindowController::buildGraphicsPane()
{
    // The controls and the warning are placed by hand: the controls move
    // over the warning's room when the GPU engine is on.
    m_graphicsView = makePaneView(QStringLiteral("graphicsView"));

    // Holds the controls that depend on the GPU engine, and nothing else. updateGraphicsPane()
    // enables, disables and moves this view as a whole, so a control that must work without the
    // engine belongs directly in the graphics view.
    m_graphicsControlsContentView = new QWidget(m_graphicsView);
    m_graphicsControlsContentView->setObjectName(QStringLiteral("graphicsControlsContentView"));
    auto *content = new QVBoxLayout(m_graphicsControlsContentView);
    auto *logoBox = new QGroupBox(QStringLiteral("Station logo"), m_graphicsControlsContentView);
    auto *logo = new QFormLayout(logoBox);
    m_defaultLogoPopUpButton = new QComboBox(logoBox);
    m_defaultLogoPopUpButton->setObjectName(QStringLiteral("defaultLogoPopUpButton"));
    connect(m_defaultLogoPopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::defaultLogoPopUpButtonSelectionChanged);
    logo->addRow(QStringLiteral("Default logo:"), m_defaultLogoPopUpButton);
    m_overlayLogoByDefaultCheckBox = new QCheckBox(QStringLiteral("Overlay the logo on new clips"), logoBox);
    m_overlayLogoByDefaultCheckBox->setObjectName(QStringLiteral("overlayLogoByDefaultCheckBox"));
    connect(m_overlayLogoByDefaultCheckBox, &QCheckBox::clicked, this,
            &PreferencesWindowController::overlayLogoByDefaultCheckBoxChanged);
    logo->addRow(m_overlayLogoByDefaultCheckBox);
    auto *folderRow = new QHBoxLayout;
    m_folderPathField = new QLineEdit(logoBox);
    m_folderPathField->setObjectName(QStringLiteral("folderPathField"));
    // Sent at Return or when the field loses the focus, not at each keystroke, so a half-typed
    // path is not handed to the delegate. setText() doesn't send it.
    connect(m_folderPathField, &QLineEdit::editingFinished, this, &PreferencesWindowController::folderPathFieldAction);
    m_selectLogoFolderButton = new QPushButton(QStringLiteral("Choose..."), logoBox);
    m_selectLogoFolderButton->setObjectName(QStringLiteral("selectLogoFolderButton"));
    connect(m_selectLogoFolderButton, &QPushButton::clicked, this,
            &PreferencesWindowController::selectDefaultLogoFolderPath);
    folderRow->addWidget(m_folderPathField, 1);
    folderRow->addWidget(m_selectLogoFolderButton);
    logo->addRow(QStringLiteral("Logo folder:"), folderRow);
    content->addWidget(logoBox);
    // Measured after the last row is in: the warning, the frame grab row and the pane's height are
    // all derived from this value, and nothing in this hand-placed pane corrects them later.
    const int contentHeight = m_graphicsControlsContentView->sizeHint().height();
    m_graphicsControlsContentView->setGeometry(0, 0, kPaneWidth, contentHeight);

    // A child of the graphics view and not of the controls' view, so it is not greyed together
    // with the controls it explains.
    m_noTorvexaEngineWarningField = newLabel(
        QStringLiteral("These settings need the TORVEXA playout engine. Turn it on in the Playback preferences."),
        m_graphicsView);
    m_noTorvexaEngineWarningField->setObjectName(QStringLiteral("noTorvexaEngineWarningField"));
    m_noTorvexaEngineWarningField->setAlignment(Qt::AlignCenter);
    // The band is exactly as high as the controls' later move. With controls 150 high, the warning
    // covers 150 to 206; with the engine on, the controls move to 57 and end at 206 too, just
    // above the frame grab row at 207.
    m_noTorvexaEngineWarningField->setGeometry(0, contentHeight, kPaneWidth,
                                               kGraphicsControlsOffset);

    // Frame grabs don't depend on the engine, so this row stays outside the controls' view and
    // remains usable while the logo controls are greyed.
    auto *frameGrabs = new QWidget(m_graphicsView);
    auto *frameGrabRow = new QHBoxLayout(frameGrabs);
    frameGrabRow->addWidget(new QLabel(QStringLiteral("Frame grabs are saved in a folder of your choice."), frameGrabs),
                            1);
    m_selectDestinationFolderButton = new QPushButton(QStringLiteral("Frame Grab Folder..."), frameGrabs);
    m_selectDestinationFolderButton->setObjectName(QStringLiteral("selectDestinationFolderButton"));
    connect(m_selectDestinationFolderButton, &QPushButton::clicked, this,
            &PreferencesWindowController::selectDestinationFolderButtonPushed);
    frameGrabRow->addWidget(m_selectDestinationFolderButton);
    const int frameGrabsHeight = frameGrabs->sizeHint().height();
    frameGrabs->setGeometry(0, contentHeight + kGraphicsControlsOffset, kPaneWidth, frameGrabsHeight);

    // The room of the warning is counted whether it is shown or not, so the pane keeps one size
    // when the engine changes and the window needs no resize.
    m_graphicsView->setFixedSize(kPaneWidth, contentHeight + kGraphicsControlsOffset + frameGrabsHeight);
}

void PreferencesWindowController::buildLogsPane()
{
    m_logPreferencesView = makePaneView(QStringLiteral("logPreferencesView"));
    auto *layout = new QVBoxLayout(m_logPreferencesView);

    m_asRunLogsSubView = new QGroupBox(QStringLiteral("As-run logs"), m_logPreferencesView);
    m_asRunLogsSubView->setObjectName(QStringLiteral("asRunLogsSubView"));
    auto *asRun = new QHBoxLayout(m_asRunLogsSubView);
    m_asRunLogTextField = new QLineEdit(m_asRunLogsSubView);
    m_asRunLogTextField->setObjectName(QStringLiteral("asRunLogTextField"));
    connect(m_asRunLogTextField, &QLineEdit::editingFinished, this,
            &PreferencesWindowController::asRunLogsFieldChanged);
    m_selectAsRunLogsFolderButton = new QPushButton(QStringLiteral("Choose..."), m_asRunLogsSubView);
    m_selectAsRunLogsFolderButton->setObjectName(QStringLiteral("selectAsRunLogsFolderButton"));
    connect(m_selectAsRunLogsFolderButton, &QPushButton::clicked, this,
            &PreferencesWindowController::selectAsRunLogsFolder);
    asRun->addWidget(m_asRunLogTextField, 1);
    asRun->addWidget(m_selectAsRunLogsFolderButton);
    m_asRunLogsSubView->hide(); // shown at window load
    layout->addWidget(m_asRunLogsSubView);

    auto *technicalBox = new QGroupBox(QStringLiteral("Technical logs"), m_logPreferencesView);
    auto *technical = new QHBoxLayout(technicalBox);
    m_technicalLogTextField = new QLineEdit(technicalBox);
    m_technicalLogTextField->setObjectName(QStringLiteral("technicalLogTextField"));
    connect(m_technicalLogTextField, &QLineEdit::editingFinished, this,
            &PreferencesWindowController::technicalLogsFieldChanged);
    m_selectTechnicalLogsFolderButton = new QPushButton(QStringLiteral("Choose..."), technicalBox);
    m_selectTechnicalLogsFolderButton->setObjectName(QStringLiteral("selectTechnicalLogsFolderButton"));
    connect(m_selectTechnicalLogsFolderButton, &QPushButton::clicked, this,
            &PreferencesWindowController::selectTechnicalLogsFolder);
    technical->addWidget(m_technicalLogTextField, 1);
    technical->addWidget(m_selectTechnicalLogsFolderButton);
    layout->addWidget(technicalBox);
    layout->addStretch(1);
    // Sized with the as-run box counted, hidden as it is until the load.
    m_asRunLogsSubView->show();
    // A layout leaves explicitly hidden widgets out of its size, so this call must stay between
    // the show and the hide. Measured with the box hidden, the pane would be too short once the
    // box appears.
    fixPaneSize(m_logPreferencesView);
    m_asRunLogsSubView->hide();
}

// The one table behind the GPI rows. The position of an entry is also the position of its pop-up
// in m_gpiPortPopUpButtons, so building, filling and the duplicate check must all walk this list.
// Settings are found by key, so a row can be moved without losing its stored port. The list is
// made once, at the first call, and the reference stays valid.
const QList<PreferencesWindowController::GPIPort> &PreferencesWindowController::gpiPorts()
{
    static const QList<GPIPort> ports{
        {QStringLiteral("Cue selected clip"), QStringLiteral("GPICommanderCueSelectedClipInputIndex"), true},
        {QStringLiteral("Play selected clip"), QStringLiteral("GPICommanderPlaySelectedClipInputIndex"), true},
        {QStringLiteral("Re-cue current clip"), QStringLiteral("GPICommanderReCueCurrentClipInputIndex"), true},
        {QStringLiteral("Re-play current clip"), QStringLiteral("GPICommanderRePlayCurrentClipInputIndex"), true},
        {QStringLiteral("Cue next clip"), QStringLiteral("GPICommanderCueNextClipInputIndex"), true},
        {QStringLiteral("Play next clip"), QStringLiteral("GPICommanderPlayNextClipInputIndex"), true},
        {QStringLiteral("Space bar"), QStringLiteral("GPICommanderSpaceBarInputIndex"), true},
        {QStringLiteral("Stop"), QStringLiteral("GPICommanderStopInputIndex"), true},
        {QStringLiteral("Pause"), QStringLiteral("GPICommanderPauseInputIndex"), true},
        {QStringLiteral("Release pause"), QStringLiteral("GPICommanderReleasePauseInputIndex"), true},
        {QStringLiteral("Playing tally"), QStringLiteral("GPICommanderPlayingOutputIndex"), false},
        {QStringLiteral("Paused tally"), QStringLiteral("GPICommanderPausedOutputIndex"), false},
        {QStringLiteral("Select previous clip"), QStringLiteral("GPICommanderSelectPreviousClipInputIndex"), true},
        {QStringLiteral("Select next clip"), QStringLiteral("GPICommanderSelectNextClipInputIndex"), true},
    };
    return ports;
}

void PreferencesWindowController::buildGPIPane()
{
    m_gpiCommanderPreferencesView = makePaneView(QStringLiteral("gpiCommanderPreferencesView"));
    auto *layout = new QVBoxLayout(m_gpiCommanderPreferencesView);
    auto *box = new QFormLayout;
    m_gpiCommanderPopUpButton = new QComboBox(m_gpiCommanderPreferencesView);
    m_gpiCommanderPopUpButton->setObjectName(QStringLiteral("gpiCommanderPopUpButton"));
    connect(m_gpiCommanderPopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::gpiCommanderPopUpButtonChanged);
    box->addRow(QStringLiteral("GPI box:"), m_gpiCommanderPopUpButton);
    layout->addLayout(box);
    m_gpiCommanderAllOpenDocumentsCheckBox =
        new QCheckBox(QStringLiteral("Send GPI commands to all open documents"), m_gpiCommanderPreferencesView);
    m_gpiCommanderAllOpenDocumentsCheckBox->setObjectName(QStringLiteral("gpiCommanderAllOpenDocumentsCheckBox"));
    connect(m_gpiCommanderAllOpenDocumentsCheckBox, &QCheckBox::clicked, this,
            &PreferencesWindowController::gpiCommanderAllDocumentsCheckBoxChanged);
    layout->addWidget(m_gpiCommanderAllOpenDocumentsCheckBox);

    // Two columns of label and port.
    auto *ports = new QGridLayout;
    const QList<GPIPort> &rows = gpiPorts();
    // Rounded up, so with an odd number of rows the first column gets the extra one. The 14 rows
    // give (14 + 1) / 2 = 7 per column.
    const int perColumn = int((rows.size() + 1) / 2);
    for (int row = 0; row < rows.size(); ++row) {
        auto *popUp = new QComboBox(m_gpiCommanderPreferencesView);
        popUp->setObjectName(rows[row].key);
        // The pop-up is captured by value because the rows share one handler, which uses the
        // pointer to find the row.
        connect(popUp, &QComboBox::activated, this, [this, popUp] { gpiCommanderPortPopUpButtonChanged(popUp); });
        // Appended in table order; the handler turns this position back into the entry of
        // gpiPorts().
        m_gpiPortPopUpButtons.append(popUp);
        // Fills the first column downwards, then the second. Each takes two grid columns, one for
        // the label and one for the pop-up: row 9, "Release pause", lands in grid row 9 % 7 = 2
        // and grid column (9 / 7) * 2 = 2, with its pop-up in column 3.
        const int gridRow = row % perColumn;
        const int gridColumn = (row / perColumn) * 2;
        ports->addWidget(new QLabel(rows[row].label + QLatin1Char(':'), m_gpiCommanderPreferencesView), gridRow,
                         gridColumn, Qt::AlignRight);
        ports->addWidget(popUp, gridRow, gridColumn + 1);
    }
    layout->addLayout(ports);
    layout->addStretch(1);
    fixPaneSize(m_gpiCommanderPreferencesView);
}

void PreferencesWindowController::buildMIDIPane()
{
    m_midiPreferencesView = makePaneView(QStringLiteral("midiPreferencesView"));
    auto *layout = new QFormLayout(m_midiPreferencesView);
    m_enableMIDICheckBox = new QCheckBox(QStringLiteral("Enable MIDI"), m_midiPreferencesView);
    m_enableMIDICheckBox->setObjectName(QStringLiteral("enableMIDICheckBox"));
    // The handler also switches the two pop-ups and the documents check box below, which are made
    // after this connection. That is sound because clicked can't arrive before the operator sees
    // the pane.
    connect(m_enableMIDICheckBox, &QCheckBox::clicked, this, &PreferencesWindowController::enableMIDICheckBoxChanged);
    layout->addRow(m_enableMIDICheckBox);
    m_midiInputDevicePopUpButton = new QComboBox(m_midiPreferencesView);
    m_midiInputDevicePopUpButton->setObjectName(QStringLiteral("midiInputDevicePopUpButton"));
    connect(m_midiInputDevicePopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::midiInputDevicePopUpButtonChanged);
    layout->addRow(QStringLiteral("Source:"), m_midiInputDevicePopUpButton);
    m_midiOutputDevicePopUpButton = new QComboBox(m_midiPreferencesView);
    m_midiOutputDevicePopUpButton->setObjectName(QStringLiteral("midiOutputDevicePopUpButton"));
    connect(m_midiOutputDevicePopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::midiOutputDevicePopUpButtonChanged);
    layout->addRow(QStringLiteral("Destination:"), m_midiOutputDevicePopUpButton);
    m_midiAllOpenDocumentsCheckBox =
        new QCheckBox(QStringLiteral("Send MIDI events to all open documents"), m_midiPreferencesView);
    m_midiAllOpenDocumentsCheckBox->setObjectName(QStringLiteral("midiAllOpenDocumentsCheckBox"));
    connect(m_midiAllOpenDocumentsCheckBox, &QCheckBox::clicked, this,
            &PreferencesWindowController::midiAllDocumentsCheckBoxChanged);
    layout->addRow(m_midiAllOpenDocumentsCheckBox);
    fixPaneSize(m_midiPreferencesView);
}

// --- Defaults pane ----------------------------------------------------------------

void PreferencesWindowController::resizeModePopUpButtonChanged()
{
    defaults().setValue(kDefaultResizeModeKey, m_resizeModePopUpButton->currentData().toInt());
}

// Stores the tag of the chosen entry: "Chain" writes 3, "Loop" writes 4.
void PreferencesWindowController::defaultPlaybackModePopUpButtonChanged()
{
    defaults().setValue(kPlaybackModeKey, m_defaultPlaybackModePopUpButton->currentData().toInt());
}

void PreferencesWindowController::updateStartTimesCheckBoxChanged()
{
    defaults().setValue(kUpdateAbsoluteStartTimesKey, m_updateStartTimesCheckBox->isChecked());
}

void PreferencesWindowController::useImagesAsLogosCheckBoxChanged()
{
    defaults().setValue(kUseImagesAsLogosKey, m_useImagesAsLogosCheckBox->isChecked());
}

// --- Graphics pane and logo controls --------------------------------------------------

void PreferencesWindowController::enableDisableLogoOverlayItems()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Before the window is built the control pointers are null as well, so a call that comes
    // early, for instance from a notification, has nothing to update and returns.
    if (!m_window)
        return;
    const bool enabled = usesGPUEngine(m_delegate);
    // The enabled state is set before the pop-up is filled, because updateLogoPopupButton() reads
    // it at its end. In the other order, a pop-up just coming back into use would still count as
    // disabled and lose its selection.
    m_defaultLogoPopUpButton->setEnabled(enabled);
    m_overlayLogoByDefaultCheckBox->setEnabled(enabled);
    m_selectLogoFolderButton->setEnabled(enabled);
    if (enabled) {
        updateLogoPopupButton();
        m_overlayLogoByDefaultCheckBox->setChecked(defaults().boolForKey(kLogoEnabledByDefaultKey));
    } else {
        // Shown off only: the stored choice is the operator's.
        m_defaultLogoPopUpButton->setCurrentIndex(-1);
        // setChecked() doesn't send clicked, so the stored value stays as it was and is read again
        // when the engine is back on.
        m_overlayLogoByDefaultCheckBox->setChecked(false);
    }
}

// Rebuilds the list from the delegate's file names. It runs both from
// enableDisableLogoOverlayItems() and when the files of the folder change, so it has to give the
// right result for a disabled pop-up too.
void PreferencesWindowController::updateLogoPopupButton()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    const QStringList names = m_delegate.logoFilenames();
    m_defaultLogoPopUpButton->clear();
    if (names.isEmpty()) {
        // An item added to an empty pop-up becomes the current one, so "none" is shown without
        // being selected here.
        m_defaultLogoPopUpButton->addItem(kNoLogoTitle);
    } else {
        m_defaultLogoPopUpButton->addItems(names);
        // A default logo that is not in the folder gives index -1 and the pop-up shows no choice.
        // Without this line the first file would appear to be the default, since filling an empty
        // pop-up selects its first item.
        m_defaultLogoPopUpButton->setCurrentIndex(names.indexOf(m_delegate.defaultLogoFileName()));
    }
    // While the logo is out of use the pop-up shows no choice, also after a
    // change of the folder's files.
    if (!m_defaultLogoPopUpButton->isEnabled())
        m_defaultLogoPopUpButton->setCurrentIndex(-1);
}

void PreferencesWindowController::defaultLogoPopUpButtonSelectionChanged()
{
    // With no entry selected the text is empty, and passing it on would replace the stored name of
    // the default logo.
    if (m_defaultLogoPopUpButton->currentIndex() >= 0)
        m_delegate.setDefaultLogoFileName(m_defaultLogoPopUpButton->currentText());
}

void PreferencesWindowController::overlayLogoByDefaultCheckBoxChanged()
{
    defaults().setValue(kLogoEnabledByDefaultKey, m_overlayLogoByDefaultCheckBox->isChecked());
    defaults().synchronize();
}

// Runs the panel application-modal, so the call returns after the operator has answered. On cancel
// the completion is not run, and the delegate and the field both keep the old path.
void PreferencesWindowController::selectDefaultLogoFolderPath()
{
    chooseFolder(m_delegate.logoFolderPath(), true, [this](const QString &path) {
        m_delegate.setLogoFolderPath(path);
        // Shows the path without sending editingFinished, so folderPathFieldAction() isn't
        // triggered and the delegate gets the path once.
        m_folderPathField->setText(path);
    });
}

void PreferencesWindowController::folderPathFieldAction()
{
    m_delegate.setLogoFolderPath(m_folderPathField->text());
}

// Walks down from the view, whose own state is not changed. The walk stops at an input widget,
// because Qt passes the disabled state on to its parts, such as the line edit inside an editable
// pop-up. Any other widget is entered, so controls in nested group boxes and plain containers are
// reached.
void PreferencesWindowController::enableDisableControlsFromView(QWidget *view, bool enabled)
{
    if (!view)
        return;
    // A tab widget's own children are its tab bar and page stack: its pages,
    // the shown one and the others, are what it holds.
    if (auto *tabs = qobject_cast<QTabWidget *>(view)) {
        // Going through the pages also leaves the tab bar enabled, so the operator can still look
        // at the other pages while their controls are greyed.
        for (int index = 0; index < tabs->count(); ++index)
            enableDisableControlsFromView(tabs->widget(index), enabled);
        return;
    }
    // Direct children only: a search through all levels would also return the inner parts of input
    // widgets and the image labels' surroundings without the stops made below.
    const QList<QWidget *> children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (isImageLabel(child))
            continue;
        if (isInputWidget(child))
            child->setEnabled(enabled); // its own parts follow it
        else
            enableDisableControlsFromView(child, enabled);
    }
}

// Sets the whole state from the engine at each run, with an absolute position and not a relative
// step, so running it twice doesn't move the controls twice. It leaves the logo selection and the
// check mark alone; those are the work of enableDisableLogoOverlayItems().
void PreferencesWindowController::updateGraphicsPane()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    const bool enabled = usesGPUEngine(m_delegate);
    enableDisableControlsFromView(m_graphicsControlsContentView, enabled);
    // Warning and controls change together: the controls at 57 lie over the warning's band, so a
    // visible warning would overlap them.
    m_noTorvexaEngineWarningField->setHidden(enabled);
    m_graphicsControlsContentView->move(0, enabled ? kGraphicsControlsOffset : 0);
}

// No control in the pane shows this path, so the completion just stores it and needs no access to
// the controller.
void PreferencesWindowController::selectDestinationFolderButtonPushed()
{
    chooseFolder(defaults().stringForKey(kJPEGDestinationFolderKey), false,
                 [](const QString &path) { defaults().setValue(kJPEGDestinationFolderKey, path); });
}

// The completion runs if a folder is accepted and not on cancel. With `modal` false this function
// returns before the answer, so a completion must not refer to locals of its caller; the ones here
// capture the controller or nothing.
void PreferencesWindowController::chooseFolder(const QString &startPath, bool modal,
                                               std::function<void(const QString &path)> completion)
{
    auto *panel = new QFileDialog(m_window);
    // The panel deletes itself once closed, in both modes, so the pointer must not be used after
    // exec() or after the operator has answered.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setDirectory(startPath);
    // The controller is the context of the connection: if it goes away while the panel is open,
    // the connection goes too, and a completion that captured it can't run on a dead object.
    connect(panel, &QFileDialog::fileSelected, this,
            [completion = std::move(completion)](const QString &path) { completion(path); });
    if (modal) {
        panel->setWindowModality(Qt::ApplicationModal);
        panel->exec();
    } else {
        panel->setWindowModality(Qt::WindowModal);
        // Returns at once and blocks the preferences window alone; the other windows stay usable
        // while the operator looks for a folder.
        panel->open();
    }
}

// --- Logs pane ----------------------------------------------------------------------

void PreferencesWindowController::asRunLogsFieldChanged()
{
    // Stores the text as typed when editing ends; an emptied field stores an empty path.
    defaults().setValue(kAsRunLogFolderPathKey, m_asRunLogTextField->text());
    defaults().synchronize();
}

void PreferencesWindowController::technicalLogsFieldChanged()
{
    defaults().setValue(kTechnicalLogFolderPathKey, m_technicalLogTextField->text());
}

// The panel starts at the stored folder, not at a text still being typed in the field.
void PreferencesWindowController::selectAsRunLogsFolder()
{
    chooseFolder(defaults().stringForKey(kAsRunLogFolderPathKey), false, [this](const QString &path) {
        // setText() doesn't send editingFinished, so asRunLogsFieldChanged() won't store the path;
        // the next line has to.
        m_asRunLogTextField->setText(path);
        defaults().setValue(kAsRunLogFolderPathKey, path);
    });
}

// Works as selectAsRunLogsFolder() does, for the technical log folder: field and setting are both
// written by the completion, and a cancelled panel changes neither.
void PreferencesWindowController::selectTechnicalLogsFolder()
{
    chooseFolder(defaults().stringForKey(kTechnicalLogFolderPathKey), false, [this](const QString &path) {
        m_technicalLogTextField->setText(path);
        defaults().setValue(kTechnicalLogFolderPathKey, path);
    });
}

// --- GPI pane -------------------------------------------------------------------------

void PreferencesWindowController::fillGPICommanderPopUpButtons()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    // Filling can be repeated at any time: clicked and activated are not sent by the calls below,
    // so no handler runs and no setting is written while the pane is brought up to date.
    m_gpiCommanderAllOpenDocumentsCheckBox->setChecked(defaults().boolForKey(kGPITriggerAllDocumentsKey));

    m_gpiCommanderPopUpButton->clear();
    m_gpiCommanderPopUpButton->addItem(kNoneTitle);
    // Without a GPI controller, the list holds "<None>" alone.
    if (const GPIGlobalController *boxes = m_delegate.gpiGlobalController()) {
        for (const auto &box : boxes->devices())
            m_gpiCommanderPopUpButton->addItem(box->serialNumber());
    }
    // A stored box that is not connected is shown as no choice; the setting
    // keeps it until the operator chooses.
    m_gpiCommanderPopUpButton->setCurrentIndex(
        m_gpiCommanderPopUpButton->findText(defaults().stringForKey(kGPISerialNumberKey)));

    const QList<GPIPort> &rows = gpiPorts();
    for (int row = 0; row < rows.size(); ++row) {
        // Indexing is valid because buildGPIPane() made one pop-up for each row of the same table.
        QComboBox *popUp = m_gpiPortPopUpButtons[row];
        popUp->clear();
        popUp->addItem(kNoneTitle);
        // The port number equals the index because "<None>" takes index 0: a stored 5 selects "In
        // 5" in an input row and "Out 5" in an output row. Entries put before or between the ports
        // would shift every stored value.
        const int count = rows[row].isInput ? kGPIInputCount : kGPIOutputCount;
        for (int port = 1; port <= count; ++port)
            popUp->addItem(QString::asprintf(rows[row].isInput ? "In %i" : "Out %i", port));
        // The stored value is the pop-up index: 0 none, n port n.
        popUp->setCurrentIndex(int(defaults().integerForKey(rows[row].key)));
    }
}

// Choosing "<None>" stores that title, which the next fill finds at index 0. So a deliberate
// "none" looks different from a stored box that is not connected, which is shown as an empty
// selection.
void PreferencesWindowController::gpiCommanderPopUpButtonChanged()
{
    const QString title =
        m_gpiCommanderPopUpButton->currentIndex() < 0 ? kNoneTitle : m_gpiCommanderPopUpButton->currentText();
    defaults().setValue(kGPISerialNumberKey, title);
    defaults().synchronize();
}

void PreferencesWindowController::gpiCommanderAllDocumentsCheckBoxChanged()
{
    defaults().setValue(kGPITriggerAllDocumentsKey, m_gpiCommanderAllOpenDocumentsCheckBox->isChecked());
    defaults().synchronize();
}

// Checks the new port against the ports shown in the other rows, then stores it. Example: "Stop"
// is stored as 3 and "Pause" shows In 5. Choosing In 5 for "Stop" raises the alert, puts the
// pop-up back to 3 and stores nothing.
void PreferencesWindowController::gpiCommanderPortPopUpButtonChanged(QComboBox *sender)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The position in the list identifies the action; a pop-up that is not one of the table's is
    // ignored.
    const int row = int(m_gpiPortPopUpButtons.indexOf(sender));
    if (row < 0)
        return;
    const GPIPort &port = gpiPorts()[row];
    // The pop-up already shows the new choice when this runs, so the port to go back to has to
    // come from the settings.
    const int previousIndex = int(defaults().integerForKey(port.key));
    const int newIndex = sender->currentIndex();
    // Inputs and outputs are numbered apart: only a port of the same kind
    // can be taken twice.
    if (newIndex > 0) {
        for (int other = 0; other < m_gpiPortPopUpButtons.size(); ++other) {
            // A row is not compared with itself, and "Playing tally" on Out 5 doesn't collide with
            // "Stop" on In 5.
            if (other == row || gpiPorts()[other].isInput != port.isInput)
                continue;
            if (m_gpiPortPopUpButtons[other]->currentIndex() == newIndex) {
                platform::Alert(QStringLiteral("Duplicate Port Error!"),
                                QStringLiteral("This GPI port is already in use by another action."),
                                {QStringLiteral("OK")}, 0)
                    .runModal();
                // Goes back after the alert is dismissed. setCurrentIndex() doesn't send
                // activated, so this handler isn't entered again.
                sender->setCurrentIndex(previousIndex);
                return;
            }
        }
    }
    defaults().setValue(port.key, newIndex);
    defaults().synchronize();
}

// --- MIDI pane --------------------------------------------------------------------------

void PreferencesWindowController::enableMIDICheckBoxChanged()
{
    const bool on = m_enableMIDICheckBox->isChecked();
    // Switching MIDI off greys the endpoint choices but clears neither the pop-ups nor the stored
    // names, so they are still there when it is switched on again.
    m_delegate.setMIDIEnabled(on);
    m_midiInputDevicePopUpButton->setEnabled(on);
    m_midiOutputDevicePopUpButton->setEnabled(on);
    m_midiAllOpenDocumentsCheckBox->setEnabled(on);
    defaults().setValue(kEnableMIDIKey, on);
}

void PreferencesWindowController::midiAllDocumentsCheckBoxChanged()
{
    defaults().setValue(kMIDIAllDocumentsKey, m_midiAllOpenDocumentsCheckBox->isChecked());
}

// The chosen source is put to use through the delegate and stored by name. A name, unlike a
// position in the list, still finds the endpoint when others come or go before it.
void PreferencesWindowController::midiInputDevicePopUpButtonChanged()
{
    const QString name = m_midiInputDevicePopUpButton->currentText();
    m_delegate.selectMIDISourceWithName(name);
    defaults().setValue(kMIDISourceNameKey, name);
}

void PreferencesWindowController::midiOutputDevicePopUpButtonChanged()
{
    const QString name = m_midiOutputDevicePopUpButton->currentText();
    m_delegate.selectMIDIDestinationWithName(name);
    defaults().setValue(kMIDIDestinationNameKey, name);
}

// Both lists are refilled by the same steps, which differ in the endpoint names, the settings key
// and the delegate call that puts a choice in force.
void PreferencesWindowController::updateMIDIDevicePopUpButtons()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        return;
    // `select` is taken by reference to a temporary made for the call. That holds because refill
    // uses it before returning and keeps no copy.
    const auto refill = [](QComboBox *popUp, const QStringList &names, const QString &key,
                           const std::function<void(const QString &)> &select) {
        popUp->clear();
        popUp->addItems(names);
        const QString stored = defaults().stringForKey(key);
        // With no stored choice and no endpoints, nothing is written, so the first endpoint listed
        // at a later refill can still become the choice.
        if (stored.isEmpty()) {
            // Nothing chosen yet: the first endpoint becomes the choice.
            if (!names.isEmpty()) {
                popUp->setCurrentIndex(0);
                // Put in force as well as stored: showing the entry doesn't send activated, so the
                // handler that normally tells the delegate doesn't run.
                select(names.first());
                defaults().setValue(key, names.first());
            }
            return;
        }
        // The stored endpoint stays in force; an endpoint shown must be the
        // one in use, so none is shown while it is not listed.
        popUp->setCurrentIndex(int(names.indexOf(stored)));
    };
    // With sources "A" and "B" listed, a stored "B" gives index 1, and a stored "C" gives -1 and
    // an empty selection while the setting stays "C". A later refill that lists "C" shows it
    // again.
    refill(m_midiInputDevicePopUpButton, KVRMIDIController::availableSourceNames(), kMIDISourceNameKey,
           [this](const QString &name) { m_delegate.selectMIDISourceWithName(name); });
    refill(m_midiOutputDevicePopUpButton, KVRMIDIController::availableDestinationNames(), kMIDIDestinationNameKey,
           [this](const QString &name) { m_delegate.selectMIDIDestinationWithName(name); });
}
