// The playlist window's editing commands: adding and replacing media, live
// and offline clips, shuffling, still-image durations, the details level,
// the counter menu, the switches and the frame grab.
#include "ui/PlaylistWindowController.h"
#include "ui/DocumentMenus.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/Alert.h"
#include "platform/UndoManager.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/DraggableTableView.h"
#include "ui/FilePanel.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/PlaylistTableCellView.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/SegmentedControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QKeySequence>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString kDefaultDetailsLevelKey = QStringLiteral("DefaultDetailsLevel");
// The string is the name the setting is stored under. With any other spelling a choice saved
// earlier would no longer be found.
const QString kShowPlaylistElapsedKey = QStringLiteral("showPlaylistElasped");
const QString kShowPlaylistRemainingKey = QStringLiteral("showPlaylistRemaining");
const QString kLastOfflineClipDurationKey = QStringLiteral("lastOfflineClipDuration");
const QString kJPEGDestinationFolderKey = QStringLiteral("JPEGDestinationFolder");
const QString kJPEGPlaySoundKey = QStringLiteral("JPEGPlaySound");
const QString kMultipleValues = QStringLiteral("<Multiple Values>");

// The pop-up item's tag: -1 for the command that edits the sources, which
// names no source.
constexpr int kLivePopupTagRole = Qt::UserRole + 1;
constexpr int kEditLiveSourcesTag = -1;

// Holds the replaceable sound player. The static is made at the first call and starts empty, which
// playSound takes as "use the bell"; the reference lets setPlaySoundFunction exchange the content.
std::function<void(const QString &)> &playSoundFunction()
{
    static std::function<void(const QString &)> function;
    return function;
}

// Finds a button by its exact text, so a title with a mnemonic ("&OK") would not match. Null means
// no such button, and routeSheetButtons then leaves the sheet as it is.
QPushButton *sheetButtonTitled(QDialog *sheet, const QString &title)
{
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Routes a sheet's OK and Cancel buttons to the window's own actions in
// place of the dialog's accept and reject.
template <typename Ok, typename Cancel>
void routeSheetButtons(QDialog *sheet, QObject *context, Ok ok, Cancel cancel)
{
    if (QPushButton *button = sheetButtonTitled(sheet, QStringLiteral("OK"))) {
        // Cuts whatever slots of the sheet this button's click reaches. Left connected, accept
        // would close the sheet even when the window's OK action refuses the typed text.
        QObject::disconnect(button, &QPushButton::clicked, sheet, nullptr);
        QObject::connect(button, &QPushButton::clicked, context, ok);
    }
    if (QPushButton *button = sheetButtonTitled(sheet, QStringLiteral("Cancel"))) {
        // Cancel is cut in the same way, so that the sheet ends through the window's action with
        // kSheetCancelled and not through the dialog's own reject.
        QObject::disconnect(button, &QPushButton::clicked, sheet, nullptr);
        QObject::connect(button, &QPushButton::clicked, context, cancel);
    }
}

// A duration the operator typed: hours:minutes:seconds, or digits filled in
// from the right. A text without a single digit is a slip, not 0 s.
bool readDuration(const KVRTimeFormatter &formatter, const QString &text, double *seconds)
{
    // "::" or "abc" stops here, before the formatter could turn it into a number that looks like
    // an answer.
    if (!std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); }))
        return false;
    *seconds = formatter.doubleValueFromString(text.trimmed());
    // The output has been written by now even if the value is refused, so a caller may use it only
    // when the answer is true.
    return std::isfinite(*seconds);
}

// The still-image sheet's field reads hours:minutes:seconds.
const KVRTimeFormatter &stillImageDurationFormatter()
{
    // Made and set to its format once, at the first call. The object is a static inside the
    // lambda, so the reference stays valid after the lambda returns. The OK check and the end of
    // the sheet both read through it and so get the same value from the same text.
    static const KVRTimeFormatter &formatter = [] () -> const KVRTimeFormatter & {
        static KVRTimeFormatter made;
        made.setFormat(KVRTimeFormatClock);
        return made;
    }();
    return formatter;
}

} // namespace

// --- Set-up --------------------------------------------------------------------------------

