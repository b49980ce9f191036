// Splitting a clip in two at a position of its media (the Timeline pane's Split).

#include "ui/PlaylistWindowController.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

namespace {

const QString kSplitActionName = QStringLiteral("Split");

// Gives the item the out point and flag and registers the way back, so that
// undo and redo alternate. The document's list and its window follow.
void setSplitOutPoint(const std::weak_ptr<PlaylistDocument> &weakDocument, const std::shared_ptr<PlaylistItem> &item,
                      double outPoint, bool hasOutPoint, double previousOutPoint, bool previousHasOutPoint)
{
    const std::shared_ptr<PlaylistDocument> document = weakDocument.lock();
    if (!document)
        return;
    document->undoManager().registerUndo(document.get(), [=] {
        setSplitOutPoint(weakDocument, item, previousOutPoint, previousHasOutPoint, outPoint, hasOutPoint);
    });
    item->setOutPointInSeconds(outPoint);
    item->setHasOutPoint(hasOutPoint);
    item->updateDuration();
    document->updatePlaylistItemsRelativeStartTimes();
    if (const auto window = document->playlistWindowController())
        window->reloadDurationAndInOutPoints();
}

} // namespace

void PlaylistWindowController::splitClip(const std::shared_ptr<PlaylistItem> &item, double position)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<PlaylistDocument> document = playlistDocument();
    if (!item || !document)
        return;
    const qsizetype index = document->indexOfPlaylistItem(item);
    if (index == PlaylistDocument::kNotFound)
        return;

    const std::shared_ptr<PlaylistItem> copy = item->copy();
    copy->setHasInPoint(true);
    copy->setInPointInSeconds(position);
    copy->setUniqueID(GenerateUniqueID::generateUniqueID());
    copy->updateDuration();

    // One step: the item's own end and the inserted copy go back together,
    // so Undo gives the clip back whole.
    platform::UndoManager &undo = document->undoManager();
    undo.beginUndoGrouping();
    setSplitOutPoint(document, item, position, true, item->outPointInSeconds(), item->hasOutPoint());
    // The step's name; the name other edits take stays as it was.
    const QString operationName = document->currentOperationName();
    document->setCurrentOperationName(kSplitActionName);
    document->insertClips({copy}, platform::IndexSet(index + 1), selectedRowIndexes(), false);
    document->setCurrentOperationName(operationName);
    undo.endUndoGrouping();

    // A plain row insertion: the rows after the item move down one.
    reloadClipTableView();
    document->updatePlaylistItemsRelativeStartTimes();
    reloadDurationAndInOutPoints();
    updateClipCountTextField();
}
