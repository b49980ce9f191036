// The playlist window's item table: its data source, the clipboard, drag and
// drop, deleting, the item-count line, the counter reset and the answers to
// the progress bars.
#include "ui/PlaylistWindowController.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaybackProgressView.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSortFilterProxyModel>

namespace {

// The window whose rows were last written to a clipboard or a drag: one for
// the process, owning nothing (a closed window reads as none).
QPointer<PlaylistWindowController> &dragSource()
{
    static QPointer<PlaylistWindowController> window;
    return window;
}

// Holds the replacement for the system beep, empty until one is stored. It is handed out by
// reference, so setBeepFunction writes the same object that beep reads.
std::function<void()> &beepFunction()
{
    static std::function<void()> function;
    return function;
}

// A copy of a row's item for the clipboard or a duplicate: the item's own
// copy forgets what kind of media it is, and nothing validates a copy of a
// valid item again, so a still would go on air as a movie, for as long as
// its reader says rather than for the duration it was given.
std::shared_ptr<PlaylistItem> copyOfRow(const PlaylistItem &item)
{
    std::shared_ptr<PlaylistItem> copy = item.copy();
    copy->setIsStillImage(item.isStillImage());
    copy->setIsSoundFile(item.isSoundFile());
    return copy;
}

// The open panel's entries that the window cannot take are shown disabled.
class OpenPanelFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // The base class decides the flags and this only takes bits away, so a refused entry stays
    // visible in the dialog but can be neither chosen nor entered.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        // Paths can be read only from a file system model. With another source model, or for an
        // invalid index, the base flags stand unchanged.
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files || !index.isValid())
            return flags;
        // The index belongs to this proxy. It has to be mapped to the source model before that
        // model can give a path for it.
        const QString path = files->filePath(mapToSource(index));
        if (!PlaylistWindowController::panelShouldEnableURL(QUrl::fromLocalFile(path)))
            flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return flags;
    }
};

// New identities for items read from a clipboard or a drag, or copied.
void giveNewUniqueIDs(const QList<std::shared_ptr<PlaylistItem>> &items)
{
    // The items are changed in place through their shared pointers. The callers do this before
    // they insert the items, so the document never receives one still carrying the identity of the
    // row it was copied from.
    for (const auto &item : items)
        item->setUniqueID(GenerateUniqueID::generateUniqueID());
}

} // namespace

// --- Data source ------------------------------------------------------------------------

int PlaylistWindowController::rowHeightForDetailsLevel(uint64_t detailsLevel)
{
    // Levels 0 and 1 have heights of their own and every higher level shares the tallest, so an
    // unexpected level still gives a usable row.
    switch (detailsLevel) {
    case 0:
        return 28;
    case 1:
        return 44;
    default:
        return 58;
    }
}

int64_t PlaylistWindowController::numberOfRowsInTableView() const
{
    const auto document = playlistDocument();
    return document ? document->playlistItemsCount() : 0;
}

// Without a document the answer is null, which matches the row count of 0 given above.
std::shared_ptr<PlaylistItem> PlaylistWindowController::tableViewObjectValueForRow(int64_t row) const
{
    const auto document = playlistDocument();
    return document ? document->playlistItemAtIndex(row) : nullptr;
}

// The row number is ignored: the height depends on the document's details level alone, so all rows
// are equally high. Without a document the level reads as 0 and the height is 28.
int PlaylistWindowController::tableViewHeightOfRow(int64_t) const
{
    return rowHeightForDetailsLevel(detailsLevel());
}

// Undo in this window works on the document's own manager. The pointer is borrowed from the
// document, so it must not be kept beyond the document's life.
platform::UndoManager *PlaylistWindowController::windowWillReturnUndoManager() const
{
    const auto document = playlistDocument();
    return document ? &document->undoManager() : nullptr;
}

uint64_t PlaylistWindowController::detailsLevel() const
{
    const auto document = playlistDocument();
    return document ? document->detailsLevel() : 0;
}

bool PlaylistWindowController::thumbnailsViewMode() const
{
    const auto document = playlistDocument();
    return document && document->showThumbnails();
}

bool PlaylistWindowController::playlistIsInChainMode() const
{
    const auto document = playlistDocument();
    return document && document->chain();
}

bool PlaylistWindowController::selectedRowIsPlaying() const
{
    const auto document = playlistDocument();
    if (!document || !m_currentlyPlayingClip)
        return false;
    // The clip is looked for by pointer among the selected items, so a duplicate of the playing
    // clip in a selected row does not count as playing.
    return document->playlistItemsAtIndexes(selectedRowIndexes()).contains(m_currentlyPlayingClip);
}

