// The playlist window: window delegate, clip inspector feed, selection line,
// the table and the small accessors.
#include "ui/PlaylistWindowController.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/DocumentController.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/DraggableTableView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/KVRColorView.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaylistWindowServices.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QCoreApplication>
#include <QItemSelection>
#include <QLabel>
#include <QMouseEvent>

namespace {

ClipInspectorWindowControllerInterface *clipInspector()
{
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    return services ? services->clipInspectorWindowController() : nullptr;
}

} // namespace

// --- Main window --------------------------------------------------------------------------

void PlaylistWindowController::showTransportImages(bool keyWindow)
{
    static const char *const names[] = {"PreviousSmall", "StopSmall", "PausedSmall", "PlaySmall", "NextSmall"};
    for (int segment = 0; segment < 5; ++segment) {
        QString name = QLatin1String(names[segment]);
        if (!keyWindow)
            name += QStringLiteral("_KeyOff");
        m_playbackControlsSegmentedControl->setImage(windowImageNamed(name), segment);
    }
}

void PlaylistWindowController::windowDidBecomeMain()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    showTransportImages(true);
    m_searchView->setColor(Qt::white, 1.0);
    updateClipInspectorContents();
}

void PlaylistWindowController::windowDidResignMain()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    showTransportImages(false);
    m_searchView->setColor(QColor::fromRgbF(0.95f, 0.95f, 0.95f), 1.0);
}

// --- Closing ----------------------------------------------------------------------------------

bool PlaylistWindowController::windowShouldClose()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The operator closes the document with its window. When the
    // application quits, its review has asked already: the windows close
    // without a second question.
    const auto document = playlistDocument();
    if (!document || document->isClosed())
        return true;
    const platform::DocumentController *controller =
        document->documentController() ? document->documentController() : platform::DocumentController::shared();
    if (controller && controller->isQuitting())
        return true;
    return document->canClose();
}

void PlaylistWindowController::windowWillClose()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_windowWillCloseDone)
        return;
    m_windowWillCloseDone = true;
    const auto document = playlistDocument();
    const bool wasPlayerDelegate = m_isPlayerDelegate;

    // 1. The player.
    PlaybackServices *services = PlaybackServices::shared();
    if (!services || !services->videoPlayer()) {
        m_videoPlayer = nullptr;
    } else if (wasPlayerDelegate) {
        PlaybackController *player = videoPlayer();
        // Stopping waits for the player's queue: no list lock is held here.
        player->stop();
        player->setDelegate(nullptr);
        m_isPlayerDelegate = false;
    }

    // 2. The table's rows, the notices, the bars.
    m_tableModel->clear();
    disconnect(m_undoManagerConnection);
    if (dragSourceWindow() == this)
        setDragSourceWindow(nullptr);
    stopObservingNotifications();
    disconnect(m_defaultsConnection);
    stopObservingDocumentKeys();
    for (PlaybackProgressView *bar :
         {m_clipPlaybackProgressView, m_clipPlaybackAccurateProgressView, m_playlistPlaybackProgressView})
        bar->setDelegate(nullptr);

    // 3. The inspector shows nothing of this document any more.
    if (ClipInspectorWindowControllerInterface *inspector = clipInspector()) {
        inspector->setCurrentDocument(nullptr);
        inspector->setClipsArray({});
    }

    // 4. The scheduler forgets the document.
    if (Scheduler *scheduler = services ? services->scheduler() : nullptr; scheduler && document)
        scheduler->documentWillClose(document.get());

    // 5. The resume point goes with any playlist window: a playlist that is
    // on air writes its own again as it plays.
    if (document)
        document->erasePositionCacheFile();

    // Closed by the operator: the document goes with its window, once this
    // event is over (the document owns this controller).
    if (!m_closing && document && !document->isClosed()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weakDocument = std::weak_ptr<PlaylistDocument>(document)] {
                if (const auto closing = weakDocument.lock())
                    closing->close();
            },
            Qt::QueuedConnection);
    }
}

void PlaylistWindowController::mouseDown(QMouseEvent *event)
{
    // Ctrl-click on the window's own background is its right click (inside
    // the table Ctrl keeps extending the selection).
    if (!(event->modifiers() & Qt::ControlModifier) || event->button() != Qt::LeftButton)
        return;
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, event->position().toPoint(),
                                event->globalPosition().toPoint(), event->modifiers());
    QCoreApplication::sendEvent(m_window, &menuEvent);
}

// --- Clip inspector ---------------------------------------------------------------------------

void PlaylistWindowController::updateClipInspectorContents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window->isActiveWindow())
        return;
    ClipInspectorWindowControllerInterface *inspector = clipInspector();
    if (!inspector)
        return;
    const platform::IndexSet rows = selectedRowIndexes();
    const auto document = playlistDocument();
    if (rows.isEmpty() || !document) {
        inspector->setCurrentDocument(nullptr);
        inspector->setClipsArray({});
        return;
    }
    inspector->setCurrentDocument(document.get());
    inspector->setClipsArray(document->playlistItemsAtIndexes(rows));
}

