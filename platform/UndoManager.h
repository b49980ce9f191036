#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace platform {

// The undo history of a document: closures registered by the edits, grouped
// into the steps that Undo and Redo take back and do again.
//
// - An edit registers the closure that reverses it (registerUndo), with the
//   object it acts on as its target, and names the step (setActionName).
//   The reversing closure calls the model's own operation, which registers
//   its reversal in turn: registrations made while undoing form the redo
//   step, those made while redoing the next undo step.
// - Every registration belongs to a group. Outside an explicit group
//   (beginUndoGrouping / endUndoGrouping, nestable), a registration opens a
//   group of its own that closes when control returns to the event loop, so
//   that everything one user action registers is undone in one step. Groups
//   that registered nothing leave no step.
// - A new registration, other than while undoing or redoing, empties the
//   redo steps.
//
// Signals: checkpoint() when a nested group opens, when any group closes and
// before an undo or redo (observers drop state they gather per group);
// didCloseUndoGroup() when an edit left a new undo step, didUndo() and
// didRedo() after a step was taken back or done again (a document counts its
// changes from these three); changed() whenever what a menu shows (can undo,
// can redo, action names) may have changed.
//
// Thread: the thread the manager belongs to (the main thread for documents)
// and nowhere else; the closures run there. The event-loop grouping needs an
// event loop on that thread; without one, a group opened by a registration
// stays open until the next undo or redo closes it.
class UndoManager : public QObject
{
    Q_OBJECT

public:
    // The identity of the object an action acts on; only compared.
    using Target = const void *;
    using Action = std::function<void()>;

    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    // Registration. Ignored while registration is disabled.
    void registerUndo(Target target, Action action);
    // Names the step being built (the open group; while undoing, the redo
    // step; while redoing, the undo step), or else the last undo step.
    void setActionName(const QString &name);

    // Explicit groups; an unbalanced endUndoGrouping is refused with a
    // warning.
    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return m_groupingLevel; }
    // Whether registrations outside explicit groups group by event-loop
    // iteration (the default); without it they need an explicit group.
    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool groupsByEvent);

    // Take back / do again the latest step. False when there is nothing to
    // take back, or when called while an explicit group is open or while
    // undoing or redoing. A group opened by a registration of this event
    // closes first, so it is what undo takes back.
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }

    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo" or "Undo <name>"; "Redo" or "Redo <name>".
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    // Forget every step (also what the open group gathered so far).
    void removeAllActions();
    // Forget the actions of one target; steps left empty go.
    void removeAllActionsWithTarget(Target target);

    // Most steps kept in each direction; the oldest go first. 0: no limit.
    int levelsOfUndo() const { return m_levelsOfUndo; }
    void setLevelsOfUndo(int levels);

    // Counted: each disable needs its enable.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disableCount == 0; }

    // Steps held, for menus and tests.
    int undoCount() const;
    int redoCount() const;

signals:
    void checkpoint();
    void didCloseUndoGroup();
    void didUndo();
    void didRedo();
    void changed();

private:
    enum class State { Normal, Undoing, Redoing };

    struct Registration
    {
        Target target = nullptr;
        Action action;
    };
    struct Group
    {
        QString actionName;
        std::vector<Registration> registrations;
    };

    void openGroup();
    void closeTopLevelGroup();
    void closeEventGroup(quint64 generation);
    bool closeEventGroupForUndo(const char *operation);
    // The group of the current event holds actions that undo would close and take back.
    bool eventGroupPending() const;
    bool perform(std::deque<Group> &from, State state);
    void trim(std::deque<Group> &steps) const;
    bool onOwnThread() const;

    std::deque<Group> m_undoSteps; // oldest first
    std::deque<Group> m_redoSteps; // oldest first
    Group m_openGroup;             // the group being built while m_groupingLevel > 0
    int m_groupingLevel = 0;
    bool m_openedByEvent = false;  // the open top-level group was opened by a registration
    quint64 m_eventGeneration = 0; // tells a stale end-of-event close from the current one
    bool m_groupsByEvent = true;
    int m_disableCount = 0;
    int m_levelsOfUndo = 0;
    State m_state = State::Normal;
};

} // namespace platform