void PlaylistWindowController::setUpEditingCommands()
{
    // The sheets end through the window's actions.
    routeSheetButtons(
        m_makeLiveClipPanel, this, [this] { makeLiveClipPanelOKButtonPushed(this); },
        [this] { makeLiveClipPanelCancelButtonPushed(this); });
    // Both buttons arrive here through done(), and so does a sheet dismissed by the keyboard.
    // makeLiveClipSheetDidEnd takes any code other than kSheetOK as a cancel.
    connect(m_makeLiveClipPanel, &QDialog::finished, this, [this](int code) { makeLiveClipSheetDidEnd(code); });
    // The activated signal comes from the operator's choice only, not from setCurrentIndex. That
    // lets updateLiveSourcePopupButton refill the pop-up and select an entry without opening the
    // live preferences.
    connect(m_livePopupButton, &QComboBox::activated, this, [this](int index) {
        if (m_livePopupButton->itemData(index, kLivePopupTagRole).toInt() == kEditLiveSourcesTag)
            editLiveSourceMenuItemAction(this);
        else
            m_livePopupButtonIsMixed = false; // a source chosen for every clip
    });
    // Only the buttons are wired here. The finished signal of this sheet is connected in
    // setImageDuration at each opening, because its handler carries the stills of that opening.
    routeSheetButtons(
        m_stillImageDurationPanel, this, [this] { okStillImageDurationPanel(this); },
        [this] { cancelStillImageDurationPanel(this); });

    // The counter menu.
    connect(m_itemElapsedContextualMenuItem, &QAction::triggered, this, [this] { showItemElapsedSelected(this); });
    connect(m_playlistElapsedContextualMenuItem, &QAction::triggered, this,
            [this] { showPlaylistElapsedSelected(this); });
    connect(m_itemRemainingContextualMenuItem, &QAction::triggered, this, [this] { showItemRemainingSelected(this); });
    connect(m_playlistRemainingContextualMenuItem, &QAction::triggered, this,
            [this] { showPlaylistRemainingSelected(this); });

    // The switches.
    connect(m_alphaKeyButton, &QPushButton::clicked, this, [this] { alphaKeyButtonChanged(m_alphaKeyButton); });
    // The document takes the new state first, then loopControlPushed marks it as changed; chain
    // and cue below go the same way. The clicked signal is not sent by setChecked, so
    // updateSwitchButtons can show a document's values without marking it changed.
    connect(m_loopButton, &QPushButton::clicked, this, [this](bool on) {
        if (const auto document = playlistDocument())
            document->setLoop(on);
        loopControlPushed(m_loopButton);
    });
    connect(m_chainButton, &QPushButton::clicked, this, [this](bool on) {
        if (const auto document = playlistDocument())
            document->setChain(on);
        chainControlPushed(m_chainButton);
    });
    connect(m_cueButton, &QPushButton::clicked, this, [this](bool on) {
        if (const auto document = playlistDocument())
            document->setCueMode(on);
        cueControlPushed(m_cueButton);
    });
    connect(m_captureButton, &QPushButton::clicked, this, [this] { captureCurrentFrame(m_captureButton); });

    // The clip menu: after the reveal item, the inspector's panes.
    connect(m_editLiveClipMenuItem, &QAction::triggered, this,
            [this] { editLiveClipMenuItemAction(m_editLiveClipMenuItem); });
    connect(m_revealInFinderMenuItem, &QAction::triggered, this, [this] { revealInFinder(m_revealInFinderMenuItem); });
    m_attributesContextualMenuItem = new QAction(QStringLiteral("Attributes..."), m_clipContextualMenu);
    connect(m_attributesContextualMenuItem, &QAction::triggered, this,
            [this] { setAttributesContextualTarget(m_attributesContextualMenuItem); });
    m_inOutPointContextualMenuItem = new QAction(QStringLiteral("In and Out Points..."), m_clipContextualMenu);
    // With this tag tableView disables the item for a click on two or more rows. Attributes
    // carries no tag and stays available for several clips.
    m_inOutPointContextualMenuItem->setProperty("tag", kSingleClipMenuItemTag);
    connect(m_inOutPointContextualMenuItem, &QAction::triggered, this,
            [this] { setInOutPointContextualTarget(m_inOutPointContextualMenuItem); });
    const QList<QAction *> items = m_clipContextualMenu->actions();
    const qsizetype reveal = items.indexOf(m_revealInFinderMenuItem);
    // The item that follows the reveal item, or null if that one is last or not in the menu;
    // insertActions appends when given null. For [A, Reveal, B] the index is 1, so B is the place:
    // the result is [A, Reveal, separator, Attributes, In and Out Points, B].
    QAction *before = reveal >= 0 && reveal + 1 < items.size() ? items.at(reveal + 1) : nullptr;
    QAction *separator = new QAction(m_clipContextualMenu);
    separator->setSeparator(true);
    m_clipContextualMenu->insertActions(before, {separator, m_attributesContextualMenuItem,
                                                 m_inOutPointContextualMenuItem});

    // The table's own keys, on the clicked rows: Copy, Paste and Remove.
    // Shown with the keys, which stay the table's.
    auto *editingSeparator = new QAction(m_clipContextualMenu);
    editingSeparator->setSeparator(true);
    m_copyContextualMenuItem = new QAction(QStringLiteral("Copy"), m_clipContextualMenu);
    m_copyContextualMenuItem->setShortcut(QKeySequence::Copy);
    m_copyContextualMenuItem->setShortcutVisibleInContextMenu(true);
    connect(m_copyContextualMenuItem, &QAction::triggered, this, [this] {
        // copy() is told no rows and works from the table's selection, so the clicked row has to
        // be selected before it runs. Paste and Remove below depend on the same order.
        selectLastClickedRowForContextualCommand();
        m_tableView->copy();
    });
    m_pasteContextualMenuItem = new QAction(QStringLiteral("Paste"), m_clipContextualMenu);
    m_pasteContextualMenuItem->setShortcut(QKeySequence::Paste);
    m_pasteContextualMenuItem->setShortcutVisibleInContextMenu(true);
    connect(m_pasteContextualMenuItem, &QAction::triggered, this, [this] {
        selectLastClickedRowForContextualCommand();
        m_tableView->paste();
    });
    m_removeContextualMenuItem = new QAction(QStringLiteral("Remove"), m_clipContextualMenu);
    m_removeContextualMenuItem->setShortcut(QKeySequence::Delete);
    m_removeContextualMenuItem->setShortcutVisibleInContextMenu(true);
    connect(m_removeContextualMenuItem, &QAction::triggered, this, [this] {
        selectLastClickedRowForContextualCommand();
        removeSelectedObjects(m_removeContextualMenuItem);
    });
    // None of these is the table's shortcut: the keys already are.
    for (QAction *item : {m_copyContextualMenuItem, m_pasteContextualMenuItem, m_removeContextualMenuItem})
        item->setShortcutContext(Qt::WidgetShortcut);
    // The insertion point is the same as for the panes above, so this group lands after them and
    // still before the item that followed the reveal item.
    m_clipContextualMenu->insertActions(before, {editingSeparator, m_copyContextualMenuItem,
                                                 m_pasteContextualMenuItem, m_removeContextualMenuItem});

    // The window's menu of the editing commands. No mnemonic, and no key of
    // its own: the window's keys are its keyboard map's. A command the map
    // also has a key for shows that key, as a widget shortcut of the menu,
    // which never fires from a menu bar: the key stays the map's, which
    // refuses it while the player is locked.
    m_playlistMenu = m_window->menuBar()->addMenu(QStringLiteral("Playlist"));
    // Adds one entry to the Playlist menu. The entries are not disabled while editing is refused:
    // the commands that edit the list ask shouldAllowPlaylistEditing themselves when they run,
    // since the same commands can be reached by other ways than this menu.
    const auto command = [this](const QString &title, auto action, const QKeySequence &mapKey = {}) {
        QAction *item = m_playlistMenu->addAction(title);
        connect(item, &QAction::triggered, this, action);
        if (!mapKey.isEmpty()) {
            item->setShortcut(mapKey);
            item->setShortcutContext(Qt::WidgetShortcut);
        }
        return item;
    };
    command(QStringLiteral("Add Clips..."), [this] { addClips(this); }, QKeySequence(Qt::ALT | Qt::Key_A));
    command(QStringLiteral("Add Live Clip..."), [this] { addLiveClip(this); });
    command(QStringLiteral("Add Offline Clip..."), [this] { addOfflineClip(this); }, QKeySequence(Qt::ALT | Qt::Key_O));
    command(QStringLiteral("Replace Clip..."), [this] { replaceClip(this); });
    m_playlistMenu->addSeparator();
    command(QStringLiteral("Set Still Image Duration..."), [this] { setImageDuration(this); });
    command(QStringLiteral("Shuffle"), [this] { randomize(this); });
    command(QStringLiteral("Check for Missing Clips"), [this] { checkForMissingClips(this); });
    m_playlistMenu->addSeparator();
    command(QStringLiteral("Capture Frame"), [this] { captureCurrentFrame(this); }, QKeySequence(Qt::Key_G));

    // File and Edit come first; Edit sends to the table and the search bar.
    DocumentMenus::Targets targets;
    targets.table = m_tableView;
    // value(0) answers a default when there is no find item, where at(0) would need the list to
    // have one.
    targets.find = m_findMenuItems.value(0);
    // The Playlist menu has to exist by now: its action is handed over as the place the File and
    // Edit menus are put in relation to.
    m_documentMenus = new DocumentMenus(m_window->menuBar(), m_window, targets, m_playlistMenu->menuAction());
}

