/*
 * Shows the playback, resize, field order, logo and volume settings of the selected clips and
 * writes the operator's changes back to them. The clips and the document are asked of the delegate
 * at each use, so no copy here can go stale. updateContents() rebuilds the pop-ups and shows the
 * common value of a setting, or a mixed state; the handlers apply a choice to the selected clips
 * and mark the document changed. m_showingValues tells slider moves made in code from the
 * operator's, and the last chosen entries let the pop-up handlers skip a repeated choice.
 */
#include "ui/AttributesClipInspectorViewController.h"

#include "platform/Dispatch.h"
#include "platform/Document.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/KVRVolumeSlider.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/PopUpButtonAdditions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

const QString kLogoFilenamesDidChange = QStringLiteral("LogoFilenamesDidChange");

using PopUpButtonAdditions::kTagRole;
// Marks the "Multiple Values" entry of a pop-up.
constexpr int kMultipleValuesRole = Qt::UserRole + 2;

// What a logo entry stands for (its tag).
enum LogoEntry : int { LogoNone = 0, LogoDefault = 1, LogoFile = 2, LogoUnavailable = 3 };

constexpr QSize kPaneSize(360, 190);
// The slider's gain range: silence to about +6 dB.
constexpr double kMaximumGain = 2.0;

// The number beside each title is stored as the entry's tag and is what the clips receive. Entries
// can therefore be reordered, but the first one is also what choosing "Multiple Values" falls back
// to.
const QList<std::pair<QString, int>> &playbackModeEntries()
{
    static const QList<std::pair<QString, int>> entries = {
        {QStringLiteral("Normal"), PlaylistItem::PlaybackModeNormal},
        {QStringLiteral("Stop At End"), PlaylistItem::PlaybackModeStop},
        {QStringLiteral("Hold Last Frame"), PlaylistItem::PlaybackModeHoldLastFrame},
        {QStringLiteral("Play Next Clip"), PlaylistItem::PlaybackModeChain},
        {QStringLiteral("Loop"), PlaylistItem::PlaybackModeLoop},
    };
    return entries;
}

const QList<std::pair<QString, int>> &resizeModeEntries()
{
    static const QList<std::pair<QString, int>> entries = {
        {QStringLiteral("Fill"), PlaylistItem::ResizeModeFill},
        {QStringLiteral("Pan & Scan"), PlaylistItem::ResizeModePanAndScan},
        {QStringLiteral("Letterbox"), PlaylistItem::ResizeModeLetterbox},
    };
    return entries;
}

// Numbers typed in the user's locale, or in the C form.
bool readNumber(const QString &text, double *value)
{
    // The user's locale wins where both forms could read the text: in a German locale "1.234" is
    // 1234. "-6,5" is read there at once, while "-6.5" fails and is read by the C form.
    bool ok = false;
    *value = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        *value = QLocale::c().toDouble(text.trimmed(), &ok);
    // Texts such as "inf" and "nan" convert without an error, so the finite check is what keeps
    // them out of the gain calculation.
    return ok && std::isfinite(*value);
}

} // namespace

