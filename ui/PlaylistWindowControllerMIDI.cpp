// MIDI learn for the playlist window's controls and clips: the controls'
// contextual menu, the assignment sheet that waits for a note, the clips'
// input notes (which start them) and output notes (sent when they start).
#include "ui/PlaylistWindowController.h"

#include "platform/Dispatch.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/PlaylistWindowServices.h"

#include <QAction>
#include <QDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <iterator>

namespace {

// The control numbers the application stores learned notes under.
constexpr int32_t kClipControl = 0;
// Transport is the control whose learned notes are told apart by a part number, 0 to 4;
// contextualMenuForButton sets part 0 for the others.
constexpr int32_t kTransportControl = 1;
constexpr int32_t kLoopControl = 2;
constexpr int32_t kChainControl = 3;
constexpr int32_t kCueControl = 4;
constexpr int32_t kAlphaKeyControl = 5;

// A MIDI channel message carries the channel in 4 bits and the note in 7.
constexpr int kHighestMIDIChannel = 15;
constexpr int kHighestMIDINote = 127;

// The search goes through all descendants and compares the whole text, so a title with a mnemonic,
// such as "&Cancel", does not match. Callers skip the wiring when this returns null.
QPushButton *buttonTitled(QDialog *sheet, const QString &title)
{
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Whether the field holds a whole number the validator accepts.
bool acceptableValue(const QLineEdit *field, int *value)
{
    // validate takes both arguments by reference and may change them, hence the local copies. An
    // empty field counts as unfinished rather than acceptable, so it is refused and *value stays
    // untouched.
    QString text = field->text();
    int position = 0;
    if (!field->validator() || field->validator()->validate(text, position) != QValidator::Acceptable)
        return false;
    bool ok = false;
    *value = text.toInt(&ok);
    // The validator reads the text by its own locale and toInt by the C locale, so the conversion
    // needs its own check.
    return ok;
}

} // namespace

// --- Set-up -------------------------------------------------------------------------------

void PlaylistWindowController::setUpMIDIMenusAndSheets()
{
    m_assignMIDINoteMenuItem = m_playbackControlsContextualMenu->addAction(QStringLiteral("Assign MIDI Note..."));
    connect(m_assignMIDINoteMenuItem, &QAction::triggered, this, [this] { assignMIDINote(this); });
    m_clearMIDINoteMenuItem = m_playbackControlsContextualMenu->addAction(QStringLiteral("Clear MIDI Note"));
    connect(m_clearMIDINoteMenuItem, &QAction::triggered, this, [this] { clearMIDINote(this); });

    m_clipContextualMenu->addSeparator();
    m_assignClipMIDINoteMenuItem = m_clipContextualMenu->addAction(QStringLiteral("Assign MIDI Note..."));
    connect(m_assignClipMIDINoteMenuItem, &QAction::triggered, this, [this] { assignMIDINoteToClip(this); });
    m_clearClipMIDINoteMenuItem = m_clipContextualMenu->addAction(QStringLiteral("Clear MIDI Note"));
    connect(m_clearClipMIDINoteMenuItem, &QAction::triggered, this, [this] { clearMIDINoteFromClip(this); });
    m_configureClipMIDIOutputMenuItem = m_clipContextualMenu->addAction(QStringLiteral("Configure MIDI Output Note..."));
    connect(m_configureClipMIDIOutputMenuItem, &QAction::triggered, this, [this] { configureMIDIOutputForClip(this); });

    // The assignment sheet: its Cancel, and any other way it closes (Escape),
    // cancels.
    if (QPushButton *cancel = buttonTitled(m_midiAssignmentWindow, QStringLiteral("Cancel"))) {
        // A direct connection from the button to the dialog would close the sheet with the
        // dialog's own result code; it is cut so that the handler below decides the code.
        disconnect(cancel, &QPushButton::clicked, m_midiAssignmentWindow, nullptr);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelMIDIAssignment(this); });
    }
    // done(code) emits finished with that code, so a received note, Cancel and Escape all arrive
    // in midiAssignmentSheetDidEnd, where the result is stored and learning is switched off.
    connect(m_midiAssignmentWindow, &QDialog::finished, this, [this](int code) { midiAssignmentSheetDidEnd(code); });

    // The output sheet: OK checks the fields before it closes.
    m_midiOutputChannelTextField->setValidator(new QIntValidator(0, kHighestMIDIChannel, m_midiOutputChannelTextField));
    // The field owns its validator and deletes it with itself. While typing, the validator still
    // lets unfinished text such as an empty field stand, which is why OK checks again.
    m_midiOutputNoteTextField->setValidator(new QIntValidator(0, kHighestMIDINote, m_midiOutputNoteTextField));
    if (QPushButton *ok = buttonTitled(m_midiOutputConfigurationWindow, QStringLiteral("OK"))) {
        // Without this, a direct connection to the dialog could close the sheet even though the
        // handler had refused the values.
        disconnect(ok, &QPushButton::clicked, m_midiOutputConfigurationWindow, nullptr);
        connect(ok, &QPushButton::clicked, this, [this] { OKMIDIOutputConfigurationDialog(this); });
    }
    if (QPushButton *cancel = buttonTitled(m_midiOutputConfigurationWindow, QStringLiteral("Cancel"))) {
        disconnect(cancel, &QPushButton::clicked, m_midiOutputConfigurationWindow, nullptr);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelMIDIOutputConfigurationDialog(this); });
    }
    connect(m_midiOutputConfigurationWindow, &QDialog::finished, this,
            [this](int code) { midiConfigurationSheetDidEnd(code); });
}

