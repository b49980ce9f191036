/*
 * Builds the File and Edit menus of one window and keeps their items, and the window's title, in
 * step with its document. File commands go to the window's own document or else to the program's
 * front document. Edit commands go to the focused text field, then to the table, then to the
 * document's undo history; validate and perform must keep to that same order, or an item would be
 * enabled for one receiver and act on another. Items are refreshed when a menu opens, before a
 * shortcut is matched, when the undo history changes and when another document is set.
 */
#include "ui/DocumentMenus.h"

#include "platform/Dispatch.h"
#include "platform/Document.h"
#include "platform/UndoManager.h"
#include "ui/DocumentCommands.h"
#include "ui/DraggableTableView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// The window carries its DocumentMenus under this property, stored as a plain QObject pointer;
// of() reads it back and casts it.
const char *const kMenusProperty = "vantelo.documentMenus";
const QString kDisplayNameKey = QStringLiteral("displayName");
const QString kIsDocumentEditedKey = QStringLiteral("isDocumentEdited");

// Validates the menus of a window just before a key of it is matched
// against the shortcuts: a disabled item's key then does nothing, as its
// greyed item says.
class ShortcutValidator : public QObject
{
public:
    // Being a child of the menus, the filter is destroyed with them, and Qt then drops it from the
    // application.
    explicit ShortcutValidator(DocumentMenus *menus, QWidget *window) : QObject(menus), m_menus(menus), m_window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut,
        // so items changed here already count for this very key press. The filter sees the events
        // of the whole application and picks out those of its own window.
        if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            // Validating Paste can mean reading the clipboard, so it is done only for the paste
            // key and not for each key typed.
            if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
                m_menus->validateMenuItems();
            else
                m_menus->validateMenuItemsButPaste();
        }
        // The event is only watched; the focused widget must still get it, as it may claim the key
        // for itself.
        return false;
    }

private:
    DocumentMenus *m_menus;
    QWidget *m_window;
};

// One list for all windows. The guarded pointers turn null when a command is destroyed, and the
// constructor clears those out before it uses the list.
QList<QPointer<QAction>> &programCommands()
{
    static QList<QPointer<QAction>> commands;
    return commands;
}

// A widget that is none of the three text kinds counts as read-only, so no editing is offered for
// it.
bool textFieldIsReadOnly(const QWidget *field)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(field))
        return line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(field))
        return text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field))
        return plain->isReadOnly();
    return true;
}

} // namespace

// The window becomes the parent, so the menus last no longer than it does. The observer is made
// here but watches nothing until setDocument registers it.
DocumentMenus::DocumentMenus(QMenuBar *menuBar, QWidget *window, Targets targets, QAction *before)
    : QObject(window), m_window(window), m_targets(std::move(targets)),
      m_documentObserver([this](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
          updateTitle();
      })
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    window->setProperty(kMenusProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    // Both menus are inserted directly in front of the same action, so File, built first, ends up
    // to the left of Edit.
    buildFileMenu(menuBar, before);
    buildEditMenu(menuBar, before);
    // Installed on the application because the key events go to whichever child has the focus, not
    // to the window itself.
    QApplication::instance()->installEventFilter(new ShortcutValidator(this, window));
    programCommands().removeAll(QPointer<QAction>());
    // A new window takes over the commands registered so far; addProgramCommand serves the windows
    // that exist when a command is added. Together they give each window the full list, whichever
    // came first.
    for (QAction *command : std::as_const(programCommands()))
        window->addAction(command);
    connect(&DocumentCommands::shared(), &DocumentCommands::recentDocumentsChanged, this,
            &DocumentMenus::rebuildOpenRecentMenu);
    rebuildOpenRecentMenu();
    // Has to follow both build calls, since validation uses the items of both menus without
    // checking them for null.
    validateMenuItemsButPaste();
}

// The observer's own end stops its observations.
DocumentMenus::~DocumentMenus() = default;

// A null window, or one without the property, gives null; addProgramCommand uses this to tell the
// windows with document menus from other top-level widgets.
DocumentMenus *DocumentMenus::of(const QWidget *window)
{
    return window ? qobject_cast<DocumentMenus *>(window->property(kMenusProperty).value<QObject *>()) : nullptr;
}