// --- Adding and replacing media --------------------------------------------------------------

void PlaylistWindowController::addClips(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Permission is asked before the panel opens, so a refused command never shows it.
    if (!shouldAllowPlaylistEditing())
        return;
    FilePanel::Request request;
    request.kind = FilePanel::Kind::Open;
    request.window = m_window;
    request.canChooseFiles = true;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = true;
    request.configure = [](QFileDialog *dialog) { installOpenPanelFilter(dialog); };
    // The panel answers later, when this window may already be gone. The QPointer turns null in
    // that case, where a captured this would dangle.
    QPointer<PlaylistWindowController> self(this);
    FilePanel::beginSheet(request, [self](bool accepted, const QList<QUrl> &urls) {
        if (!self || !accepted)
            return;
        // The document is asked for again at the answer and not captured, because it may have
        // changed or gone while the panel was open.
        const auto document = self->playlistDocument();
        if (!document)
            return;
        // The selection counts as it stands when the panel closes. With row 2 selected the files
        // go in at row 2; with nothing selected in a list of five they go in at 5, the end.
        const int64_t row = self->selectedRow();
        self->addFilesAndDirectoriesToPlaylist(urls, row >= 0 ? row : document->playlistItemsCount());
    });
}

void PlaylistWindowController::replaceClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    const auto document = playlistDocument();
    FilePanel::Request request;
    request.kind = FilePanel::Kind::Open;
    request.window = m_window;
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    const platform::IndexSet rows = selectedRowIndexes();
    // Only a single selected clip names one folder to start in. With none or several selected, or
    // a clip without a media file, the request's directory stays as it was made.
    if (document && rows.count() == 1) {
        if (const auto item = document->playlistItemAtIndex(rows.first()); item && !item->mediaFilePath().isEmpty())
            request.directory = QFileInfo(item->mediaFilePath()).absolutePath();
    }
    request.configure = [](QFileDialog *dialog) { installOpenPanelFilter(dialog); };
    QPointer<PlaylistWindowController> self(this);
    FilePanel::beginSheet(request, [self](bool accepted, const QList<QUrl> &urls) {
        if (!self || !accepted || urls.isEmpty())
            return;
        const auto document = self->playlistDocument();
        if (!document)
            return;
        // Links lead to the file they name; a link that leads nowhere cannot
        // become an item and changes nothing.
        const QString path = QFileInfo(urls.first().toLocalFile()).canonicalFilePath();
        // canonicalFilePath is empty for a path that does not exist. Leaving before the undo group
        // is opened means that a failed choice adds no undo step.
        if (path.isEmpty()) {
            KVRLogController::logMessage(
                QStringLiteral("Replace: %1 cannot be read; nothing replaced").arg(urls.first().toLocalFile()),
                document->displayName(), 2, false);
            return;
        }
        // One Undo gives every replaced row back.
        platform::UndoManager &undo = document->undoManager();
        // Every way through the loop below must reach endUndoGrouping. The loop skips a row with
        // continue and has no return, which keeps the two calls paired.
        undo.beginUndoGrouping();
        for (qsizetype row : self->selectedRowIndexes()) {
            // Each row gets an item of its own. One item shared by three rows would be a single
            // object, and a later change to one row's clip would show in all three.
            const std::shared_ptr<PlaylistItem> item = PlaylistItem::itemWithMediaFilePath(path);
            if (!item)
                continue;
            // The item learns its document before it enters the list.
            item->setDocument(document);
            document->replaceClipAtIndex(int32_t(row), item);
        }
        undo.endUndoGrouping();
    });
}