AttributesClipInspectorViewController::AttributesClipInspectorViewController()
{
    auto *root = new QWidget;
    root->resize(kPaneSize);
    auto *rootLayout = new QGridLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);

    m_selectionValidationLabel = new QLabel(root);
    m_selectionValidationLabel->setAlignment(Qt::AlignCenter);
    rootLayout->addWidget(m_selectionValidationLabel, 0, 0);

    m_contentView = new QWidget(root);
    auto *form = new QFormLayout(m_contentView);
    form->setContentsMargins(4, 4, 4, 4);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_playbackModePopUpButton = new QComboBox(m_contentView);
    form->addRow(QStringLiteral("Playback Mode:"), m_playbackModePopUpButton);
    m_resizeModePopUpButton = new QComboBox(m_contentView);
    form->addRow(QStringLiteral("Resize Mode:"), m_resizeModePopUpButton);
    m_reverseFieldOrderCheckBox = new QCheckBox(QStringLiteral("Reverse Field Order"), m_contentView);
    form->addRow(QString(), m_reverseFieldOrderCheckBox);
    m_logoOverlayField = new QLabel(QStringLiteral("Logo:"), m_contentView);
    m_logoOverlayPopUpButton = new QComboBox(m_contentView);
    form->addRow(m_logoOverlayField, m_logoOverlayPopUpButton);

    m_audioVolumeContainerView = new QWidget(m_contentView);
    auto *volumeLayout = new QHBoxLayout(m_audioVolumeContainerView);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    // The volume slider's position is the clips' gain; its own reading is in
    // decibels on its stretched scale.
    m_audioVolumeSlider = new KVRVolumeSlider(Qt::Horizontal, m_audioVolumeContainerView);
    m_audioVolumeSlider->setRange(0.0, kMaximumGain);
    m_audioVolumeDBField = new QLineEdit(m_audioVolumeContainerView);
    m_audioVolumeDBField->setFixedWidth(60);
    m_audioVolumeDBField->setAlignment(Qt::AlignRight);
    volumeLayout->addWidget(m_audioVolumeSlider, 1);
    volumeLayout->addWidget(m_audioVolumeDBField);
    volumeLayout->addWidget(new QLabel(QStringLiteral("dB"), m_audioVolumeContainerView));
    form->addRow(QStringLiteral("Volume:"), m_audioVolumeContainerView);
    // The content view shares the grid cell of the validation label. updateContents() clears the
    // label's text when it shows the content, and hides the content when the label has something
    // to say.
    rootLayout->addWidget(m_contentView, 0, 0);
    m_contentView->hide();

    // The operator's choices only: what the pane shows itself sends nothing.
    connect(m_playbackModePopUpButton, &QComboBox::activated, this,
            &AttributesClipInspectorViewController::playbackModePopUpButtonDidChange);
    connect(m_resizeModePopUpButton, &QComboBox::activated, this,
            &AttributesClipInspectorViewController::resizeModeSelectionDidChange);
    connect(m_logoOverlayPopUpButton, &QComboBox::activated, this,
            &AttributesClipInspectorViewController::logoOverlaySelectionDidChange);
    connect(m_reverseFieldOrderCheckBox, &QCheckBox::clicked, this,
            &AttributesClipInspectorViewController::reverseFieldOrderCheckBoxDidChange);
    // Setting the position in code can raise this signal too, unlike activated and clicked above.
    // Without the flag, merely showing a clip's volume would write it back and mark the document
    // changed.
    connect(m_audioVolumeSlider, &FloatSlider::doubleValueChanged, this, [this] {
        if (!m_showingValues)
            audioVolumeSliderAction();
    });
    // A focus change without an edit applies nothing.
    connect(m_audioVolumeDBField, &QLineEdit::editingFinished, this, [this] {
        if (!m_audioVolumeDBField->isModified())
            return;
        // Cleared before the action, because pressing Return and then leaving the field can each
        // report the end of the same edit. The second report then finds nothing modified.
        m_audioVolumeDBField->setModified(false);
        audioVolumeDBFieldAction();
    });

    setView(root);

    // Observed once for the pane's life (posted on the main thread by the
    // logo-folder scan): refreshing never adds another observation.
    m_logoFilenamesToken = platform::NotificationCenter::defaultCenter().addObserver(
        kLogoFilenamesDidChange, nullptr, [this](const platform::Notification &) {
            DISPATCH_ASSERT_MAIN_QUEUE();
            // This needs no m_showingValues guard: only the logo pop-up is touched, and its
            // activated signal is not sent for changes made in code.
            updateLogoPopupButton();
            // The rebuilt list shows the clips' logo again.
            if (!clips().isEmpty())
                showLogoOfClips();
        });
}

AttributesClipInspectorViewController::~AttributesClipInspectorViewController()
{
    // The observer's callback captures this, so it must not outlive the pane.
    platform::NotificationCenter::defaultCenter().removeObserver(m_logoFilenamesToken);
}