void DocumentMenus::addProgramCommand(QAction *command)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A command already in the list is left alone, so registering it twice does no more than once.
    if (!command || programCommands().contains(command))
        return;
    programCommands().append(command);
    for (QWidget *window : QApplication::topLevelWidgets())
        if (of(window))
            window->addAction(command);
}

// --- File -----------------------------------------------------------------------------------

void DocumentMenus::buildFileMenu(QMenuBar *menuBar, QAction *before)
{
    m_fileMenu = new QMenu(QStringLiteral("File"), menuBar);
    menuBar->insertMenu(before, m_fileMenu);
    DocumentCommands &commands = DocumentCommands::shared();

    m_newPlaylist = m_fileMenu->addAction(QStringLiteral("New Playlist"));
    m_newPlaylist->setShortcut(QKeySequence::New);
    connect(m_newPlaylist, &QAction::triggered, &commands, &DocumentCommands::newPlaylist);
    m_newGraphicsProject = m_fileMenu->addAction(QStringLiteral("New Graphics Project"));
    connect(m_newGraphicsProject, &QAction::triggered, &commands, &DocumentCommands::newGraphicsProject);
    m_open = m_fileMenu->addAction(QStringLiteral("Open..."));
    m_open->setShortcut(QKeySequence::Open);
    // The window is read when the item is triggered, and the panel becomes its sheet.
    connect(m_open, &QAction::triggered, this, [this] { DocumentCommands::shared().runOpenPanel(m_window); });
    m_openRecentMenu = m_fileMenu->addMenu(QStringLiteral("Open Recent"));
    m_fileMenu->addSeparator();

    m_close = m_fileMenu->addAction(QStringLiteral("Close"));
    m_close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    connect(m_close, &QAction::triggered, this, &DocumentMenus::closeCommand);
    m_save = m_fileMenu->addAction(QStringLiteral("Save"));
    m_save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    // The target is looked up at the moment of the command, so the item follows a later
    // setDocument or a change of front document. With no target the command gets a null document
    // and answers false.
    connect(m_save, &QAction::triggered, this, [this] { DocumentCommands::shared().saveDocument(targetDocument()); });
    m_saveAs = m_fileMenu->addAction(QStringLiteral("Save As..."));
    m_saveAs->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    connect(m_saveAs, &QAction::triggered, this, [this] { DocumentCommands::shared().saveDocumentAs(targetDocument()); });
    m_revert = m_fileMenu->addAction(QStringLiteral("Revert to Saved"));
    connect(m_revert, &QAction::triggered, this,
            [this] { DocumentCommands::shared().revertDocumentToSaved(targetDocument()); });

    // There is no Paste in this menu, so the clipboard need not be read for it.
    connect(m_fileMenu, &QMenu::aboutToShow, this, &DocumentMenus::validateMenuItemsButPaste);
}

void DocumentMenus::rebuildOpenRecentMenu()
{
    m_openRecentMenu->clear();
    const QList<QUrl> recent = DocumentCommands::shared().recentDocumentURLs();
    for (const QUrl &url : recent) {
        // The file's name; its folder tells two files of one name apart.
        QAction *item = m_openRecentMenu->addAction(QFileInfo(url.toLocalFile()).fileName());
        item->setToolTip(url.toLocalFile());
        item->setData(url);
        // The URL is captured by value because the list it comes from ends with this function.
        connect(item, &QAction::triggered, this, [url] { DocumentCommands::shared().openURL(url); });
    }
    m_openRecentMenu->addSeparator();
    QAction *clear = m_openRecentMenu->addAction(QStringLiteral("Clear Menu"));
    clear->setEnabled(!recent.isEmpty());
    connect(clear, &QAction::triggered, &DocumentCommands::shared(), &DocumentCommands::clearRecentDocuments);
}

void DocumentMenus::closeCommand()
{
    // Uses the window's own document and not targetDocument(): Close in a log window must not
    // close the front document behind it.
    if (const auto own = document()) {
        DocumentCommands::shared().closeDocument(own);
        return;
    }
    // A window of no document closes itself (the log window hides).
    if (m_window)
        m_window->close();
}