void PlaylistWindowController::updateClipInspectorContentsWithContextualAction()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (isLastClickedRowSelected()) {
        updateClipInspectorContents();
        return;
    }
    const auto document = playlistDocument();
    ClipInspectorWindowControllerInterface *inspector = clipInspector();
    if (!inspector || !document || m_lastClickedRow < 0 || m_lastClickedRow >= document->playlistItemsCount())
        return;
    inspector->setCurrentDocument(document.get());
    inspector->setClipsArray({document->playlistItemAtIndex(m_lastClickedRow)});
}

bool PlaylistWindowController::isLastClickedRowSelected() const
{
    return m_lastClickedRow >= 0 && selectedRowIndexes().contains(m_lastClickedRow);
}

// --- Selection line ---------------------------------------------------------------------------

void PlaylistWindowController::updateSelectedClipsTextField()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const platform::IndexSet rows = selectedRowIndexes();
    double seconds = 0;
    if (const auto document = playlistDocument()) {
        for (const auto &item : document->playlistItemsAtIndexes(rows))
            seconds += item->durationInSeconds();
    }
    const QString timecode = durationTimecodeString(seconds);
    m_selectedClipCountTextField->setText(
        rows.count() == 1 ? QStringLiteral("Selection: %1 (1 item)").arg(timecode)
                          : QStringLiteral("Selection: %1 (%2 items)").arg(timecode).arg(rows.count()));
}

void PlaylistWindowController::tableViewSelectionDidChange()
{
    updateSelectedClipsTextField();
    updateClipInspectorContents();
}

// --- The table --------------------------------------------------------------------------------

platform::IndexSet PlaylistWindowController::selectedRowIndexes() const
{
    return m_tableView->selectedRowIndexes();
}

int64_t PlaylistWindowController::selectedRow() const
{
    return selectedRowIndexes().first();
}

int64_t PlaylistWindowController::numberOfRows() const
{
    return m_tableModel->rowCount();
}

int64_t PlaylistWindowController::numberOfClipsInTableView() const
{
    const auto document = playlistDocument();
    return document ? document->playlistItemsCount() : 0;
}

void PlaylistWindowController::reloadClipTableView()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The rows are refreshed in place, so selected rows that still exist
    // stay selected.
    m_tableView->verticalHeader()->setDefaultSectionSize(tableViewHeightOfRow(0));
    m_tableModel->reload();
    m_dropVideoPlaylistHereImageView->setVisible(numberOfRowsInTableView() == 0);
    m_tableView->validateMenuItems();
}

void PlaylistWindowController::playlistDidChangeForItem(const std::shared_ptr<PlaylistItem> &item, int32_t changeType)
{
    Q_UNUSED(changeType);
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!item) {
        const platform::IndexSet selected = selectedRowIndexes();
        reloadClipTableView();
        selectRowsAtIndexes(selected);
        // Items can arrive without validation (a script adding one clip):
        // they are validated here, as after Add Clips, so that no row waits
        // for Check for Missing Clips and nothing goes on air unexamined.
        const auto document = playlistDocument();
        if (document && videoPlayer())
            document->validatePlaylistItemsNotBeingValidated();
    }
    // A validation's answer changes the durations of the lines' clips.
    updateClipCountTextField();
    updateSelectedClipsTextField();
}

void PlaylistWindowController::reloadDurationAndInOutPoints()
{
    updateClipCountTextField();
    updateSelectedClipsTextField();
}

void PlaylistWindowController::selectRowsAtIndexes(const platform::IndexSet &indexes)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // One range per run of rows: a selection of thousands of single rows
    // makes every later selection change slow.
    QItemSelection selection;
    const int rowCount = m_tableModel->rowCount();
    int first = -1;
    int last = -1;
    const auto flush = [&] {
        if (first >= 0)
            selection.append(QItemSelectionRange(m_tableModel->index(first, 0), m_tableModel->index(last, 0)));
    };
    for (qsizetype row : indexes) {
        if (row < 0 || row >= rowCount)
            continue;
        if (first >= 0 && row == last + 1) {
            last = int(row);
            continue;
        }
        flush();
        first = last = int(row);
    }
    flush();
    if (selection == m_tableView->selectionModel()->selection())
        return;
    m_tableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// --- Small accessors --------------------------------------------------------------------------

void PlaylistWindowController::setCurrentlyPlayingClip(const std::shared_ptr<PlaylistItem> &item)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_currentlyPlayingClip = item;
    m_scrubClipTitleField->setText(item ? item->displayName() : QStringLiteral("<none>"));
    if (const auto document = playlistDocument())
        document->updateItemsAlreadyPlayedStatus();
}