QList<std::shared_ptr<PlaylistItem>> AttributesClipInspectorViewController::clips() const
{
    return delegate() ? delegate()->clipsArray() : QList<std::shared_ptr<PlaylistItem>>();
}

bool AttributesClipInspectorViewController::logosAreOffered() const
{
    // Logos count as offered only when the services, the player and the player's setting are all
    // there; a null on the way means no. Both the display and the logo handler ask this, so they
    // agree on when the pop-up has any effect.
    PlaybackServices *services = PlaybackServices::shared();
    PlaybackController *player = services ? services->videoPlayer() : nullptr;
    return player && player->isTORVEXAResizeEnabled();
}

void AttributesClipInspectorViewController::markDocumentChanged()
{
    // Handlers call this once after their loop over the clips, so one choice counts as one change
    // however many clips it touched. Without a delegate or document nothing is marked.
    if (const std::shared_ptr<PlaylistDocument> document = delegate() ? delegate()->currentDocument() : nullptr)
        document->updateChangeCount(platform::Document::ChangeType::Done);
}

// --- Refresh ------------------------------------------------------------------------

void AttributesClipInspectorViewController::hideAudioVolumeIfNeeded()
{
    // The volume row is shown in every case, and the panel gets the fixed height with its width
    // kept. updateContents() calls this before it looks at the selection, so the height is the
    // same with no clips selected.
    m_audioVolumeContainerView->show();
    if (!delegate())
        return;
    // The top-left corner stays where it is: a resize, which also leaves a
    // panel not yet shown to be placed by the window manager.
    KeyboardAwarePanel *panel = delegate()->window();
    panel->resize(panel->width(), kWindowHeight);
}

void AttributesClipInspectorViewController::updateContents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    hideAudioVolumeIfNeeded();

    const QList<std::shared_ptr<PlaylistItem>> selected = clips();
    if (selected.isEmpty()) {
        m_selectionValidationLabel->setText(QStringLiteral("No Selection"));
        m_contentView->hide();
        return;
    }

    // Raised only after the early return above, so the flag cannot stay set when nothing is
    // selected. A return added further down would have to lower it, or the slider would stop
    // acting.
    m_showingValues = true;
    // The list must be rebuilt before showLogoOfClips() runs, since that method inserts special
    // entries at the top and relies on earlier ones having been cleared.
    updateLogoPopupButton();
    m_selectionValidationLabel->clear();
    m_contentView->show();
    fillModePopUp(m_playbackModePopUpButton, playbackModeEntries());
    fillModePopUp(m_resizeModePopUpButton, resizeModeEntries());
    // Forgotten at each refresh, because they describe choices made for the former selection. If
    // Loop was chosen for one clip and the next shows Normal, a remembered Loop would make
    // choosing Loop again look like a repeat and be skipped.
    _lastPlaybackModePopUpButtonSelectedItem.reset();
    _lastResizeModePopUpButtonSelectedItem.reset();
    _lastLogoOverlayPopUpButtonSelectedItem.reset();

    const PlaylistItem &first = *selected.constFirst();
    // Compares each selected clip with the first, which is enough to find any difference: with
    // Loop, Loop, Normal the third one settles it. A single clip is compared with itself and never
    // differs.
    const auto differ = [&](auto value) {
        return std::any_of(selected.cbegin(), selected.cend(),
                           [&](const std::shared_ptr<PlaylistItem> &clip) { return value(*clip) != value(first); });
    };

    if (differ([](const PlaylistItem &clip) { return clip.playbackMode(); }))
        insertMultipleValues(m_playbackModePopUpButton);
    else
        selectTag(m_playbackModePopUpButton, first.playbackMode());
    if (differ([](const PlaylistItem &clip) { return clip.resizeMode(); }))
        insertMultipleValues(m_resizeModePopUpButton);
    else
        selectTag(m_resizeModePopUpButton, first.resizeMode());

    showLogoOfClips();

    if (differ([](const PlaylistItem &clip) { return clip.reverseFieldOrder(); })) {
        // The third state is needed to show a mix; from there the first click goes to checked. The
        // other branch turns it off again, so that a box with one common value only switches
        // between on and off.
        m_reverseFieldOrderCheckBox->setTristate(true);
        m_reverseFieldOrderCheckBox->setCheckState(Qt::PartiallyChecked);
    } else {
        m_reverseFieldOrderCheckBox->setTristate(false);
        m_reverseFieldOrderCheckBox->setChecked(first.reverseFieldOrder());
    }

    // The slider stays usable when the volumes differ, so one move can give all the clips a common
    // gain. Only typing in decibels is withheld, as the field has no single value to start from.
    m_audioVolumeSlider->setEnabled(true);
    if (differ([](const PlaylistItem &clip) { return clip.audioVolume(); })) {
        // The slider keeps its last position.
        m_audioVolumeDBField->setEnabled(false);
    } else {
        m_audioVolumeDBField->setEnabled(true);
        m_audioVolumeSlider->setPosition(first.audioVolume());
        // Taken from the clip's own gain rather than the slider's position, so the slider's range
        // does not alter the figure shown.
        showDecibelsOfGain(first.audioVolume());
    }
    m_showingValues = false;
}

