#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

#include "platform/CallbackObserver.h"

class DraggableTableView;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace platform {
class Document;
}

// The File and Edit menus of one window, put among the window's own menus. Every window with a menu bar makes one; the commands themselves are
// DocumentCommands'.
//
// File: New Playlist, New Graphics Project, Open..., Open Recent, Close,
// Save, Save As..., Revert to Saved. They act on the window's document, or,
// in a window that shows none, on the program's front document (Close then
// closes the window itself).
//
// Edit: Undo, Redo, Cut, Copy, Paste, Delete, Select All, Find... They go to
// the view with the focus: a text field edits its text; otherwise the
// window's own commands given in Targets (the playlist table's, the window's
// Find, a panel's Undo and Redo); Undo and Redo fall back to the document's
// history. Undo and Redo are titled after the step they take ("Undo Add").
// Close, Save, Save As... and Revert to Saved are enabled as the document
// answers for them (platform::Document::validateUserInterfaceItem).
// Each item is enabled as its receiver allows, checked whenever the menu
// opens and whenever the focus, the history or the table's state change, so
// that a disabled item's key does nothing.
//
// Keys: the menus' keys all hold Ctrl: a plain key stays the window's (Delete
// shows its key, which the view with the focus keeps). A key a target
// already carries moves to the menu (one owner per key in a window); a
// target shown in the menu as it is (Find, a panel's Undo) keeps its own.
//
// The window's title is the document's display name, marked while the
// document has unsaved changes (the window's modified mark).
//
// Lifetime: owned by the window (a child of it). Main thread only.
class DocumentMenus : public QObject
{
    Q_OBJECT

public:
    struct Targets
    {
        // The playlist table: its Copy, Cut, Paste, Delete, Select All, Undo
        // and Redo take the Edit commands (their keys move to the menu).
        QPointer<DraggableTableView> table;
        // Shown as they are in the Edit menu, in place of the menu's own.
        QPointer<QAction> find;
        QPointer<QAction> undo;
        QPointer<QAction> redo;
    };

    // The menus go in front of the bar's item before (at the end without).
    DocumentMenus(QMenuBar *menuBar, QWidget *window, Targets targets = {}, QAction *before = nullptr);
    ~DocumentMenus() override;

    // The document the window shows (none for a window of no document): its
    // name titles the window and its history backs Undo and Redo.
    void setDocument(const std::shared_ptr<platform::Document> &document);
    std::shared_ptr<platform::Document> document() const { return m_document.lock(); }
    // The window's document, else the program's front document.
    std::shared_ptr<platform::Document> targetDocument() const;

    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *editMenu() const { return m_editMenu; }
    QMenu *openRecentMenu() const { return m_openRecentMenu; }
    QAction *newPlaylistAction() const { return m_newPlaylist; }
    QAction *newGraphicsProjectAction() const { return m_newGraphicsProject; }
    QAction *openAction() const { return m_open; }
    QAction *closeAction() const { return m_close; }
    QAction *saveAction() const { return m_save; }
    QAction *saveAsAction() const { return m_saveAs; }
    QAction *revertAction() const { return m_revert; }
    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    QAction *cutAction() const { return m_cut; }
    QAction *copyAction() const { return m_copy; }
    QAction *pasteAction() const { return m_paste; }
    QAction *deleteAction() const { return m_delete; }
    QAction *selectAllAction() const { return m_selectAll; }
    QAction *findAction() const { return m_find; }

    // Enables and titles every item for the current focus and document.
    // Paste reads the clipboard, which waits on the program that owns it, so
    // it is validated only when the Edit menu opens, its key is pressed or it
    // is performed; the other changes (the document's history, a new
    // document, any other key) validate the rest.
    void validateMenuItems();
    void validateMenuItemsButPaste();

    // The menus of a window, or null.
    static DocumentMenus *of(const QWidget *window);

    // A command of the program (Quit) whose key works in every window with
    // these menus, also in windows made later: it stays in the menu the
    // program put it in, and the windows only answer its key.
    static void addProgramCommand(QAction *command);

private:
    enum class Edit { Undo, Redo, Cut, Copy, Paste, Delete, SelectAll };
    void validate(bool paste);

    void buildFileMenu(QMenuBar *menuBar, QAction *before);
    void buildEditMenu(QMenuBar *menuBar, QAction *before);
    void rebuildOpenRecentMenu();
    void updateTitle();
    void closeCommand();
    void perform(Edit command);
    // The text field of this window with the focus, or null.
    QWidget *focusedTextField() const;
    QAction *tableAction(Edit command) const;

    QPointer<QWidget> m_window;
    Targets m_targets;
    std::weak_ptr<platform::Document> m_document;
    platform::CallbackObserver m_documentObserver;
    QMetaObject::Connection m_undoConnection;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    QMenu *m_openRecentMenu = nullptr;
    QAction *m_newPlaylist = nullptr;
    QAction *m_newGraphicsProject = nullptr;
    QAction *m_open = nullptr;
    QAction *m_close = nullptr;
    QAction *m_save = nullptr;
    QAction *m_saveAs = nullptr;
    QAction *m_revert = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_selectAll = nullptr;
    QAction *m_find = nullptr;
};