// --- The drag source ---------------------------------------------------------------------

PlaylistWindowController *PlaylistWindowController::dragSourceWindow()
{
    return dragSource().data();
}

void PlaylistWindowController::setDragSourceWindow(PlaylistWindowController *window)
{
    dragSource() = window;
}

// --- Clipboard ----------------------------------------------------------------------------

bool PlaylistWindowController::copyRowsToPasteboard(const platform::IndexSet &rows, QMimeData *pasteboard)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document || !pasteboard)
        return false;
    // The rows go out in two forms: an archive of copies, which playlist windows read back as
    // items, and a list of file URLs for programs that know only files.
    PlaylistDocument::ItemList copies;
    QList<QUrl> files;
    for (const auto &item : document->playlistItemsAtIndexes(rows)) {
        copies.append(copyOfRow(*item));
        // A URI list has no empty entry: an item without a media file is
        // left out of the file names.
        const QString path = item->mediaFilePath();
        if (!path.isEmpty())
            files.append(QUrl::fromLocalFile(path));
    }
    // The archive is made before anything is written, so when it fails the pasteboard, the
    // remembered row and the drag source are all left as they were.
    const platform::Result<QByteArray> archive = PlaylistItem::archivedDataWithItems(copies);
    if (!archive)
        return false;
    pasteboard->setData(kPlaylistItemsDragInfoType, *archive);
    pasteboard->setUrls(files);
    // A single row is remembered by number: tableViewValidateDrop refuses a drop at that row, and
    // tableViewAcceptDrop moves it from there.
    if (rows.count() == 1)
        m_movedRow = int32_t(rows.first());
    setDragSourceWindow(this);
    return true;
}

bool PlaylistWindowController::pasteRowsFromPasteboard(const QMimeData *pasteboard)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document || !pasteboard || !pasteboard->hasFormat(kPlaylistItemsDragInfoType))
        return false;
    const QByteArray data = pasteboard->data(kPlaylistItemsDragInfoType);
    // The format can be announced with nothing behind it, so empty data is turned away here
    // without a log entry. Data that cannot be read is logged below.
    if (data.isEmpty())
        return false;
    platform::Result<QList<std::shared_ptr<PlaylistItem>>> items = PlaylistItem::itemsWithArchivedData(data);
    if (!items) {
        KVRLogController::logMessage(QStringLiteral("Playlist: nothing pasted: %1").arg(items.error().description()),
                                     document->displayName(), 2, false);
        return false;
    }
    // The same clipboard can be pasted several times, and each paste reads the archive afresh.
    // Without new identities the pasted items would share theirs with one another.
    giveNewUniqueIDs(*items);
    const platform::IndexSet selected = selectedRowIndexes();
    // Pasting goes above the first selected row, or to the end when nothing is selected. With row
    // 5 selected and three items on the clipboard, the new items take rows 5, 6 and 7.
    const qsizetype index = selected.isEmpty() ? document->playlistItemsCount() : selected.first();
    const platform::IndexSet indexes = platform::IndexSet::range(index, items->size());
    // The name is set before the change it describes, here and before the other edits in this
    // file.
    document->setCurrentOperationName(QStringLiteral("Paste"));
    document->insertClips(*items, indexes, indexes, true);
    playlistDidChangeForItem(nullptr, -1);
    setDragSourceWindow(nullptr);
    return true;
}

// --- Drag and drop ----------------------------------------------------------------------

bool PlaylistWindowController::tableViewWriteRowsWithIndexes(const platform::IndexSet &rows, QMimeData *pasteboard)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The rows are recorded before the guard is asked. A drop within the table, the drop check and
    // clipDraggedToTrash all read them later, because the pasteboard itself does not carry row
    // numbers.
    m_draggingRowIndexes = rows;
    if (canModifyPlaylistItemsAtIndexes(rows))
        return copyRowsToPasteboard(rows, pasteboard);
    // The guard only says no, not why. The player's lock is asked separately to choose the
    // message; any other refusal gets the one about playing or cued items.
    const PlaybackController *player = videoPlayer();
    if (player && player->isLocked()) {
        platform::Alert(QStringLiteral("Playback is locked!"),
                        QStringLiteral("You can not modify a playing playlist when the playback control is locked. "
                                       "To modify this playlist, click on the lock icon above."),
                        {QStringLiteral("OK")}, 0)
            .runModal();
    } else {
        platform::Alert(QStringLiteral("Warning"),
                        QStringLiteral("You can not move a playing or cued item. Change your selection, or stop the "
                                       "playback to be able to move your selection."),
                        {QStringLiteral("OK")}, 0)
            .runModal();
    }
    // Returning false comes after the modal alert has closed and tells the table that no rows were
    // written.
    return false;
}