void AttributesClipInspectorViewController::showLogoOfClips()
{
    const QList<std::shared_ptr<PlaylistItem>> selected = clips();
    if (selected.isEmpty())
        return;
    if (!logosAreOffered()) {
        // The clips' logo settings are neither shown nor changeable.
        m_logoOverlayPopUpButton->setEnabled(false);
        // Inserting at the top moves "None" from index 0 to 1 and the rest likewise. Entries are
        // therefore looked up by tag or title once the list has been filled, not by a fixed index.
        m_logoOverlayPopUpButton->insertItem(0, kTorvexaDisabledTitle);
        m_logoOverlayPopUpButton->setItemData(0, LogoUnavailable, kTagRole);
        m_logoOverlayPopUpButton->setCurrentIndex(0);
        return;
    }
    m_logoOverlayField->show();
    m_logoOverlayPopUpButton->setEnabled(true);
    m_logoOverlayPopUpButton->show();

    const PlaylistItem &first = *selected.constFirst();
    // Only a clip that differs in both respects makes the logos differ.
    const bool differ = std::any_of(selected.cbegin(), selected.cend(), [&](const std::shared_ptr<PlaylistItem> &clip) {
        return clip->logoIsEnabled() != first.logoIsEnabled() && clip->logoFilename() != first.logoFilename();
    });
    if (differ) {
        m_logoOverlayPopUpButton->insertItem(0, kMultipleValuesTitle);
        // This entry is marked by its own role and carries no tag, so a search for a logo tag does
        // not find it by its mark.
        m_logoOverlayPopUpButton->setItemData(0, true, kMultipleValuesRole);
        m_logoOverlayPopUpButton->setCurrentIndex(0);
        return;
    }
    if (!first.logoIsEnabled()) {
        m_logoOverlayPopUpButton->setCurrentIndex(m_logoOverlayPopUpButton->findData(LogoNone, kTagRole));
        return;
    }
    // An enabled logo with an empty file name stands for the default logo, which is the same
    // pairing that the logo handler writes.
    const QString fileName = first.logoFilename();
    // A file no longer in the logo folder selects nothing.
    m_logoOverlayPopUpButton->setCurrentIndex(fileName.isEmpty()
                                                  ? m_logoOverlayPopUpButton->findData(LogoDefault, kTagRole)
                                                  : m_logoOverlayPopUpButton->findText(fileName));
}

void AttributesClipInspectorViewController::updateLogoPopupButton()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QComboBox *popUp = m_logoOverlayPopUpButton;
    // Clearing also removes a "Multiple Values" or unavailable entry left at the top, so "None" is
    // again index 0 and "Default" index 1, as the fixed indexes below require.
    popUp->clear();
    popUp->addItem(QStringLiteral("None"));
    popUp->setItemData(0, LogoNone, kTagRole);
    popUp->addItem(QStringLiteral("Default"));
    popUp->setItemData(1, LogoDefault, kTagRole);
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    const QStringList fileNames = services ? services->logoFilenames() : QStringList();
    if (fileNames.isEmpty())
        return;
    popUp->insertSeparator(popUp->count());
    for (const QString &fileName : fileNames) {
        popUp->addItem(fileName);
        // The separator takes an index as well: with two files the list is None 0, Default 1,
        // separator 2 and the files 3 and 4. Counting from the end finds the entry just added.
        popUp->setItemData(popUp->count() - 1, LogoFile, kTagRole);
    }
}

