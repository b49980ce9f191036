// The playlist window's clip menu: what the table's contextual click shows
// for its rows, and the commands that act on the clicked row.
#include "ui/PlaylistWindowController.h"

#include "platform/Dispatch.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/DraggableTableView.h"
#include "ui/FileManagerReveal.h"
#include "ui/PlaylistWindowServices.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

namespace {

// The panes the contextual commands open.
constexpr int kTimelinePane = 1;
// Both pane numbers go to showInspectorPane, which hands them unchanged to the inspector's
// selectPaneWithIdentifier, so they have to match the identifiers used there.
constexpr int kAttributesPane = 3;

// What the reveal command shows of an item: its media file, or the folder
// meant to hold it while it is offline; nothing without a media file.
QString revealedPath(const PlaylistItem &item)
{
    const QString path = item.mediaFilePath();
    if (path.isEmpty())
        return {};
    // An offline "/m/a/clip.mov" gives "/m/a"; with any other status the file's own path is
    // answered.
    if (item.validationStatus() == PlaylistItem::ValidationStatusOffline)
        return QFileInfo(path).absolutePath();
    return path;
}

} // namespace

// Prepares the one shared clip menu for the given rows and returns it. What the commands need
// later is left behind here: the clicked row in m_lastClickedRow, and the live clips in the data
// of their menu item.
QMenu *PlaylistWindowController::tableView(KVRTableViewWithMenu *, const platform::IndexSet &rows)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_lastClickedRow = rows.first();
    const auto document = playlistDocument();
    // Without a document the list is empty: the menu still comes up, with the live clip command
    // hidden and the reveal command disabled.
    const PlaylistDocument::ItemList items = document ? document->playlistItemsAtIndexes(rows) : PlaylistDocument::ItemList();

    QList<std::shared_ptr<PlaylistItem>> liveClips;
    QList<QUrl> urls;
    for (const auto &item : items) {
        if (std::dynamic_pointer_cast<LivePlaylistItem>(item)) {
            liveClips.append(item);
            continue;
        }
        const QString path = revealedPath(*item);
        if (!path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    }
    m_editLiveClipMenuItem->setVisible(!liveClips.isEmpty());
    // editLiveClipMenuItemAction reads this list back as QList<std::shared_ptr<PlaylistItem>>;
    // stored as another type it would come back empty there.
    m_editLiveClipMenuItem->setData(QVariant::fromValue(liveClips));
    m_revealInFinderMenuItem->setEnabled(!urls.isEmpty());
    m_revealInFinderMenuItem->setData(QVariant::fromValue(urls));
    for (QAction *item : m_clipContextualMenu->actions()) {
        if (item->property("tag").toInt() == kSingleClipMenuItemTag)
            item->setEnabled(rows.count() < 2);
    }
    if (m_pasteContextualMenuItem && m_tableView)
        m_pasteContextualMenuItem->setEnabled(m_tableView->validateMenuItem(m_tableView->pasteAction()));
    return m_clipContextualMenu;
}

// Gives Copy, Paste and Remove their selection. With rows 2 to 4 selected, a click on row 3 keeps
// all three, while a click on row 7 selects row 7 alone. The range is tested again because the
// table may have become shorter since the menu was prepared.
void PlaylistWindowController::selectLastClickedRowForContextualCommand()
{
    if (m_lastClickedRow >= 0 && m_lastClickedRow < numberOfRowsInTableView() && !isLastClickedRowSelected())
        selectRowsAtIndexes(platform::IndexSet(m_lastClickedRow));
}

// Reveals only the clicked row's item, whatever else is selected. The path is worked out at this
// moment, so an item that has gone offline since the menu opened leads to its folder.
void PlaylistWindowController::revealInFinder(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document || m_lastClickedRow < 0 || m_lastClickedRow >= document->playlistItemsCount())
        return;
    const auto item = document->playlistItemAtIndex(m_lastClickedRow);
    if (!item || item->isLiveClip())
        return;
    const QString path = revealedPath(*item);
    if (!path.isEmpty())
        FileManagerReveal::revealFile(path);
}

namespace {

void showInspectorPane(int pane)
{
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    if (!services)
        return;
    services->showClipInspector();
    if (ClipInspectorWindowControllerInterface *inspector = services->clipInspectorWindowController())
        inspector->selectPaneWithIdentifier(pane);
}

} // namespace

void PlaylistWindowController::setAttributesContextualTarget(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_lastClickedRow < 0 || m_lastClickedRow >= numberOfRowsInTableView())
        return;
    // A selection that already contains the clicked row is kept, so the inspector can be opened
    // for several clips. The selection is settled before the inspector's contents are updated.
    if (!isLastClickedRowSelected())
        selectRowsAtIndexes(platform::IndexSet(m_lastClickedRow));
    updateClipInspectorContentsWithContextualAction();
    showInspectorPane(kAttributesPane);
}

void PlaylistWindowController::setInOutPointContextualTarget(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_lastClickedRow < 0 || m_lastClickedRow >= numberOfRowsInTableView())
        return;
    if (!isLastClickedRowSelected())
        selectRowsAtIndexes(platform::IndexSet(m_lastClickedRow));
    updateClipInspectorContentsWithContextualAction();
    showInspectorPane(kTimelinePane);
}
