/*
 * Turns Qt's key, clipboard and drag events on the table into calls to a data source, which holds
 * the rules and changes the rows. The editing commands defined here do nothing while no data
 * source is set. An action's enabled state is a snapshot: a change of selection, playback or
 * history shows in it only after another validation. A drop goes through enter, move and drop
 * events; the move and the drop both work out the row and the copy key afresh, ask the source, and
 * report through answerDrop.
 */
#include "ui/DraggableTableView.h"

#include "platform/Dispatch.h"
#include "platform/UndoManager.h"

#include <QAction>
#include <QClipboard>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>

namespace {

// The table's own item format; Paste is offered only while the clipboard
// holds it.
const QString kItemsType = QStringLiteral("PlaylistItemsDragInfoTypeVNTV3");

} // namespace

DraggableTableView::DraggableTableView(QWidget *parent) : KVRTableViewWithMenu(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    // Matches startDrag, which offers the copy action alone; whether rows move is settled by the
    // data source's answer.
    setDefaultDropAction(Qt::CopyAction);

    // The actions are made without a validation, so they start enabled; the first setDataSource
    // call sets their real state, and until then the commands return early.
    m_copyAction = addCommand(QStringLiteral("Copy"), QKeySequence::Copy, &DraggableTableView::copy);
    m_cutAction = addCommand(QStringLiteral("Cut"), QKeySequence::Cut, &DraggableTableView::cut);
    m_pasteAction = addCommand(QStringLiteral("Paste"), QKeySequence::Paste, &DraggableTableView::paste);
    m_deleteAction = addCommand(QStringLiteral("Delete"), QKeySequence::Delete, &DraggableTableView::deleteSelection);
    // selectAll is inherited rather than defined here; the cast selects the overload without
    // arguments and gives it the pointer type addCommand takes.
    m_selectAllAction = addCommand(QStringLiteral("Select All"), QKeySequence::SelectAll,
                                   static_cast<void (DraggableTableView::*)()>(&DraggableTableView::selectAll));
    m_undoAction = addCommand(QStringLiteral("Undo"), QKeySequence::Undo, &DraggableTableView::undo);
    m_redoAction = addCommand(QStringLiteral("Redo"), QKeySequence::Redo, &DraggableTableView::redo);
}

DraggableTableView::~DraggableTableView() = default;

QAction *DraggableTableView::addCommand(const QString &title, const QKeySequence &keys,
                                        void (DraggableTableView::*command)())
{
    auto *action = new QAction(title, this);
    action->setShortcut(keys);
    // The commands act on this table: they are its keys, not the window's.
    action->setShortcutContext(Qt::WidgetShortcut);
    // The member pointer is captured by value, so one connection form serves every command; this
    // as context ends the connection with the table.
    connect(action, &QAction::triggered, this, [this, command] { (this->*command)(); });
    // A shortcut works only through a widget its action has been added to; being the action's
    // parent is not enough.
    addAction(action);
    return action;
}

// Accepts null, which disables the validated commands. Paste is not among them and keeps its last
// state until it is validated itself.
void DraggableTableView::setDataSource(DraggableTableViewDataSource *dataSource)
{
    m_dataSource = dataSource;
    validateMenuItems();
}

// --- Commands -----------------------------------------------------------------------

void DraggableTableView::copy()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_dataSource)
        return;
    auto *data = new QMimeData;
    // On a refusal the data is still owned here and must be deleted; the clipboard keeps what it
    // held before.
    if (!m_dataSource->copyRowsToPasteboard(selectedRowIndexes(), data)) {
        delete data;
        return;
    }
    // The clipboard owns the data from here on.
    QGuiApplication::clipboard()->setMimeData(data);
}

void DraggableTableView::cut()
{
    if (!m_dataSource)
        return;
    // The copy comes first because it reads the selected rows, which the removal takes away.
    copy();
    m_dataSource->removeSelectedObjectsNamed(QStringLiteral("Cut"));
    clearSelection();
}

void DraggableTableView::paste()
{
    if (!m_dataSource)
        return;
    if (!m_dataSource->pasteRowsFromPasteboard(QGuiApplication::clipboard()->mimeData())) {
        // A refused paste leaves the rows alone and is only signalled; there is nothing to reload.
        m_dataSource->beep();
        return;
    }
    // The paste selected what it inserted; a reload keeps that selection.
    m_dataSource->reloadClipTableView();
}