// --- Menus of the controls -----------------------------------------------------------------

QMenu *PlaylistWindowController::contextualMenuForButton(MIDIAssignableButton *button)
{
    // All the controls share one menu, so the control is remembered here, before the menu shows;
    // assignMIDINote and clearMIDINote later work on the remembered index and part.
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (button == m_loopButton)
        m_learningMIDIControlIndex = kLoopControl;
    else if (button == m_chainButton)
        m_learningMIDIControlIndex = kChainControl;
    else if (button == m_cueButton)
        m_learningMIDIControlIndex = kCueControl;
    else if (button == m_alphaKeyButton)
        m_learningMIDIControlIndex = kAlphaKeyControl;
    // A transport segment may have left a part from 1 to 4 behind; these buttons are stored under
    // part 0.
    m_learningMIDIControlPartIndex = 0;
    return m_playbackControlsContextualMenu;
}

QMenu *PlaylistWindowController::contextualMenuForSegmentAtIndex(int32_t segment)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The stored transport notes are numbered stop, play, pause, next,
    // previous; the segments run previous, stop, pause, play, next.
    static constexpr int32_t kPartOfSegment[] = {4, 0, 2, 1, 3};
    m_learningMIDIControlIndex = kTransportControl;
    // Segment 3, play, gives part 1, and segment 0, previous, gives part 4. The range check
    // prevents a read outside the table.
    if (segment >= 0 && segment < int32_t(std::size(kPartOfSegment)))
        m_learningMIDIControlPartIndex = kPartOfSegment[segment];
    return m_playbackControlsContextualMenu;
}

// --- Learning --------------------------------------------------------------------------------

// The clip operations act on the row last clicked, selecting it alone when it
// is not selected; null when that is not a row.
static std::shared_ptr<PlaylistItem> lastClickedItem(PlaylistWindowController &window)
{
    const auto document = window.playlistDocument();
    const int64_t row = window.lastClickedRow();
    // The clicked row can outlive its item: with three items left, row 3 is refused, as is any
    // negative row.
    if (!document || row < 0 || row >= document->playlistItemsCount())
        return nullptr;
    // A clicked row inside a larger selection leaves that selection alone: with rows 2, 4 and 5
    // selected and 4 clicked, all three stay selected, but item 4 alone is returned.
    if (!window.selectedRowIndexes().contains(row))
        window.selectRowsAtIndexes(platform::IndexSet(row));
    return document->playlistItemAtIndex(row);
}

// The control index, and the part or clip that goes with it, must be set before this call. open()
// returns at once, so the outcome is handled in midiAssignmentSheetDidEnd, not here.
void PlaylistWindowController::assignMIDINote(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (document && m_lastClickedRow >= 0 && m_lastClickedRow < document->playlistItemsCount()
        && !selectedRowIndexes().contains(m_lastClickedRow))
        selectRowsAtIndexes(platform::IndexSet(m_lastClickedRow));
    m_learningMIDINote = true;
    if (PlaylistWindowServices *services = PlaylistWindowServices::shared())
        services->startLearningMIDINoteForWindowController(this);
    m_midiAssignmentWindow->open();
}