// The answer depends on where the drag comes from: files from outside are checked one by one, rows
// from another window need no check, and rows of this table are refused where dropping them would
// change nothing.
DraggableTableViewDataSource::DragOperation PlaylistWindowController::tableViewValidateDrop(const QMimeData *pasteboard,
                                                                                          int64_t row, bool onRow,
                                                                                          bool copyKey)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Drops are taken between rows only, not on a row. This exit comes before the dragging flag is
    // touched, so it does not need the refuse helper.
    if (onRow || !shouldAllowPlaylistEditing() || !pasteboard)
        return DragOperationNone;
    m_tableView->setIsDragging(true);
    // Each later refusal goes through this helper, so that the table does not keep the dragging
    // flag set just above for a drop that cannot happen.
    const auto refuse = [this] {
        m_tableView->setIsDragging(false);
        return DragOperationNone;
    };

    // The reference names where rows came from only for a drag that carries
    // rows: files dragged in after a Copy here are still the desktop's.
    PlaylistWindowController *source =
        pasteboard->hasFormat(kPlaylistItemsDragInfoType) ? dragSourceWindow() : nullptr;

    if (!source) {
        // From a file manager or another program: files the player plays,
        // playlists, folders and paths that no longer exist.
        for (const QUrl &url : pasteboard->urls()) {
            // One unsuitable entry refuses the whole drag: a URL that is not local, a link leading
            // nowhere or a file of an unknown kind.
            if (!url.isLocalFile())
                return refuse();
            QFileInfo info(url.toLocalFile());
            QString path = info.absoluteFilePath();
            // The link test is needed beside the existence test, because a broken link counts as
            // not existing and would otherwise pass as a missing path. What does exist is judged
            // by its resolved target, so a link to a movie is treated as the movie.
            if (info.isSymLink() || info.exists()) {
                path = info.canonicalFilePath();
                // A link that leads nowhere.
                if (path.isEmpty())
                    return refuse();
                info = QFileInfo(path);
            }
            // Folders and missing paths skip this test. A file passes if the player accepts it or
            // if it has a playlist format other than 0. The two flags are filled in by the call
            // but not used here.
            if (info.exists() && !info.isDir()) {
                bool isImage = false;
                bool isAudioOnly = false;
                if (!DevicePlaybackController::isAcceptableFileAtPath(path, &isImage, &isAudioOnly)
                    && PlaylistDocument::playlistDocumentFormatAtPath(path) == 0)
                    return refuse();
            }
        }
        return DragOperationCopy;
    }

    if (source != this)
        return copyKey ? DragOperationCopy : DragOperationMove;

    // Within the table.
    if (row == m_movedRow)
        return refuse();
    // A copy leaves the dragged rows in place, so it may land inside their block. The tests below
    // concern moves only.
    if (copyKey)
        return DragOperationCopy;
    if (m_draggingRowIndexes.isEmpty())
        return refuse();
    const int64_t first = m_draggingRowIndexes.first();
    const int64_t last = m_draggingRowIndexes.last();
    // Rows with a gap between them always move, since the drop brings them together. Rows 2 and 5
    // make a count of 2 against a span of 4, so even a drop between them changes the order.
    if (m_draggingRowIndexes.count() != last - first + 1)
        return DragOperationMove;
    // For a block of rows 3 to 5, first is 3 and last is 5. Drops at rows 3, 4, 5 and 6 are
    // refused, while row 2 and row 7 are the nearest that move the block.
    if (row < first || row >= last + 2)
        return DragOperationMove;
    // Inside the dragged block or just below it: the rows would not move.
    return refuse();
}