void DraggableTableView::deleteSelection()
{
    if (!m_dataSource)
        return;
    // The same removal as in cut, but without touching the clipboard and under another operation
    // name. The key handler takes a different route, removeSelectedObjects.
    m_dataSource->removeSelectedObjectsNamed(QStringLiteral("Delete"));
    clearSelection();
    m_dataSource->reloadClipTableView();
}

void DraggableTableView::undo()
{
    // A missing data source and a missing history both end in null here, so one test covers the
    // two.
    if (platform::UndoManager *undoManager = m_dataSource ? m_dataSource->tableUndoManager() : nullptr)
        undoManager->undo();
}

void DraggableTableView::redo()
{
    if (platform::UndoManager *undoManager = m_dataSource ? m_dataSource->tableUndoManager() : nullptr)
        undoManager->redo();
}

bool DraggableTableView::validateMenuItem(QAction *action)
{
    // Stays false for an action that matches no branch and for a table without a data source, so
    // both end up disabled.
    bool enabled = false;
    if (m_dataSource) {
        const bool anySelected = !selectedRowIndexes().isEmpty();
        platform::UndoManager *undoManager = m_dataSource->tableUndoManager();
        if (action == m_selectAllAction) {
            enabled = m_dataSource->numberOfClipsInTableView() > 0;
        } else if (action == m_copyAction) {
            enabled = anySelected;
        } else if (action == m_cutAction || action == m_deleteAction) {
            // Cut and Delete share this rule since both remove rows: a selection that includes the
            // playing row, as the source reports it, can be copied but not removed.
            enabled = anySelected && !m_dataSource->selectedRowIsPlaying();
        } else if (action == m_pasteAction) {
            // The clipboard may hand back null, hence the check before the format is asked for.
            const QMimeData *data = QGuiApplication::clipboard()->mimeData();
            enabled = data && data->hasFormat(kItemsType);
        } else if (action == m_undoAction) {
            // The title is set even when the step is unavailable, so the name of an earlier step
            // does not linger; without a history it returns to the plain word.
            action->setText(undoManager ? undoManager->undoMenuItemTitle() : QStringLiteral("Undo"));
            enabled = undoManager && undoManager->canUndo();
        } else if (action == m_redoAction) {
            action->setText(undoManager ? undoManager->redoMenuItemTitle() : QStringLiteral("Redo"));
            enabled = undoManager && undoManager->canRedo();
        }
    }
    action->setEnabled(enabled);
    return enabled;
}

void DraggableTableView::validateMenuItems()
{
    for (QAction *action : {m_copyAction, m_cutAction, m_deleteAction, m_selectAllAction, m_undoAction, m_redoAction})
        validateMenuItem(action);
}

// --- Keys -----------------------------------------------------------------------------

bool DraggableTableView::event(QEvent *event)
{
    // Qt sends ShortcutOverride before it matches shortcuts, so the action's state is current when
    // the key is looked up. With the shortcut taken off the action, the clipboard is not read
    // here.
    if (event->type() == QEvent::ShortcutOverride && !m_pasteAction->shortcut().isEmpty()
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
        validateMenuItem(m_pasteAction);
    return KVRTableViewWithMenu::event(event);
}

void DraggableTableView::keyPressEvent(QKeyEvent *event)
{
    // The delete keys remove the selection, each press; any other key is
    // the table's (moving the selection).
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (m_dataSource)
            m_dataSource->removeSelectedObjects(this);
        // Accepted even without a data source, so the key does not travel on to the parent widget.
        event->accept();
        return;
    }
    KVRTableViewWithMenu::keyPressEvent(event);
}

// --- Dragging rows out ------------------------------------------------------------------

void DraggableTableView::startDrag(Qt::DropActions)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_dataSource)
        return;
    const platform::IndexSet rows = selectedRowIndexes();
    // With nothing selected no drag begins, and the source is not told of an end either; that call
    // follows only a drag that ran.
    if (rows.isEmpty())
        return;
    auto *data = new QMimeData;
    if (!m_dataSource->tableViewWriteRowsWithIndexes(rows, data)) {
        delete data;
        return;
    }
    auto *drag = new QDrag(this);
    // The drag owns the data from here on, so the delete above is needed only for the refusal.
    drag->setMimeData(data);
    // Blocks in a nested event loop until the drag ends, so other events, including drops on this
    // same table, are handled before it returns.
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    m_dataSource->tableViewDraggingSessionEnded(result == Qt::IgnoreAction
                                                    ? DraggableTableViewDataSource::DragOperationNone
                                                    : DraggableTableViewDataSource::DragOperationCopy);
}