void AttributesClipInspectorViewController::fillModePopUp(QComboBox *popUp,
                                                          const QList<std::pair<QString, int>> &entries)
{
    // Drops a "Multiple Values" entry left by an earlier selection, so that a refresh cannot add a
    // second one.
    popUp->clear();
    for (const auto &[title, tag] : entries) {
        popUp->addItem(title);
        popUp->setItemData(popUp->count() - 1, tag, kTagRole);
    }
}

void AttributesClipInspectorViewController::selectTag(QComboBox *popUp, int tag)
{
    // A tag that is not in the list gives index -1, which leaves the pop-up with nothing selected
    // instead of a wrong entry.
    popUp->setCurrentIndex(popUp->findData(tag, kTagRole));
}

void AttributesClipInspectorViewController::insertMultipleValues(QComboBox *popUp)
{
    popUp->insertItem(0, kMultipleValuesTitle);
    popUp->setItemData(0, true, kMultipleValuesRole);
    popUp->setCurrentIndex(0);
}

void AttributesClipInspectorViewController::showDecibelsOfGain(double gain)
{
    m_audioVolumeDBField->setText(QLocale().toString(getDecibelValueFromValue(gain), 'f', 1));
    // The figure is rounded and must not count as an edit. A gain of 0.7 shows as -3.1, which
    // would read back as about 0.6998, so merely leaving the field would change the clips.
    m_audioVolumeDBField->setModified(false);
}

// --- Handlers -----------------------------------------------------------------------

AttributesClipInspectorViewController::Entry AttributesClipInspectorViewController::selectedEntry(const QComboBox *popUp)
{
    if (popUp->currentIndex() < 0)
        return std::nullopt;
    // The title is kept with the tag because the logo files all share the tag LogoFile; by the tag
    // alone, going from one file to another would look like a repeat.
    return std::make_pair(popUp->currentText(), popUp->currentData(kTagRole));
}

AttributesClipInspectorViewController::Entry AttributesClipInspectorViewController::takeChoice(QComboBox *popUp)
{
    // The first real choice removes "Multiple Values". Choosing Loop at index 5 leaves Loop
    // selected at index 4, whereas choosing "Multiple Values" itself falls back to the first
    // entry, so for the playback mode the clips all become Normal.
    const int multipleValues = popUp->findData(true, kMultipleValuesRole);
    if (multipleValues >= 0) {
        // Read before the removal, which shifts the indexes and would make the comparison
        // meaningless.
        const bool wasSelected = popUp->currentIndex() == multipleValues;
        popUp->removeItem(multipleValues);
        if (wasSelected)
            popUp->setCurrentIndex(0);
    }
    return selectedEntry(popUp);
}

void AttributesClipInspectorViewController::playbackModePopUpButtonDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A repeat of the last applied choice changes nothing and leaves the document unmarked. After
    // a refresh there is no last choice, so the first one goes through even if it equals the value
    // shown.
    if (selectedEntry(m_playbackModePopUpButton) == _lastPlaybackModePopUpButtonSelectedItem)
        return;
    const Entry choice = takeChoice(m_playbackModePopUpButton);
    if (!choice)
        return;
    const int tag = choice->second.toInt();
    for (const auto &clip : clips())
        clip->setPlaybackMode(tag);
    // The end of each clip decides where the next one starts.
    if (const std::shared_ptr<PlaylistDocument> document = delegate() ? delegate()->currentDocument() : nullptr)
        document->updatePlaylistItemsRelativeStartTimes();
    markDocumentChanged();
    // Recorded from what takeChoice() returned, after the special entry was removed, so the next
    // comparison is made with the entry really applied.
    _lastPlaybackModePopUpButtonSelectedItem = choice;
}