bool PlaylistWindowController::tableViewAcceptDrop(const QMimeData *pasteboard, int64_t row, bool copyKey)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Cleared before any test, so the table leaves its dragging state whether or not the drop is
    // then accepted.
    m_tableView->setIsDragging(false);
    const auto document = playlistDocument();
    if (!document || !pasteboard)
        return false;

    // Rows are looked for before URLs because copyRowsToPasteboard writes both. In the other order
    // a dragged row would come in as a plain file and lose the settings of its item.
    if (pasteboard->hasFormat(kPlaylistItemsDragInfoType)) {
        PlaylistWindowController *source = dragSourceWindow();
        // The source is read first and then forgotten, whatever comes of the drop, so that a later
        // drag is not taken for one from the same window.
        setDragSourceWindow(nullptr);
        if (source == this) {
            bool deposited = false;
            // One row is moved by its remembered number, several by the set recorded when the drag
            // began. With neither there is nothing to deposit.
            if (m_draggingRowIndexes.count() == 1)
                deposited = tableViewDidDepositRowIndexes(platform::IndexSet(m_movedRow), row, copyKey);
            else if (m_draggingRowIndexes.count() > 1)
                deposited = tableViewDidDepositRowIndexes(m_draggingRowIndexes, row, copyKey);
            else
                return false;
            m_movedRow = -1;
            return deposited;
        }

        // Another window (or another program): the rows are copied here and
        // stay where they came from.
        platform::Result<QList<std::shared_ptr<PlaylistItem>>> items =
            PlaylistItem::itemsWithArchivedData(pasteboard->data(kPlaylistItemsDragInfoType));
        if (!items) {
            KVRLogController::logMessage(QStringLiteral("Playlist: nothing dropped: %1").arg(items.error().description()),
                                         document->displayName(), 2, false);
            return false;
        }
        giveNewUniqueIDs(*items);
        // A negative row stands for the end of the list. Two items dropped at row 4 take rows 4
        // and 5.
        const qsizetype at = row < 0 ? document->playlistItemsCount() : qsizetype(row);
        document->setCurrentOperationName(QStringLiteral("Add"));
        document->insertClips(*items, platform::IndexSet::range(at, items->size()), selectedRowIndexes(), true);
        playlistDidChangeForItem(nullptr, -1);
        // The start times are brought up to date once the new items are in place, and the count
        // line is written after that.
        document->updatePlaylistItemsRelativeStartTimes();
        updateClipCountTextField();
        return true;
    }

    if (pasteboard->hasUrls()) {
        QList<QUrl> files;
        for (const QUrl &url : pasteboard->urls()) {
            // All or nothing: a single URL that is not a local file refuses the drop before any
            // file has been added.
            if (!url.isLocalFile())
                return false;
            files.append(QUrl::fromLocalFile(url.toLocalFile()));
        }
        return addFilesAndDirectoriesToPlaylist(files, row);
    }
    return false;
}

// Carries out a drop within the table. A copy inserts new items at the drop row, while a move
// takes the items out and puts the same ones back, so they keep their identities.
bool PlaylistWindowController::tableViewDidDepositRowIndexes(const platform::IndexSet &rows, int64_t row,
                                                             bool isACopy)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return false;
    const PlaylistDocument::ItemList items = document->playlistItemsAtIndexes(rows);
    // The item count falls short of the row count if a row no longer exists, and then nothing is
    // touched. A drop row equal to the number of items is valid and means the end.
    if (items.size() != rows.count() || row < 0 || row > document->playlistItemsCount())
        return false;
    if (isACopy) {
        PlaylistDocument::ItemList copies;
        for (const auto &item : items)
            copies.append(copyOfRow(*item));
        giveNewUniqueIDs(copies);
        const platform::IndexSet target = platform::IndexSet::range(row, copies.size());
        document->setCurrentOperationName(QStringLiteral("Duplicate"));
        document->insertClips(copies, target, selectedRowIndexes(), true);
        selectRowsAtIndexes(target);
    } else {
        // The rows above the drop row leave it: the block lands just above
        // where it was dropped.
        qsizetype before = 0;
        // Take A B C D E and drop rows 1 and 2 at row 4. Both lie above it, so before is 2 and the
        // target is rows 2 and 3, which gives A D B C E.
        for (qsizetype index : rows)
            before += index < row ? 1 : 0;
        const platform::IndexSet target = platform::IndexSet::range(row - before, items.size());
        document->setCurrentOperationName(QStringLiteral("Move"));
        // Removing has to come before inserting, because the target rows are counted in the list
        // without the moved items. The local list keeps those items alive in between.
        document->removeClipsAtIndexes(rows, selectedRowIndexes(), false);
        document->insertClips(items, target, target, true);
        selectRowsAtIndexes(target);
    }
    // Both branches change the order or the number of items, so the start times, the count line
    // and the duration and in and out displays are all refreshed here.
    document->updatePlaylistItemsRelativeStartTimes();
    updateClipCountTextField();
    reloadDurationAndInOutPoints();
    return true;
}