void PlaylistWindowController::assignMIDINoteToClip(const void *sender)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto item = lastClickedItem(*this);
    if (!item)
        return;
    // The clip is held weakly, so an open sheet does not keep a removed clip alive. The clip index
    // then makes the end handler write to this clip instead of to the application's control notes.
    m_learningMIDIClip = item;
    m_learningMIDIControlIndex = kClipControl;
    assignMIDINote(sender);
}

void PlaylistWindowController::cancelMIDIAssignment(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_midiAssignmentWindow->done(kMIDISheetCancelled);
}

bool PlaylistWindowController::receivedMIDINote(int32_t note, int32_t channel)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Stored before done(), because done() runs the end handler before it returns, and that
    // handler reads both values.
    m_lastReceivedMIDINote = note;
    m_lastReceivedMIDIChannel = channel;
    if (m_learningMIDINote) {
        // Learned, not played.
        m_midiAssignmentWindow->done(kMIDISheetReceived);
        // True tells the caller that the note was used. The end handler has cleared the learning
        // flag by now, so the following note goes to processMIDINote.
        return true;
    }
    return processMIDINote(note, channel);
}

void PlaylistWindowController::midiAssignmentSheetDidEnd(int returnCode)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    // Learning stops in the services whatever the return code, so a cancelled sheet ends it too.
    if (services)
        services->stopLearningMIDINoteForWindowController(this);
    if (returnCode == kMIDISheetReceived && m_learningMIDINote) {
        if (m_learningMIDIControlIndex == kClipControl) {
            // If the clip went away while the sheet was open, the note is dropped.
            if (const auto clip = m_learningMIDIClip.lock()) {
                clip->setInputMIDIChannel(m_lastReceivedMIDIChannel);
                clip->setInputMIDINote(m_lastReceivedMIDINote);
            }
        } else if (services) {
            services->setMIDINote(m_lastReceivedMIDINote, m_lastReceivedMIDIChannel, m_learningMIDIControlIndex,
                                  m_learningMIDIControlPartIndex);
        }
    }
    // Cleared on every path; left set, it would make receivedMIDINote swallow later notes instead
    // of playing them.
    m_learningMIDINote = false;
}

void PlaylistWindowController::clearMIDINote(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (PlaylistWindowServices *services = PlaylistWindowServices::shared())
        services->setMIDINote(0, 0, m_learningMIDIControlIndex, m_learningMIDIControlPartIndex);
}

void PlaylistWindowController::clearMIDINoteFromClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The clip comes from the clicked row, not from m_learningMIDIClip, so clearing needs no
    // earlier assignment.
    if (const auto item = lastClickedItem(*this)) {
        item->setInputMIDINote(0);
        item->setInputMIDIChannel(0);
    }
}

// --- Output note ----------------------------------------------------------------------------

void PlaylistWindowController::configureMIDIOutputForClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto item = lastClickedItem(*this);
    if (!item)
        return;
    m_learningMIDIClip = item;
    // The fields keep what they last showed.
    m_midiOutputConfigurationWindow->open();
}

void PlaylistWindowController::OKMIDIOutputConfigurationDialog(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    int channel = 0;
    int note = 0;
    // A channel above 15 or a note above 127 would make another message on
    // the wire: the sheet stays open until both fields are right.
    if (!acceptableValue(m_midiOutputChannelTextField, &channel) || !acceptableValue(m_midiOutputNoteTextField, &note)) {
        beep();
        return;
    }
    // The values are not passed on; midiConfigurationSheetDidEnd reads them from the fields again.
    m_midiOutputConfigurationWindow->done(kMIDISheetReceived);
}

void PlaylistWindowController::cancelMIDIOutputConfigurationDialog(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_midiOutputConfigurationWindow->done(kMIDISheetCancelled);
}

void PlaylistWindowController::midiConfigurationSheetDidEnd(int returnCode)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Cancel and Escape leave the clip's output note as it was.
    if (returnCode != kMIDISheetReceived)
        return;
    const auto clip = m_learningMIDIClip.lock();
    int channel = 0;
    int note = 0;
    if (!clip || !acceptableValue(m_midiOutputChannelTextField, &channel)
        || !acceptableValue(m_midiOutputNoteTextField, &note))
        return;
    // Channel 0 with note 0 passes the validators but counts as no note in playbackItemDidChange,
    // so entering both zeros turns the output off. Channel 0 with note 60 is still sent.
    clip->setOutputMIDIChannel(channel);
    clip->setOutputMIDINote(note);
}