// The front document is only the fallback. Title and Close use document() instead, because they
// concern this window alone.
std::shared_ptr<platform::Document> DocumentMenus::targetDocument() const
{
    if (auto own = document())
        return own;
    return DocumentCommands::shared().frontDocument();
}

// --- The document ---------------------------------------------------------------------------

void DocumentMenus::setDocument(const std::shared_ptr<platform::Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Setting the same document again changes nothing. A null always goes through, so that the
    // undo connection and the menu items are reset.
    if (document == m_document.lock() && document)
        return;
    // The document is held weakly. One that is already destroyed cannot be locked, and there is
    // then nothing left to unregister from.
    if (const auto old = m_document.lock()) {
        old->removeObserver(m_documentObserver, kDisplayNameKey);
        old->removeObserver(m_documentObserver, kIsDocumentEditedKey);
    }
    // The old history must be let go before a new one is connected, or changes in a document no
    // longer shown would keep refreshing these menus.
    disconnect(m_undoConnection);
    m_document = document;
    if (document) {
        document->addObserver(m_documentObserver, kDisplayNameKey);
        document->addObserver(m_documentObserver, kIsDocumentEditedKey);
        m_undoConnection =
            connect(&document->undoManager(), &platform::UndoManager::changed, this, &DocumentMenus::validateMenuItemsButPaste);
    }
    updateTitle();
    validateMenuItemsButPaste();
}

void DocumentMenus::updateTitle()
{
    const auto shown = document();
    // A window without a document keeps whatever title it has, also after setDocument was given
    // null.
    if (!m_window || !shown)
        return;
    // "[*]" is where the window draws its modified mark.
    m_window->setWindowTitle(shown->displayName() + QStringLiteral("[*]"));
    // Set after the title, because Qt expects the "[*]" placeholder to be there when the modified
    // state changes.
    m_window->setWindowModified(shown->isDocumentEdited());
}

// --- Edit -----------------------------------------------------------------------------------

void DocumentMenus::buildEditMenu(QMenuBar *menuBar, QAction *before)
{
    m_editMenu = new QMenu(QStringLiteral("Edit"), menuBar);
    menuBar->insertMenu(before, m_editMenu);
    // Makes an item whose trigger goes through perform, which finds the receiver at that moment;
    // the lambda therefore keeps only the command, not a widget.
    const auto command = [this](const QString &title, const QKeySequence &keys, Edit edit) {
        QAction *item = m_editMenu->addAction(title);
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, [this, edit] { perform(edit); });
        return item;
    };
    // An undo action supplied by the window is placed in the menu as it is: it is not connected to
    // perform, and validate leaves its text and state to its owner. Redo works the same way.
    m_undo = m_targets.undo ? m_targets.undo.data() : command(QStringLiteral("Undo"), QKeySequence::Undo, Edit::Undo);
    if (m_targets.undo)
        m_editMenu->addAction(m_undo);
    m_redo = m_targets.redo ? m_targets.redo.data() : command(QStringLiteral("Redo"), QKeySequence::Redo, Edit::Redo);
    if (m_targets.redo)
        m_editMenu->addAction(m_redo);
    m_editMenu->addSeparator();
    m_cut = command(QStringLiteral("Cut"), QKeySequence::Cut, Edit::Cut);
    m_copy = command(QStringLiteral("Copy"), QKeySequence::Copy, Edit::Copy);
    m_paste = command(QStringLiteral("Paste"), QKeySequence::Paste, Edit::Paste);
    // Delete and Backspace are the table's own (also while the player is
    // locked) and a text field's: the item shows the key as a widget
    // shortcut of the menu, which never fires from a menu bar.
    m_delete = command(QStringLiteral("Delete"), QKeySequence::Delete, Edit::Delete);
    m_delete->setShortcutContext(Qt::WidgetShortcut);
    m_selectAll = command(QStringLiteral("Select All"), QKeySequence::SelectAll, Edit::SelectAll);
    m_editMenu->addSeparator();
    if (m_targets.find) {
        m_find = m_targets.find;
        m_editMenu->addAction(m_find);
    } else {
        m_find = m_editMenu->addAction(QStringLiteral("Find..."));
        m_find->setShortcut(QKeySequence::Find);
    }

    // The table's keys are the menu's now: one owner per key in the window.
    if (m_targets.table) {
        // Delete is not in this list, as the table keeps that key. The table's actions lose only
        // their shortcuts and can still be triggered, which perform relies on.
        for (const Edit edit : {Edit::Undo, Edit::Redo, Edit::Cut, Edit::Copy, Edit::Paste, Edit::SelectAll})
            if (QAction *own = tableAction(edit))
                own->setShortcut({});
    }
    connect(m_editMenu, &QMenu::aboutToShow, this, &DocumentMenus::validateMenuItems);
}