void PlaylistWindowController::tableViewDraggingSessionEnded(DragOperation)
{
    // An accepted drop of rows has already cleared this. It matters for a drag that was cancelled
    // or ended somewhere else.
    setDragSourceWindow(nullptr);
}

void PlaylistWindowController::clipDraggedToTrash()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document || !shouldAllowPlaylistEditing() || m_draggingRowIndexes.isEmpty())
        return;
    document->setCurrentOperationName(QStringLiteral("Delete"));
    // The rows removed are those recorded at the start of the drag, not the current selection,
    // which may be different.
    document->removeClipsAtIndexes(m_draggingRowIndexes, selectedRowIndexes(), true);
}

// --- Open panel ---------------------------------------------------------------------------

bool PlaylistWindowController::panelShouldEnableURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    if (info.isDir()) {
        // A folder the application opens as a document is a package: chosen
        // whole only when the player plays it.
        const platform::DocumentController *controller = platform::DocumentController::shared();
        // Ordinary folders stay enabled so that the user can open them and reach the files inside.
        // The same holds for every folder when there is no document controller to ask.
        if (!controller || !controller->typeForContentsOfURL(url))
            return true;
    }
    bool isImage = false;
    bool isAudioOnly = false;
    // Only the player's answer counts here, so unlike a drop the panel does not enable a file
    // merely because it is a playlist.
    return DevicePlaybackController::isAcceptableFileAtPath(info.absoluteFilePath(), &isImage, &isAudioOnly);
}

void PlaylistWindowController::installOpenPanelFilter(QFileDialog *panel)
{
    // Only the dialog drawn by Qt takes a proxy model.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    // The option above must be set first for the model to take effect. The panel is the filter's
    // parent and destroys it along with itself.
    panel->setProxyModel(new OpenPanelFilter(panel));
}

// --- Guards and deleting --------------------------------------------------------------------

bool PlaylistWindowController::canModifyPlaylistItemsAtIndexes(const platform::IndexSet &rows) const
{
    if (!shouldAllowPlaylistEditing())
        return false;
    const auto document = playlistDocument();
    if (!document)
        return true;
    // A single locked item refuses the whole set, so callers never change just some of the rows.
    // An empty set passes.
    for (const auto &item : document->playlistItemsAtIndexes(rows)) {
        if (item->isLocked())
            return false;
    }
    return true;
}

void PlaylistWindowController::removeSelectedObjects(const void *)
{
    removeSelectedObjectsNamed(QStringLiteral("Delete"));
}

// Used for deleting under another operation name as well. Two refusals differ: when editing is not
// allowed it only beeps, and when a selected item is locked it explains itself in an alert.
void PlaylistWindowController::removeSelectedObjectsNamed(const QString &operationName)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!shouldAllowPlaylistEditing()) {
        beep();
        return;
    }
    const platform::IndexSet rows = selectedRowIndexes();
    const auto document = playlistDocument();
    if (document && !rows.isEmpty()) {
        if (canModifyPlaylistItemsAtIndexes(rows)) {
            document->setCurrentOperationName(operationName);
            // The selection and the rows to remove are the same set here, unlike in
            // clipDraggedToTrash.
            document->removeClipsAtIndexes(rows, rows, true);
        } else {
            platform::Alert(QStringLiteral("Warning!"),
                            QStringLiteral("You can not delete a playing or cued item. Change your selection, or stop "
                                           "the playback to be able to delete your selection."),
                            {QStringLiteral("OK")}, 0)
                .runModal();
        }
    }
    // The selection is cleared even when the alert was shown or nothing was selected, but not
    // after the beep, which returns earlier.
    m_tableView->clearSelection();
    updateClipInspectorContents();
}

// --- Counters ------------------------------------------------------------------------------

QString PlaylistWindowController::playlistDurationString() const
{
    const auto document = playlistDocument();
    if (!document)
        return QStringLiteral("00:00:00");
    return durationTimecodeString(document->playlistDurationInSeconds());
}