void PlaylistWindowController::checkForMissingClips(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // No editing permission is asked for here. The same pass over every item also ends an add of
    // files and an accepted offline clip.
    validateAllPlaylistItems();
}

void PlaylistWindowController::randomize(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    if (!document)
        return;
    // The document is put in its new order first; the durations and the table are then reloaded
    // from it. Reloaded earlier, they would show the old order.
    document->randomize();
    reloadDurationAndInOutPoints();
    reloadClipTableView();
}

// --- Live clips --------------------------------------------------------------------------------

void PlaylistWindowController::addLiveClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    // The empty list is what marks a new clip: it gives the sheet its default title and duration,
    // and makeLiveClipSheetDidEnd inserts a clip when it finds nothing being edited.
    showLiveClipViewForLiveClips({});
}

void PlaylistWindowController::editLiveClipMenuItemAction(QAction *menuItem)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Editing clips of the playlist on air is refused like every edit there.
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    QList<std::shared_ptr<LivePlaylistItem>> clips;
    if (menuItem) {
        // tableView stored this list when the menu was prepared, so the clips are those of the
        // clicked rows, even if the selection is different. The cast lets only live clips through
        // to the sheet.
        for (const auto &item : menuItem->data().value<QList<std::shared_ptr<PlaylistItem>>>()) {
            if (auto live = std::dynamic_pointer_cast<LivePlaylistItem>(item))
                clips.append(std::move(live));
        }
    }
    // An empty list must not go on to the sheet, where it would mean making a new clip.
    if (clips.isEmpty())
        return;
    showLiveClipViewForLiveClips(clips);
}

void PlaylistWindowController::showLiveClipViewForLiveClips(const QList<std::shared_ptr<LivePlaylistItem>> &clips)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Kept for two later readers: updateLiveSourcePopupButton, called below, takes the source
    // names from it, and makeLiveClipSheetDidEnd the clips to change. It therefore has to be set
    // before the pop-up is filled.
    m_liveClipsBeingEdited = clips;

    // The title: the first clip's, "<Multiple Values>" over an empty field
    // when the names differ.
    const QString title = clips.isEmpty() ? QStringLiteral("Untitled Live") : clips.first()->displayName();
    bool mixedTitle = false;
    for (const auto &clip : clips)
        mixedTitle = mixedTitle || clip->displayName() != title;
    // For clips "A", "A" and "B" the field is left empty, with only the placeholder showing. Since
    // the end of the sheet skips an empty title, an OK without typing keeps all three names.
    m_liveClipTitleField->setText(mixedTitle ? QString() : title);
    m_liveClipTitleField->setPlaceholderText(mixedTitle ? kMultipleValues : QString());

    // The duration: an hour for a clip without one.
    double duration = clips.isEmpty() ? 0 : clips.first()->durationInSeconds();
    // Only the value shown is replaced here. The clip itself has no duration until the sheet ends
    // with OK, and then it takes the hour if the field was left alone.
    if (duration == 0)
        duration = 3600;
    bool mixedDuration = false;
    if (!clips.isEmpty()) {
        // The comparison uses the clips' own durations, not the hour put in for display: two clips
        // of 0 s show one hour, while one of 0 s and one of 3600 s count as different.
        const double first = clips.first()->durationInSeconds();
        for (const auto &clip : clips)
            mixedDuration = mixedDuration || std::abs(clip->durationInSeconds() - first) > std::numeric_limits<double>::epsilon();
    }
    // Different durations leave the field empty, which the OK check accepts and the end of the
    // sheet reads as "keep each clip's duration".
    m_liveClipDurationField->setText(mixedDuration ? QString() : m_liveClipTimeFormatter.stringForObjectValue(duration));
    m_liveClipDurationField->setPlaceholderText(mixedDuration ? kMultipleValues : QString());

    // Runs at each opening, so that the pop-up follows the sources configured now and the clips
    // stored above.
    updateLiveSourcePopupButton();
    // open() returns at once; the outcome arrives later through the finished signal.
    m_makeLiveClipPanel->open();
}

