/*
 * Routes three find commands to a delegate along two paths that end in the same tag. A key is
 * claimed from the shortcuts in event and then matched again in keyPressEvent; a menu item carries
 * its tag as data and arrives through performFindPanelAction. Both paths check for a delegate
 * first.
 */
#include "ui/KVRSearchFieldEditor.h"

#include "ui/KVRSearchFieldEditorDelegate.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace {

struct FindCommand
{
    QKeySequence::StandardKey key;
    int tag;
    const char *title;
};

// The rows also set the order of the menu items. Their number must match the constructor's loop
// and the size of m_findActions, both 3.
const FindCommand kFindCommands[] = {
    {QKeySequence::Find, KVRSearchFieldEditor::ShowFindPanel, "Find..."},
    {QKeySequence::FindNext, KVRSearchFieldEditor::Next, "Find Next"},
    {QKeySequence::FindPrevious, KVRSearchFieldEditor::Previous, "Find Previous"},
};

} // namespace

KVRSearchFieldEditor::KVRSearchFieldEditor(QWidget *parent) : QLineEdit(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setClearButtonEnabled(true);
    for (int i = 0; i < 3; ++i) {
        const FindCommand &command = kFindCommands[i];
        auto *action = new QAction(QString::fromLatin1(command.title), this);
        action->setData(command.tag);
        // Shown in the menu only: the field reads these keys itself.
        action->setShortcuts(command.key);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, [this, action] { performFindPanelAction(action); });
        m_findActions[i] = action;
    }
}

int KVRSearchFieldEditor::findPanelActionForKey(const QKeyEvent &event)
{
    for (const FindCommand &command : kFindCommands) {
        if (event.matches(command.key))
            return command.tag;
    }
    // Free to mean no command because the tags start at 1.
    return 0;
}

void KVRSearchFieldEditor::performFindPanelAction(QAction *sender)
{
    if (m_findActionDelegate && sender)
        m_findActionDelegate->performFindPanelAction(sender->data().toInt());
}

QMenu *KVRSearchFieldEditor::createContextMenu()
{
    QMenu *menu = createStandardContextMenu();
    menu->addSeparator();
    for (QAction *action : m_findActions) {
        action->setEnabled(true);
        // The menu only refers to the actions. The field is their parent, so they outlive each
        // menu and serve the next one.
        menu->addAction(action);
    }
    return menu;
}

bool KVRSearchFieldEditor::event(QEvent *event)
{
    // A window's Find items must not take these keys from the field.
    if (event->type() == QEvent::ShortcutOverride && m_findActionDelegate
        && findPanelActionForKey(*static_cast<QKeyEvent *>(event)) != 0) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which then reaches
        // keyPressEvent.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void KVRSearchFieldEditor::keyPressEvent(QKeyEvent *event)
{
    const int tag = findPanelActionForKey(*event);
    if (tag != 0 && m_findActionDelegate) {
        event->accept();
        m_findActionDelegate->performFindPanelAction(tag);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void KVRSearchFieldEditor::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    // popup returns while the menu is still open, so the menu has to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