// --- Drops -------------------------------------------------------------------------------

int64_t DraggableTableView::dropRowAtPosition(const QPoint &position, bool *onRow) const
{
    *onRow = false;
    const QModelIndex index = indexAt(position);
    // A position on no cell counts as the end of the list; without a model the end is row 0.
    if (!index.isValid())
        return model() ? model()->rowCount(rootIndex()) : 0;
    // The edges of a row are the gaps between rows; its middle is the row.
    const QRect rect = visualRect(index);
    // The edge is about 2/11 of the row height, kept between 2 and 12 pixels. A row 22 pixels high
    // gets 4: offsets 0 to 3 give the gap above, 18 to 21 the gap below (row + 1), and 4 to 17 the
    // row itself. A row 110 pixels high would get 20 and is held to 12.
    const int margin = qBound(2, qRound(qreal(rect.height()) / 5.5), 12);
    if (position.y() - rect.top() < margin)
        return index.row();
    if (rect.bottom() - position.y() < margin)
        return index.row() + 1;
    *onRow = true;
    return index.row();
}

// Used for both the moves and the drop, so the answer shown and the action taken follow one rule.
bool DraggableTableView::isCopyDrag(const QDropEvent *event)
{
    // The keys, not the proposed action: with no key held the desktop
    // proposes the copy too.
    return event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
}

void DraggableTableView::answerDrop(QDropEvent *event, DraggableTableViewDataSource::DragOperation operation)
{
    if (operation == DraggableTableViewDataSource::DragOperationNone) {
        event->ignore();
        return;
    }
    // For example, a move answered for a drag begun in startDrag finds only the copy on offer, so
    // the event reports a copy although the source moves the rows.
    Qt::DropAction action = operation == DraggableTableViewDataSource::DragOperationMove ? Qt::MoveAction : Qt::CopyAction;
    // A drag that offers only the copy still moves rows: the window moves
    // them itself.
    if (!(event->possibleActions() & action))
        action = (event->possibleActions() & Qt::CopyAction) ? Qt::CopyAction : event->proposedAction();
    event->setDropAction(action);
    // Plain accept keeps the action just set; acceptProposedAction would put the proposed one
    // back.
    event->accept();
}

// Qt sends move events only after the enter is accepted, so a refusal here would shut the drag out
// before any row was checked.
void DraggableTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Every drag is let in: each move over the rows is validated.
    event->acceptProposedAction();
}

void DraggableTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!m_dataSource) {
        event->ignore();
        return;
    }
    bool onRow = false;
    const int64_t row = dropRowAtPosition(event->position().toPoint(), &onRow);
    answerDrop(event, m_dataSource->tableViewValidateDrop(event->mimeData(), row, onRow, isCopyDrag(event)));
}

void DraggableTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_isDragging = false;
    KVRTableViewWithMenu::dragLeaveEvent(event);
}

void DraggableTableView::dropEvent(QDropEvent *event)
{
    if (!m_dataSource) {
        event->ignore();
        return;
    }
    bool onRow = false;
    const int64_t row = dropRowAtPosition(event->position().toPoint(), &onRow);
    const bool copyKey = isCopyDrag(event);
    // The last validation decides; a drop the pointer showed refused does
    // nothing.
    const DraggableTableViewDataSource::DragOperation operation =
        m_dataSource->tableViewValidateDrop(event->mimeData(), row, onRow, copyKey);
    if (operation == DraggableTableViewDataSource::DragOperationNone) {
        m_isDragging = false;
        event->ignore();
        return;
    }
    // The source does its work inside this call, and the drop is reported as done only if it
    // succeeds. It receives the row without onRow: the top edge and the middle of row 3 both
    // arrive as 3.
    if (m_dataSource->tableViewAcceptDrop(event->mimeData(), row, copyKey))
        answerDrop(event, operation);
    else
        event->ignore();
}