// Rebuilds the pop-up from nothing: the configured sources, then missing ones the clips still
// name, then a separator and the edit command. Each entry's data tells what choosing it means: a
// source pointer for a configured source, a plain string for a missing one.
void PlaylistWindowController::updateLiveSourcePopupButton()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_livePopupButton->clear();
    m_livePopupButton->setPlaceholderText(kMultipleValues);
    for (const auto &source : KVRLiveSourceController::sharedLiveSourceController().liveSources()) {
        m_livePopupButton->addItem(source->displayName(), QVariant::fromValue(source));
        // setItemData needs the row of the entry just added, which is the last one, count() - 1.
        // Tag 0 marks it as a real choice, as opposed to the edit command's -1.
        m_livePopupButton->setItemData(m_livePopupButton->count() - 1, 0, kLivePopupTagRole);
    }
    // Sources the clips name that are no longer configured.
    for (const auto &clip : std::as_const(m_liveClipsBeingEdited)) {
        const QString name = clip->liveSourceName();
        // A clip without a source name adds no entry, and neither does one whose source is already
        // listed.
        if (name.isEmpty() || m_livePopupButton->findText(name, Qt::MatchExactly) >= 0)
            continue;
        const QString deleted = QStringLiteral("%1 <Deleted>").arg(name);
        // Two clips that name the same missing source share one entry.
        if (m_livePopupButton->findText(deleted, Qt::MatchExactly) >= 0)
            continue;
        // The data is the bare name without the " <Deleted>" suffix. makeLiveClipSheetDidEnd
        // recognises the entry by its string type and writes that name back to the clip, so the
        // suffix never gets into it.
        m_livePopupButton->addItem(deleted, name);
        m_livePopupButton->setItemData(m_livePopupButton->count() - 1, 0, kLivePopupTagRole);
    }
    // With no sources above it the edit command needs no separator, and it then sits at index 0.
    if (m_livePopupButton->count() > 0)
        m_livePopupButton->insertSeparator(m_livePopupButton->count());
    m_livePopupButton->addItem(QStringLiteral("Edit Live Sources"));
    m_livePopupButton->setItemData(m_livePopupButton->count() - 1, kEditLiveSourcesTag, kLivePopupTagRole);

    // The selection: the first clip's source (or its "<Deleted>" entry);
    // no entry, under "<Multiple Values>", when the clips name different
    // sources, so that an OK that leaves the pop-up alone keeps each
    // clip's own source.
    m_livePopupButtonIsMixed = false;
    const QString first = m_liveClipsBeingEdited.isEmpty() ? QString() : m_liveClipsBeingEdited.first()->liveSourceName();
    // No name to look for, as with a new clip: the first entry is taken. If no source is
    // configured or named, that entry is the edit command, which the end of the sheet does not
    // count as a chosen source.
    if (first.isEmpty()) {
        m_livePopupButton->setCurrentIndex(0);
        return;
    }
    int index = m_livePopupButton->findText(first, Qt::MatchExactly);
    // The plain name is tried first; it is not found only if the source is no longer configured,
    // and the entry with the suffix was added above for that case.
    if (index < 0)
        index = m_livePopupButton->findText(QStringLiteral("%1 <Deleted>").arg(first), Qt::MatchExactly);
    for (const auto &clip : std::as_const(m_liveClipsBeingEdited))
        m_livePopupButtonIsMixed = m_livePopupButtonIsMixed || clip->liveSourceName() != first;
    // Clips naming "Cam 1" and "Cam 2" give -1, which shows the placeholder; clips that both name
    // "Cam 1" give that entry's index.
    m_livePopupButton->setCurrentIndex(m_livePopupButtonIsMixed ? -1 : index);
}

void PlaylistWindowController::editLiveSourceMenuItemAction(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (PlaylistWindowServices *services = PlaylistWindowServices::shared())
        services->showLivePreferences();
    // The choice has left the pop-up standing on the edit command. Rebuilding it lists the sources
    // as they are now and selects again by the clips being edited.
    updateLiveSourcePopupButton();
}

void PlaylistWindowController::makeLiveClipPanelOKButtonPushed(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    double seconds = 0;
    const QString duration = m_liveClipDurationField->text();
    // An empty field passes, because it stands for "leave the durations alone". Text that cannot
    // be read beeps and keeps the sheet open for correction. The value read here only serves the
    // check; the end of the sheet reads the field again.
    if (!duration.trimmed().isEmpty() && !readDuration(m_liveClipTimeFormatter, duration, &seconds)) {
        beep();
        return;
    }
    // done() closes the sheet and sends finished, which brings makeLiveClipSheetDidEnd the code
    // kSheetOK.
    m_makeLiveClipPanel->done(kSheetOK);
}

void PlaylistWindowController::makeLiveClipPanelCancelButtonPushed(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_makeLiveClipPanel->done(kSheetCancelled);
}

