#pragma once

#include "platform/NotificationCenter.h"
#include "ui/ClipInspectorViewController.h"

#include <QList>
#include <QVariant>

#include <memory>
#include <optional>

class KVRVolumeSlider;
class PlaylistItem;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The inspector's Attributes pane: playback mode, resize mode, reversed
// field order, station logo and audio volume of every selected clip at once.
// Where the clips differ it shows "Multiple Values" in a pop-up, a mixed
// check box, or a disabled decibel field; a choice applies to every clip and
// marks the inspector's current document as changed (without a document the
// clips still change and nothing is marked). Showing values changes nothing.
//
// Pop-up entries carry their tags under PopUpButtonAdditions::kTagRole:
// playback mode "Normal" 0, "Stop At End" 1, "Hold Last Frame" 2, "Play Next
// Clip" 3, "Loop" 4; resize mode "Fill" 0, "Pan & Scan" 2, "Letterbox" 1. The
// logo pop-up holds "None", "Default", then a separator and the logo folder's
// file names when there are any; it is disabled, showing "Torvexa resize and
// graphics disabled", while the first player cannot resize with that engine.
//
// The logo list is observed ("LogoFilenamesDidChange") from construction
// until the pane goes. Each refresh sets the inspector panel's height to
// kWindowHeight, keeping its top-left corner and width.
//
// Main thread only.
class AttributesClipInspectorViewController : public ClipInspectorViewController
{
    Q_OBJECT

public:
    AttributesClipInspectorViewController();
    ~AttributesClipInspectorViewController() override;

    static constexpr int kWindowHeight = 309;
    static inline const QString kMultipleValuesTitle = QStringLiteral("Multiple Values");
    static inline const QString kTorvexaDisabledTitle = QStringLiteral("Torvexa resize and graphics disabled");

    void updateContents() override;
    void hideAudioVolumeIfNeeded();
    // Rebuilds the logo entries from the application's logo file names.
    void updateLogoPopupButton();

    // Control actions (the pop-ups' handlers run on the operator's choice).
    void playbackModePopUpButtonDidChange();
    void resizeModeSelectionDidChange();
    void logoOverlaySelectionDidChange();
    void reverseFieldOrderCheckBoxDidChange();
    void audioVolumeSliderAction();
    void audioVolumeDBFieldAction();

    // Every selected clip's gain becomes the value; the document is marked.
    void changeAudioVolumeWithDoubleValue(double gain);
    // max(20 log10(gain), -99); a gain of 0 reads -99.
    static double getDecibelValueFromValue(double gain);

    QLabel *selectionValidationLabel() const { return m_selectionValidationLabel; }
    QWidget *contentView() const { return m_contentView; }
    QComboBox *playbackModePopUpButton() const { return m_playbackModePopUpButton; }
    QComboBox *resizeModePopUpButton() const { return m_resizeModePopUpButton; }
    QCheckBox *reverseFieldOrderCheckBox() const { return m_reverseFieldOrderCheckBox; }
    QComboBox *logoOverlayPopUpButton() const { return m_logoOverlayPopUpButton; }
    QLabel *logoOverlayField() const { return m_logoOverlayField; }
    KVRVolumeSlider *audioVolumeSlider() const { return m_audioVolumeSlider; }
    QLineEdit *audioVolumeDBField() const { return m_audioVolumeDBField; }
    QWidget *audioVolumeContainerView() const { return m_audioVolumeContainerView; }

private:
    // An entry as the handlers remember it: its title and its data.
    using Entry = std::optional<std::pair<QString, QVariant>>;

    void fillModePopUp(QComboBox *popUp, const QList<std::pair<QString, int>> &entries);
    void selectTag(QComboBox *popUp, int tag);
    void insertMultipleValues(QComboBox *popUp);
    // The selected entry after any "Multiple Values" entry is gone (the first
    // real entry takes a removed selected one's place).
    Entry takeChoice(QComboBox *popUp);
    static Entry selectedEntry(const QComboBox *popUp);
    // Shows the clips' logo choice (or that logos are unavailable) in the
    // logo pop-up as built.
    void showLogoOfClips();
    void showDecibelsOfGain(double gain);
    bool logosAreOffered() const;
    QList<std::shared_ptr<PlaylistItem>> clips() const;
    void markDocumentChanged();

    QLabel *m_selectionValidationLabel = nullptr;
    QWidget *m_contentView = nullptr;
    QComboBox *m_playbackModePopUpButton = nullptr;
    QComboBox *m_resizeModePopUpButton = nullptr;
    QCheckBox *m_reverseFieldOrderCheckBox = nullptr;
    QComboBox *m_logoOverlayPopUpButton = nullptr;
    QLabel *m_logoOverlayField = nullptr;
    KVRVolumeSlider *m_audioVolumeSlider = nullptr;
    QLineEdit *m_audioVolumeDBField = nullptr;
    QWidget *m_audioVolumeContainerView = nullptr;

    Entry _lastPlaybackModePopUpButtonSelectedItem;
    Entry _lastResizeModePopUpButtonSelectedItem;
    Entry _lastLogoOverlayPopUpButtonSelectedItem;

    bool m_showingValues = false; // set while the pane itself moves the slider
    platform::NotificationCenter::Token m_logoFilenamesToken;
};