QString PlaylistWindowController::durationTimecodeString(double seconds) const
{
    const PlaybackController *player = videoPlayer();
    // Without a player, or with one that reports no positive rate, times are counted at 25 frames
    // per second. The comparison with 0 keeps a zero rate out of the time code calculation.
    const double framesPerSecond = player && player->framesPerSecond() > 0 ? player->framesPerSecond() : 25.0;
    // Drop frame exists at 29.97 and 59.94 only.
    const bool dropFrame = KVRTimeCodeUtility::dropFrameAvailableForRate(
        KVRTimeCodeUtility::videoRateTypeWithDouble(framesPerSecond, false));
    // Negative times are shown as zero.
    return KVRTimeCodeUtility::timeCodeStringWithSeconds(std::max(seconds, 0.0), framesPerSecond, dropFrame);
}

void PlaylistWindowController::updateClipCountTextField()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    const qsizetype count = document ? document->playlistItemsCount() : 0;
    m_clipCountTextField->setText(count == 1
                                      ? QStringLiteral("Playlist: %1 (%2 item)").arg(playlistDurationString()).arg(count)
                                      : QStringLiteral("Playlist: %1 (%2 items)").arg(playlistDurationString()).arg(count));
    // The hint to drop videos shows only while the list is empty, so this must run after each
    // change in the number of items.
    m_dropVideoPlaylistHereImageView->setVisible(count == 0);
}

void PlaylistWindowController::resetCounters()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    m_elapsedItemTimeInSeconds = 0;
    m_remainingItemTimeInSeconds = 0;
    m_elapsedPlaylistTimeInSeconds = 0;
    // After a reset nothing has played, so the whole playlist is still to come, while the times of
    // the item itself are zero.
    m_remainingPlaylistTimeInSeconds = document ? document->playlistDurationInSeconds() : 0;
    // Zero goes through the formatter so that the fields show it in the same form as a running
    // time.
    const QString zero = m_elapsedTextFormatter.stringForObjectValue(0.0);
    for (QLabel *field : {m_durationTextField, m_elapsedTextField, m_elapsedBigTextField, m_remainingBigTextField})
        field->setText(zero);
    m_clipInfoTextField->setText(QString());
    for (PlaybackProgressView *bar :
         {m_clipPlaybackProgressView, m_clipPlaybackAccurateProgressView, m_playlistPlaybackProgressView})
        bar->setDoubleValue(0);
}

// --- Progress bars ---------------------------------------------------------------------------

void PlaylistWindowController::setMoviePosition(float fraction, PlaybackProgressView *sender)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_isPlayerDelegate || !shouldAllowPlaybackControls())
        return;
    // The playlist bar only shows.
    if (sender != m_clipPlaybackProgressView && sender != m_clipPlaybackAccurateProgressView)
        return;
    PlaybackController *player = videoPlayer();
    if (!player)
        return;
    const std::shared_ptr<PlaylistItem> item = player->currentlyPlayingItem();
    if (!item)
        return;
    // Too close to the switch to the next clip, which is being prepared.
    const auto document = playlistDocument();
    // Only the time left at the current position matters, not the point asked for. In a 60 second
    // item with a successor, seeking works at 49 seconds, with 11 left, and is refused at 50. The
    // last item of a playlist can be moved at any time.
    if (document && document->nextValidItemAfterItem(item)
        && item->durationInSeconds() - player->currentPositionInSeconds() < 11.0)
        return;
    // The fraction is a share of the item's duration: 0.5 in an item of 120 seconds goes to second
    // 60.
    player->setCurrentPositionInSeconds(item->durationInSeconds() * double(fraction));
}

void PlaylistWindowController::mouseDownInProgressView(PlaybackProgressView *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Remembers whether the clip was running when the drag on the bar began. mouseUpInProgressView
    // relies on this value, so that scrubbing a paused clip leaves it paused.
    if (m_isPlayerDelegate)
        m_pauseAfterScrubbing = m_playbackStatus != KVREnginePlaybackStatusPlaying;
}

void PlaylistWindowController::mouseUpInProgressView(PlaybackProgressView *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_isPlayerDelegate || m_pauseAfterScrubbing)
        return;
    if (PlaybackController *player = videoPlayer())
        player->resume();
}

// --- Beep ---------------------------------------------------------------------------------------

std::function<void()> PlaylistWindowController::setBeepFunction(std::function<void()> beep)
{
    // The old function is returned so that a caller can put it back later. Passing an empty one
    // brings back the system beep.
    std::function<void()> previous = std::move(beepFunction());
    beepFunction() = std::move(beep);
    return previous;
}

void PlaylistWindowController::beep()
{
    if (beepFunction())
        beepFunction()();
    else
        QApplication::beep();
}