void PlaylistWindowController::makeLiveClipSheetDidEnd(int returnCode)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The member is emptied on every way out, cancel included. Otherwise it would keep the clips
    // alive, and a later rebuild of the pop-up would still list their sources.
    const QList<std::shared_ptr<LivePlaylistItem>> edited = std::exchange(m_liveClipsBeingEdited, {});
    const auto document = playlistDocument();
    if (returnCode != kSheetOK || !document)
        return;

    // Nothing edited means a new clip. It runs through the same loop as edited ones and is
    // inserted after it, when all its values are set.
    const QList<std::shared_ptr<LivePlaylistItem>> clips =
        edited.isEmpty() ? QList<std::shared_ptr<LivePlaylistItem>>{std::make_shared<LivePlaylistItem>()} : edited;
    const QString title = m_liveClipTitleField->text();
    double duration = 0;
    // False for an empty field, so clips with different durations keep them. The parse is repeated
    // because the OK check kept no result.
    const bool hasDuration = !m_liveClipDurationField->text().trimmed().isEmpty()
                             && readDuration(m_liveClipTimeFormatter, m_liveClipDurationField->text(), &duration);
    const int index = m_livePopupButton->currentIndex();
    // An index of -1, the state for clips with different sources, and the edit command both count
    // as no choice. The variant then stays invalid, matches neither branch in the loop, and each
    // clip keeps its source.
    const bool sourceChosen = index >= 0 && m_livePopupButton->itemData(index, kLivePopupTagRole).toInt() != kEditLiveSourcesTag;
    const QVariant chosen = sourceChosen ? m_livePopupButton->itemData(index) : QVariant();
    PlaybackController *player = videoPlayer();

    for (const auto &clip : clips) {
        if (!title.isEmpty())
            clip->setDisplayName(title);
        if (hasDuration) {
            // A live clip has no file to take a length from, so the media length and the played
            // length are both set to the typed value.
            clip->setMediaFileDurationInSeconds(duration);
            clip->setDurationInSeconds(duration);
        }
        // The type is tested first because the entry of a missing source holds a string. A null
        // source pointer is refused too, as its name is read just below.
        if (chosen.metaType() == QMetaType::fromType<std::shared_ptr<KVRLiveSource>>()
            && chosen.value<std::shared_ptr<KVRLiveSource>>()) {
            const auto source = chosen.value<std::shared_ptr<KVRLiveSource>>();
            clip->setLiveSource(source);
            clip->setLiveSourceName(source->displayName());
        } else if (chosen.typeId() == QMetaType::QString) {
            // The clip has no source to play from, but it keeps the name, so the sheet can list it
            // as "<Deleted>" again at the next opening.
            clip->setLiveSource(nullptr);
            clip->setLiveSourceName(chosen.toString());
        }
        // The clip takes the frame rate and drop-frame setting of the player; without a player it
        // keeps its own.
        if (player) {
            clip->setFramesPerSecond(player->framesPerSecond());
            clip->setDropFrame(player->dropFrame());
        }
    }

    if (edited.isEmpty()) {
        const int64_t row = selectedRow();
        // The new clip goes in at the selected row, or at row 0 when nothing is selected, unlike
        // addClips, which then appends. An edited clip is in the list already and must not be
        // inserted again.
        document->insertClips({clips.first()}, platform::IndexSet(row >= 0 ? row : 0), selectedRowIndexes(), true);
        return;
    }
    // Clips changed in place: the document has changed, and the start times
    // follow the new durations.
    document->updateChangeCount(platform::Document::ChangeType::Done);
    document->updatePlaylistItemsRelativeStartTimes();
    // The null item stands for no clip in particular: the change concerns the whole list, since
    // the start times of clips after an edited one move too.
    playlistDidChangeForItem(nullptr, ChangeTypeWholeList);
}

// --- Offline placeholder clips ------------------------------------------------------------

void PlaylistWindowController::addOfflineClip(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    // Offers the duration used last time, which offlineClipPanelDidEnd stores under the same key.
    // The field is part of the panel's accessory view, so it is filled before the panel opens.
    m_offlineDurationTextField->setText(m_offlineDurationFormatter.stringForObjectValue(
        platform::Defaults::standard().doubleForKey(kLastOfflineClipDurationKey)));
    FilePanel::Request request;
    // A save panel is used because it can name a file that does not exist yet. Nothing is written
    // to the chosen path here; it only becomes the item's media path.
    request.kind = FilePanel::Kind::Save;
    request.window = m_window;
    request.proposedName = QStringLiteral("Offline Clip.mov");
    request.canCreateDirectories = true;
    request.accessoryView = m_offlineAccessoryView;
    QPointer<PlaylistWindowController> self(this);
    FilePanel::beginSheet(request, [self](bool accepted, const QList<QUrl> &urls) {
        if (self)
            self->offlineClipPanelDidEnd(accepted, urls);
    });
}

void PlaylistWindowController::offlineClipPanelDidEnd(bool accepted, const QList<QUrl> &urls)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_lastOfflineClipName.clear();
    const auto document = playlistDocument();
    if (!accepted || urls.isEmpty() || !document)
        return;
    // The panel never asked to replace an existing file: that file is named,
    // and stays as it is.
    const QString path = urls.first().toLocalFile();
    const bool exists = QFileInfo::exists(path);
    // The length comes from the panel's accessory field, since a file that is not there cannot
    // supply one.
    const double duration = m_offlineDurationFormatter.doubleValueFromString(m_offlineDurationTextField->text());

    const std::shared_ptr<PlaylistItem> item = PlaylistItem::itemWithMediaFilePath(path);
    if (PlaybackController *player = videoPlayer()) {
        item->setFramesPerSecond(player->framesPerSecond());
        item->setDropFrame(player->dropFrame());
    }
    item->setMediaFileDurationInSeconds(duration);
    item->setDurationInSeconds(duration);
    // A path without a file is marked offline at once; one that names an existing file is left for
    // the validation below to judge.
    item->setValidationStatus(exists ? PlaylistItem::ValidationStatusNotYetValidated
                                     : PlaylistItem::ValidationStatusOffline);
    const int64_t row = selectedRow();
    document->insertClips({item}, platform::IndexSet(row >= 0 ? row : 0), selectedRowIndexes(), true);
    // The pass goes over the document's own items, so it has to follow the insertion to include
    // the new one.
    validateAllPlaylistItems();

    platform::Defaults &defaults = platform::Defaults::standard();
    // Reached only after an accepted panel: a cancel leaves the last duration as it was.
    defaults.setValue(kLastOfflineClipDurationKey, duration);
}

// --- Still images ------------------------------------------------------------------------------