// Null means that there is no table; perform then goes on to the document's history.
QAction *DocumentMenus::tableAction(Edit command) const
{
    DraggableTableView *table = m_targets.table;
    if (!table)
        return nullptr;
    switch (command) {
    case Edit::Undo:
        return table->undoAction();
    case Edit::Redo:
        return table->redoAction();
    case Edit::Cut:
        return table->cutAction();
    case Edit::Copy:
        return table->copyAction();
    case Edit::Paste:
        return table->pasteAction();
    case Edit::Delete:
        return table->deleteAction();
    case Edit::SelectAll:
        return table->selectAllAction();
    }
    return nullptr;
}

QWidget *DocumentMenus::focusedTextField() const
{
    // The focus widget is that of the whole application, so a field in another window is turned
    // away by the window check.
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !m_window || focus->window() != m_window)
        return nullptr;
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus))
        return focus;
    return nullptr;
}

void DocumentMenus::validateMenuItems()
{
    validate(true);
}

void DocumentMenus::validateMenuItemsButPaste()
{
    validate(false);
}

// With paste false the Paste item keeps its last state while a text field or the table is the
// receiver; with neither of them it is greyed in any case.
void DocumentMenus::validate(bool paste)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto target = targetDocument();
    // The document answers for its own commands.
    const auto offers = [&target](const QString &action) {
        // The checks run left to right, so a missing document is never asked and a closed one
        // offers nothing.
        return target && !target->isClosed() && target->validateUserInterfaceItem(action);
    };
    const auto own = document();
    // A window of no document closes itself.
    m_close->setEnabled(own ? own->validateUserInterfaceItem(platform::Document::kPerformCloseAction) : bool(m_window));
    m_save->setEnabled(offers(platform::Document::kSaveDocumentAction));
    m_saveAs->setEnabled(offers(platform::Document::kSaveDocumentAsAction));
    m_revert->setEnabled(offers(platform::Document::kRevertDocumentToSavedAction));

    QWidget *field = focusedTextField();
    // Exactly one of the three casts below succeeds, because focusedTextField returns no other
    // kind of widget. The last branch of each choice can therefore use plain without a check.
    if (field) {
        auto *line = qobject_cast<QLineEdit *>(field);
        auto *text = qobject_cast<QTextEdit *>(field);
        auto *plain = qobject_cast<QPlainTextEdit *>(field);
        const bool readOnly = textFieldIsReadOnly(field);
        const bool selection = line    ? line->hasSelectedText()
                               : text  ? text->textCursor().hasSelection()
                                       : plain->textCursor().hasSelection();
        const bool empty = line ? line->text().isEmpty() : text ? text->document()->isEmpty() : plain->document()->isEmpty();
        if (!m_targets.undo) {
            m_undo->setText(QStringLiteral("Undo"));
            m_undo->setEnabled(!readOnly && (line ? line->isUndoAvailable()
                                             : text ? text->document()->isUndoAvailable()
                                                    : plain->document()->isUndoAvailable()));
        }
        if (!m_targets.redo) {
            m_redo->setText(QStringLiteral("Redo"));
            m_redo->setEnabled(!readOnly && (line ? line->isRedoAvailable()
                                             : text ? text->document()->isRedoAvailable()
                                                    : plain->document()->isRedoAvailable()));
        }
        // Cutting changes the text and needs a writable field; copying needs only a selection, so
        // it also works in a read-only one.
        m_cut->setEnabled(selection && !readOnly);
        m_copy->setEnabled(selection);
        if (paste) {
            // A read-only field refuses Paste without the clipboard being read at all.
            const QMimeData *clipboard = readOnly ? nullptr : QGuiApplication::clipboard()->mimeData();
            m_paste->setEnabled(clipboard && clipboard->hasText());
        }
        m_delete->setEnabled(selection && !readOnly);
        m_selectAll->setEnabled(!empty);
        // While a field has the focus, neither the table nor the document's history decides the
        // Edit items.
        return;
    }

    if (m_targets.table) {
        // The table refreshes its own actions first, and their states are then copied to the menu
        // items. In the other order the menu would show the states of the last round.
        m_targets.table->validateMenuItems();
        for (const auto &[edit, item] : {std::pair{Edit::Cut, m_cut}, std::pair{Edit::Copy, m_copy},
                                         std::pair{Edit::Delete, m_delete}, std::pair{Edit::SelectAll, m_selectAll}})
            item->setEnabled(tableAction(edit)->isEnabled());
        // Paste is asked for separately, so the table gets this question only when the caller
        // wants the paste state.
        if (paste)
            m_paste->setEnabled(m_targets.table->validateMenuItem(tableAction(Edit::Paste)));
    } else {
        for (QAction *item : {m_cut, m_copy, m_paste, m_delete, m_selectAll})
            item->setEnabled(false);
    }
    // Undo and Redo take the steps of the document's history.
    platform::UndoManager *history = target ? &target->undoManager() : nullptr;
    if (!m_targets.undo) {
        // The manager supplies the title, which can name the step to be undone. Without a document
        // the item falls back to the plain word and is disabled.
        m_undo->setText(history ? history->undoMenuItemTitle() : QStringLiteral("Undo"));
        m_undo->setEnabled(history && history->canUndo());
    }
    if (!m_targets.redo) {
        m_redo->setText(history ? history->redoMenuItemTitle() : QStringLiteral("Redo"));
        m_redo->setEnabled(history && history->canRedo());
    }
    if (!m_targets.find)
        m_find->setEnabled(false);
}