void AttributesClipInspectorViewController::resizeModeSelectionDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Follows the same steps as the playback mode, except that the start times are not
    // recalculated.
    if (selectedEntry(m_resizeModePopUpButton) == _lastResizeModePopUpButtonSelectedItem)
        return;
    const Entry choice = takeChoice(m_resizeModePopUpButton);
    if (!choice)
        return;
    const int tag = choice->second.toInt();
    for (const auto &clip : clips())
        clip->setResizeMode(tag);
    markDocumentChanged();
    _lastResizeModePopUpButtonSelectedItem = choice;
}

void AttributesClipInspectorViewController::logoOverlaySelectionDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QComboBox *popUp = m_logoOverlayPopUpButton;
    // "Multiple Values" of the logo has no action; the unavailable entry
    // cannot be chosen (the pop-up is disabled), and neither is applied.
    if (popUp->currentData(kMultipleValuesRole).toBool() || !logosAreOffered())
        return;
    if (selectedEntry(popUp) == _lastLogoOverlayPopUpButtonSelectedItem)
        return;
    const Entry choice = takeChoice(popUp);
    if (!choice)
        return;
    const int kind = choice->second.toInt();
    if (kind != LogoNone && kind != LogoDefault && kind != LogoFile)
        return;
    for (const auto &clip : clips()) {
        // "None" stores disabled with no name, "Default" enabled with no name, and a file enabled
        // with its title as the name. showLogoOfClips() reads these pairs back, so the two methods
        // must change together.
        clip->setLogoIsEnabled(kind != LogoNone);
        clip->setLogoFilename(kind == LogoFile ? choice->first : QString());
    }
    markDocumentChanged();
    _lastLogoOverlayPopUpButtonSelectedItem = choice;
}

void AttributesClipInspectorViewController::reverseFieldOrderCheckBoxDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Off and mixed both mean the usual order.
    const bool reverse = m_reverseFieldOrderCheckBox->checkState() == Qt::Checked;
    for (const auto &clip : clips())
        clip->setReverseFieldOrder(reverse);
    markDocumentChanged();
}

void AttributesClipInspectorViewController::audioVolumeSliderAction()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    showDecibelsOfGain(m_audioVolumeSlider->position());
    // The clips get the slider's exact position, not the rounded decibels just put in the field.
    changeAudioVolumeWithDoubleValue(m_audioVolumeSlider->position());
}

void AttributesClipInspectorViewController::audioVolumeDBFieldAction()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    double decibels = 0;
    if (!readNumber(m_audioVolumeDBField->text(), &decibels)) {
        // Not a number: the field shows the volume again and nothing changes.
        showDecibelsOfGain(m_audioVolumeSlider->position());
        return;
    }
    // The slider keeps the gain within its range; the field keeps the text.
    m_showingValues = true;
    // Decibels become gain by 10^(dB/20): -20 gives 0.1 and 6 gives about 1.995. An entry of 12
    // would give about 3.98, which the slider holds at 2.0, so the position is read back below for
    // the clips. The flag keeps this move from running the slider's action, which would replace
    // the typed text and apply the volume twice.
    m_audioVolumeSlider->setPosition(std::pow(10.0, decibels / 20.0));
    m_showingValues = false;
    changeAudioVolumeWithDoubleValue(m_audioVolumeSlider->position());
}

void AttributesClipInspectorViewController::changeAudioVolumeWithDoubleValue(double gain)
{
    for (const auto &clip : clips())
        clip->setAudioVolume(gain);
    markDocumentChanged();
}

double AttributesClipInspectorViewController::getDecibelValueFromValue(double gain)
{
    // Zero and negative gains have no logarithm and are given the floor of -99. Otherwise 1.0
    // gives 0, 0.5 about -6.0, and 0.000001 would give -120 but is raised to -99. The floor does
    // not convert back to silence: -99 typed in the field is a gain of about 0.00001.
    return gain > 0 ? std::max(20.0 * std::log10(gain), -99.0) : -99.0;
}