void PlaylistWindowController::setImageDuration(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    const auto document = playlistDocument();
    if (!document)
        return;
    QList<std::shared_ptr<PlaylistItem>> stills;
    const PlaylistDocument::ItemList selected = document->playlistItemsAtIndexes(selectedRowIndexes());
    // The selection is walked from its end, so stills at rows 1, 3 and 5 are gathered as 5, 3, 1.
    // Clips that are not stills are passed over.
    for (auto it = selected.crbegin(); it != selected.crend(); ++it) {
        if ((*it)->isStillImage())
            stills.append(*it);
    }
    // The alert appears only if the selection holds no still at all. In a mixed selection the
    // stills are changed and the rest is left alone.
    if (stills.isEmpty()) {
        platform::Alert(QStringLiteral("Invalid Clips Error!"),
                        QStringLiteral("None of the selected clips is a still image, so you cannot change their "
                                       "durations."),
                        {QStringLiteral("OK")}, 0)
            .runModal();
        return;
    }
    // The sheet carries its items until it ends.
    connect(
        m_stillImageDurationPanel, &QDialog::finished, this,
        [this, stills](int code) { stillImageDurationSheetDidEnd(code, stills); }, Qt::SingleShotConnection);
    // The handler is connected before the opening and only for one shot. A lasting connection
    // would run again at the next opening and give the new duration to this selection's stills as
    // well.
    m_stillImageDurationPanel->open();
}

void PlaylistWindowController::okStillImageDurationPanel(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    double seconds = 0;
    // Stricter than the live clip sheet: an empty field is refused, and so is a readable 0, since
    // a still needs a length to be shown. The sheet stays open after the beep.
    if (!readDuration(stillImageDurationFormatter(), m_stillImageDurationTextField->text(), &seconds) || seconds <= 0) {
        beep();
        return;
    }
    m_stillImageDurationPanel->done(kSheetOK);
}

void PlaylistWindowController::cancelStillImageDurationPanel(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_stillImageDurationPanel->done(kSheetCancelled);
}

void PlaylistWindowController::stillImageDurationSheetDidEnd(int returnCode,
                                                            const QList<std::shared_ptr<PlaylistItem>> &items)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    double seconds = 0;
    // The field is read again with the formatter the OK check used, so the value is the one that
    // check let through. On a cancel the test stops at the return code and the text is not read.
    if (returnCode != kSheetOK || !document
        || !readDuration(stillImageDurationFormatter(), m_stillImageDurationTextField->text(), &seconds))
        return;
    for (const auto &item : items) {
        // The new media length has to be in place before updateDuration() runs, or the item would
        // update itself from the old one.
        item->setMediaFileDurationInSeconds(seconds);
        item->updateDuration();
    }
    // Done once after the loop: start times depend on the clips before them, so they are worked
    // out when all the new durations are set.
    document->updateChangeCount(platform::Document::ChangeType::Done);
    document->updatePlaylistItemsRelativeStartTimes();
    playlistDidChangeForItem(nullptr, ChangeTypeWholeList);
}

// --- Details level and counters ------------------------------------------------------------

void PlaylistWindowController::detailsLevelSegmentedControlPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const int level = m_detailsLevelSegmentedControl->selectedSegment();
    const auto document = playlistDocument();
    // A negative segment means none is selected. It has to be caught before the cast to uint64_t
    // below, which would turn -1 into a huge level.
    if (level < 0 || !document)
        return;
    document->setDetailsLevel(uint64_t(level));
    platform::Defaults &defaults = platform::Defaults::standard();
    // The level is kept in two places: in this document, and under the default details level key
    // in the settings.
    defaults.setValue(kDefaultDetailsLevelKey, level);
    defaults.synchronize();

    // Every row takes the level's height at once; the row the operator
    // works on stays in sight.
    const int64_t row = selectedRow();
    // The default height serves rows that come later; the loop gives each row already there the
    // height answered for it.
    m_tableView->verticalHeader()->setDefaultSectionSize(tableViewHeightOfRow(0));
    for (int section = 0; section < m_tableView->verticalHeader()->count(); ++section)
        m_tableView->verticalHeader()->resizeSection(section, tableViewHeightOfRow(section));
    m_tableCellView->setLevelOfDetails(level);
    m_tableView->viewport()->update();
    // The scroll range follows the new heights only once the table lays
    // itself out: lay it out now, so the row is not clamped to the old range.
    m_tableView->doItemsLayout();
    // No selection gives a negative row and leaves the scroll position alone. The upper bound
    // keeps a row that the model does not have from being asked for.
    if (row >= 0 && row < m_tableModel->rowCount())
        m_tableView->scrollTo(m_tableModel->index(int(row), clipInfoTableColumn));
}

// The four items form two pairs, elapsed and remaining, and each pair follows one flag. Setting
// both items from it leaves exactly one of the pair checked.
void PlaylistWindowController::updateCounterContextualMenu()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_playlistRemainingContextualMenuItem->setChecked(m_showPlaylistRemaining);
    m_itemRemainingContextualMenuItem->setChecked(!m_showPlaylistRemaining);
    m_playlistElapsedContextualMenuItem->setChecked(m_showPlaylistElapsed);
    m_itemElapsedContextualMenuItem->setChecked(!m_showPlaylistElapsed);
}