// Finds the receiver anew at each trigger: the focused field, then the table, then the target's
// history. The first one present takes the command and the others are not tried.
void DocumentMenus::perform(Edit command)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    validateMenuItems();
    if (QWidget *field = focusedTextField()) {
        auto *line = qobject_cast<QLineEdit *>(field);
        auto *text = qobject_cast<QTextEdit *>(field);
        auto *plain = qobject_cast<QPlainTextEdit *>(field);
        switch (command) {
        case Edit::Undo:
            line ? line->undo() : text ? text->undo() : plain->undo();
            break;
        case Edit::Redo:
            line ? line->redo() : text ? text->redo() : plain->redo();
            break;
        case Edit::Cut:
            line ? line->cut() : text ? text->cut() : plain->cut();
            break;
        case Edit::Copy:
            line ? line->copy() : text ? text->copy() : plain->copy();
            break;
        case Edit::Paste:
            line ? line->paste() : text ? text->paste() : plain->paste();
            break;
        case Edit::Delete:
            // A line edit's del() removes the selection, or the character after the cursor when
            // nothing is selected. The other two kinds remove only a selection; the cursor they
            // return is a copy, but editing through it changes the field's document.
            if (line)
                line->del();
            else if (text)
                text->textCursor().removeSelectedText();
            else
                plain->textCursor().removeSelectedText();
            break;
        case Edit::SelectAll:
            line ? line->selectAll() : text ? text->selectAll() : plain->selectAll();
            break;
        }
        return;
    }
    // With a table, Undo and Redo also run through the table's actions and not directly through
    // the document's history.
    if (QAction *own = tableAction(command)) {
        // The table refuses what its state does not allow.
        if (m_targets.table->validateMenuItem(own))
            own->trigger();
        return;
    }
    // With neither field nor table, only Undo and Redo have a receiver; the other commands end
    // here without effect.
    const auto target = targetDocument();
    if (!target)
        return;
    if (command == Edit::Undo)
        target->undoManager().undo();
    else if (command == Edit::Redo)
        target->undoManager().redo();
}
