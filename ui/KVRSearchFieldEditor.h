#pragma once

#include <QLineEdit>

class KVRSearchFieldEditorDelegate;
class QAction;
class QMenu;

// The playlist search field: a line edit that edits its text as any other,
// except for the find commands (the platform's Find, Find Next and Find
// Previous key sequences, and the same items of its context menu, always
// enabled there), which it hands to its find-action delegate with their tag.
// While the field has the focus these keys are its own, ahead of any window
// shortcut. Without a delegate the keys take their ordinary road. The field
// and its editor are this one widget, which takes the focus like any field.
//
// Main thread only.
class KVRSearchFieldEditor : public QLineEdit
{
    Q_OBJECT

public:
    // The tags of the find commands.
    enum FindPanelAction {
        ShowFindPanel = 1,
        Next = 2,
        Previous = 3,
    };

    explicit KVRSearchFieldEditor(QWidget *parent = nullptr);

    // Not owned; nullptr until set. The owner clears it before it goes.
    KVRSearchFieldEditorDelegate *findActionDelegate() const { return m_findActionDelegate; }
    void setFindActionDelegate(KVRSearchFieldEditorDelegate *delegate) { m_findActionDelegate = delegate; }

    // Hands the tag of the action (its data) to the delegate.
    void performFindPanelAction(QAction *sender);

    // The field's context menu: the line edit's own items, then Find, Find
    // Next and Find Previous. The caller owns it.
    QMenu *createContextMenu();

    // The tag of the find command the key sequence of the event stands for;
    // 0 for none.
    static int findPanelActionForKey(const QKeyEvent &event);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QAction *m_findActions[3] = {};
    KVRSearchFieldEditorDelegate *m_findActionDelegate = nullptr;
};
