#pragma once

#include "platform/IndexSet.h"
#include "ui/KVRTableViewWithMenu.h"

#include <QList>

class QAction;
class QMimeData;

namespace platform {
class UndoManager;
}

// What a DraggableTableView asks of its data source (the playlist window):
// the rules of its clipboard, drag and drop and key commands. The view only
// turns Qt's events into these calls.
//
// Main thread only.
class DraggableTableViewDataSource
{
public:
    // The answers of a drop validation: none, copy, move.
    enum DragOperation : int { DragOperationNone = 0, DragOperationCopy = 1, DragOperationMove = 16 };

    virtual ~DraggableTableViewDataSource() = default;

    // A drag starts with the rows: writes them to the drag's data; false
    // refuses the drag (nothing is written).
    virtual bool tableViewWriteRowsWithIndexes(const platform::IndexSet &rows, QMimeData *pasteboard) = 0;
    // A drop between rows (onRow false) or on a row, at the row (the item
    // count for the end), from a drag made with or without the copy key.
    virtual DragOperation tableViewValidateDrop(const QMimeData *pasteboard, int64_t row, bool onRow,
                                                bool copyKey) = 0;
    virtual bool tableViewAcceptDrop(const QMimeData *pasteboard, int64_t row, bool copyKey) = 0;
    // A drag from this table ended with the operation (none when refused).
    virtual void tableViewDraggingSessionEnded(DragOperation operation) = 0;

    virtual bool copyRowsToPasteboard(const platform::IndexSet &rows, QMimeData *pasteboard) = 0;
    virtual bool pasteRowsFromPasteboard(const QMimeData *pasteboard) = 0;
    // The delete keys: removes the selected rows under the name "Delete",
    // with the window's refusals.
    virtual void removeSelectedObjects(const void *sender) = 0;
    // The same under the operation name given (Cut's removal).
    virtual void removeSelectedObjectsNamed(const QString &operationName) = 0;
    virtual int64_t numberOfClipsInTableView() const = 0;
    virtual bool selectedRowIsPlaying() const = 0;
    // The document's history; null without a document.
    virtual platform::UndoManager *tableUndoManager() const = 0;
    virtual void reloadClipTableView() = 0;
    virtual void beep() = 0;
};

// The item table of a playlist window: a KVRTableViewWithMenu that drags its
// rows, takes drops between rows and carries the table's editing commands
// (Copy, Cut, Paste, Delete, Select All, Undo, Redo as actions with the
// standard keys, enabled by validateMenuItem).
//
// Drags offer only the copy action, inside the application and out: an
// X11 drag cannot offer one set of actions to the application's own tables
// and another to a file manager, and a move offered to a file manager would
// move the clips' media files. Within the application the window decides
// move or copy itself, from the copy key (Ctrl, or Alt) held at the drop.
//
// Main thread only. The data source is not owned; the owner clears it
// before it goes.
class DraggableTableView : public KVRTableViewWithMenu
{
    Q_OBJECT

public:
    explicit DraggableTableView(QWidget *parent = nullptr);
    ~DraggableTableView() override;

    DraggableTableViewDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(DraggableTableViewDataSource *dataSource);

    // Set by the window while it validates and accepts a drop.
    bool isDragging() const { return m_isDragging; }
    void setIsDragging(bool dragging) { m_isDragging = dragging; }
    // Set by the window's scroll animation.
    bool isScrolling() const { return m_isScrolling; }
    void setIsScrolling(bool scrolling) { m_isScrolling = scrolling; }

    // The menu commands.
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    void undo();
    void redo();
    // Enables (and titles) the action as the table's state allows. Paste
    // reads the clipboard, which waits on the program that owns it: it is
    // validated only where the operator is about to use it (a menu shown,
    // its key pressed), never on a change of the table or the clipboard.
    bool validateMenuItem(QAction *action);
    // validateMenuItem for every command but Paste.
    void validateMenuItems();

    QAction *copyAction() const { return m_copyAction; }
    QAction *cutAction() const { return m_cutAction; }
    QAction *pasteAction() const { return m_pasteAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    QAction *selectAllAction() const { return m_selectAllAction; }
    QAction *undoAction() const { return m_undoAction; }
    QAction *redoAction() const { return m_redoAction; }

    // Where a drop at the position lands: the row (the item count below the
    // rows) and whether it is on that row rather than between rows.
    int64_t dropRowAtPosition(const QPoint &position, bool *onRow) const;

    // No type-ahead: letters are the window's keyboard map's.
    void keyboardSearch(const QString &search) override { Q_UNUSED(search); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Validates Paste as its key is about to be matched.
    bool event(QEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Whether the drop was made with the copy key held.
    static bool isCopyDrag(const QDropEvent *event);
    void answerDrop(QDropEvent *event, DraggableTableViewDataSource::DragOperation operation);
    QAction *addCommand(const QString &title, const QKeySequence &keys, void (DraggableTableView::*command)());

    DraggableTableViewDataSource *m_dataSource = nullptr;
    bool m_isDragging = false;
    bool m_isScrolling = false;
    QAction *m_copyAction = nullptr;
    QAction *m_cutAction = nullptr;
    QAction *m_pasteAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_selectAllAction = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
};