void PlaylistWindowController::showItemElapsedSelected(const void *)
{
    // This and the three methods below work alike: the flag, the stored setting, then both check
    // marks of the pair. Both marks are set outright because triggering a checkable action can
    // toggle it, and choosing the entry that is already on would then leave the pair with none
    // checked.
    m_showPlaylistElapsed = false;
    platform::Defaults::standard().setValue(kShowPlaylistElapsedKey, false);
    platform::Defaults::standard().synchronize();
    m_itemElapsedContextualMenuItem->setChecked(true);
    m_playlistElapsedContextualMenuItem->setChecked(false);
}

void PlaylistWindowController::showPlaylistElapsedSelected(const void *)
{
    m_showPlaylistElapsed = true;
    platform::Defaults::standard().setValue(kShowPlaylistElapsedKey, true);
    platform::Defaults::standard().synchronize();
    m_playlistElapsedContextualMenuItem->setChecked(true);
    m_itemElapsedContextualMenuItem->setChecked(false);
}

void PlaylistWindowController::showItemRemainingSelected(const void *)
{
    // The remaining counter has its own flag and key, so this choice leaves the elapsed counter as
    // it is: one can show the item while the other shows the playlist.
    m_showPlaylistRemaining = false;
    platform::Defaults::standard().setValue(kShowPlaylistRemainingKey, false);
    platform::Defaults::standard().synchronize();
    m_itemRemainingContextualMenuItem->setChecked(true);
    m_playlistRemainingContextualMenuItem->setChecked(false);
}

void PlaylistWindowController::showPlaylistRemainingSelected(const void *)
{
    m_showPlaylistRemaining = true;
    platform::Defaults::standard().setValue(kShowPlaylistRemainingKey, true);
    platform::Defaults::standard().synchronize();
    m_playlistRemainingContextualMenuItem->setChecked(true);
    m_itemRemainingContextualMenuItem->setChecked(false);
}

// --- Switches ----------------------------------------------------------------------------------

void PlaylistWindowController::alphaKeyButtonChanged(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The state goes straight to the player and is not stored in the document, so this switch does
    // not mark the document as changed.
    if (PlaybackController *player = videoPlayer())
        player->setAlphaKeyState(m_alphaKeyButton->isChecked());
}

// Only marks the document as changed. The value was handed over by the click handler in
// setUpEditingCommands just before, so a call from elsewhere has to set it first. The chain and
// cue methods below are built the same way.
void PlaylistWindowController::loopControlPushed(const void *)
{
    if (const auto document = playlistDocument())
        document->updateChangeCount(platform::Document::ChangeType::Done);
}

void PlaylistWindowController::chainControlPushed(const void *)
{
    if (const auto document = playlistDocument())
        document->updateChangeCount(platform::Document::ChangeType::Done);
}

void PlaylistWindowController::cueControlPushed(const void *)
{
    if (const auto document = playlistDocument())
        document->updateChangeCount(platform::Document::ChangeType::Done);
}

// Carries the state from the document to the buttons, the opposite way to the click handlers.
// Without a document the buttons keep what they show.
void PlaylistWindowController::updateSwitchButtons()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return;
    m_loopButton->setChecked(document->loop());
    m_chainButton->setChecked(document->chain());
    m_cueButton->setChecked(document->cueMode());
}

// --- Frame grab ----------------------------------------------------------------------------------

QString PlaylistWindowController::captureFileNameForDate(const QDateTime &date)
{
    // Year and month, then "i-", the day, and the time of day: the name the
    // grabs have always had (no extension).
    return QString::asprintf("%04li%02lii-%02li %02lih%02lim%02lis", long(date.date().year()),
                             long(date.date().month()), long(date.date().day()), long(date.time().hour()),
                             long(date.time().minute()), long(date.time().second()));
}

void PlaylistWindowController::captureCurrentFrame(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A window that is not the player's delegate grabs nothing, even if a player exists.
    if (!m_isPlayerDelegate)
        return;
    PlaybackController *player = videoPlayer();
    if (!player)
        return;
    const platform::Defaults &defaults = platform::Defaults::standard();
    QString folder = defaults.stringForKey(kJPEGDestinationFolderKey);
    // An empty setting means the user's Pictures folder, never the working
    // folder the program happened to start in.
    if (folder.isEmpty()) {
        folder = platform::Folders::picturesFolder();
        // Only the fallback folder is created when missing; a folder from the settings is used as
        // it is given.
        QDir().mkpath(folder);
    }
    // The name is exact to the second: a grab at 14:07:09 ends in "14h07m09s". QDir::filePath
    // joins it to the folder with a separator where one is needed.
    player->captureCurrentFrameToFileAtPath(QDir(folder).filePath(captureFileNameForDate(platform::Clock::now())));
    if (defaults.boolForKey(kJPEGPlaySoundKey))
        playSound(QStringLiteral("Grab"));
}

void PlaylistWindowController::clearCaptureButton()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Releases only the pressed look of the button. setDown sends no clicked signal, so this
    // cannot start another grab.
    m_captureButton->setDown(false);
}

std::function<void(const QString &)> PlaylistWindowController::setPlaySoundFunction(
    std::function<void(const QString &)> play)
{
    // The former player is moved out and handed back, so that a caller can put it in place again
    // later. A moved-from function has no specified content, which is why the holder is assigned
    // right after, even when the new function is empty.
    std::function<void(const QString &)> previous = std::move(playSoundFunction());
    playSoundFunction() = std::move(play);
    return previous;
}

void PlaylistWindowController::playSound(const QString &name)
{
    // An empty holder has to be tested first: calling an empty std::function throws.
    if (playSoundFunction())
        playSoundFunction()(name);
    else
        QApplication::beep(); // no named system sounds here: the bell
}
