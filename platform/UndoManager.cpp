/*
 * Gathers reversing closures into steps and moves the steps between two stacks as they are undone
 * and redone. A registration lands in the one open group, which an explicit begin or the first
 * registration of an event opens; closing the top level pushes that group on the undo steps. Undo
 * and redo share one routine: it takes the newest step off its stack, runs the closures with a
 * fresh group open, and pushes what they registered on the opposite stack. The grouping level, the
 * state and the event flag together decide who may close a group, so they have to change in step.
 */
#include "platform/UndoManager.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUndo, "vantelo.platform.undo")

namespace platform {

UndoManager::UndoManager(QObject *parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

bool UndoManager::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

void UndoManager::registerUndo(Target target, Action action)
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::registerUndo", "used from a thread it does not belong to");
    if (!action) {
        qCWarning(lcUndo) << "registration without an action ignored";
        return;
    }
    // Tested before a group is opened, so a registration made while disabled neither starts an
    // event group nor empties the redo steps.
    if (m_disableCount > 0)
        return;
    if (m_groupingLevel == 0) {
        if (!m_groupsByEvent) {
            qCWarning(lcUndo) << "registration outside an undo group ignored (grouping by event is off)";
            return;
        }
        // Everything this event registers becomes one step; the step closes
        // once control is back in the event loop.
        openGroup();
        // Set after openGroup(), which clears the flag for each new top-level group.
        m_openedByEvent = true;
        // The queued close carries the number of the group it was meant for. If undo() closes
        // group 1 early and the same event then registers again, group 2 opens; the first queued
        // call still holds 1, finds the counter at 2 and leaves the new group alone.
        const quint64 generation = ++m_eventGeneration;
        QMetaObject::invokeMethod(
            this, [this, generation] { closeEventGroup(generation); }, Qt::QueuedConnection);
    }
    // The first registration in a group can turn canUndo() on; later ones in it leave the menu as
    // it is, so they send no signal of their own.
    bool menusChange = m_openGroup.registrations.empty();
    if (m_state == State::Normal && !m_redoSteps.empty()) {
        // A new edit makes the steps that were undone unreachable.
        m_redoSteps.clear();
        menusChange = true;
    }
    m_openGroup.registrations.push_back(Registration{target, std::move(action)});
    if (menusChange)
        emit changed();
}

void UndoManager::setActionName(const QString &name)
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::setActionName", "used from a thread it does not belong to");
    if (m_groupingLevel > 0)
        m_openGroup.actionName = name;
    else if (!m_undoSteps.empty())
        m_undoSteps.back().actionName = name;
    else
        return;
    emit changed();
}

// Nested groups are a count and nothing more: their registrations join the same m_openGroup, so
// begin, begin, end, end yields a single step. A fresh group is started on the way from level 0 to
// 1.
void UndoManager::openGroup()
{
    if (m_groupingLevel == 0) {
        m_openGroup = Group();
        m_openedByEvent = false;
    }
    ++m_groupingLevel;
}

void UndoManager::beginUndoGrouping()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::beginUndoGrouping", "used from a thread it does not belong to");
    if (m_groupingLevel > 0)
        emit checkpoint(); // a nested group opens; a top-level one is silent
    openGroup();
}

void UndoManager::endUndoGrouping()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::endUndoGrouping", "used from a thread it does not belong to");
    if (m_groupingLevel == 0) {
        qCWarning(lcUndo) << "endUndoGrouping without an open group ignored";
        return;
    }
    if (m_state != State::Normal && m_groupingLevel == 1) {
        // Level 1 is the group that gathers the reversal of the step being
        // undone or redone; only perform() closes it.
        qCWarning(lcUndo) << "unbalanced endUndoGrouping while undoing or redoing ignored";
        return;
    }
    // Sent before the level drops, so a directly connected observer can still register into the
    // group that is closing.
    emit checkpoint();
    if (--m_groupingLevel == 0)
        closeTopLevelGroup();
}

// Reached in the Normal state alone, because endUndoGrouping() refuses to close level 1 during an
// undo or redo. That is why the step can go to m_undoSteps without a look at the state.
void UndoManager::closeTopLevelGroup()
{
    m_openedByEvent = false;
    // The group is taken out and the member reset before the signals, so a slot that registers
    // something starts a new group and can't add to the finished one.
    Group group = std::move(m_openGroup);
    m_openGroup = Group();
    if (group.registrations.empty())
        return; // a group that registered nothing leaves no step
    m_undoSteps.push_back(std::move(group));
    trim(m_undoSteps);
    emit didCloseUndoGroup();
    emit changed();
}

void UndoManager::closeEventGroup(quint64 generation)
{
    // The group may be gone already (undo() closed it), or perform() may be running, which clears
    // m_openedByEvent; in both cases there is nothing to close here.
    if (generation != m_eventGeneration || !m_openedByEvent || m_groupingLevel == 0)
        return;
    if (m_groupingLevel > 1) {
        // An explicit group opened during the event is still open: the
        // event's group closes after it, at a later turn of the loop.
        qCWarning(lcUndo) << "undo group left open at the end of an event";
        // Posted again with the same generation, so the retry still matches this group.
        QMetaObject::invokeMethod(
            this, [this, generation] { closeEventGroup(generation); }, Qt::QueuedConnection);
        return;
    }
    endUndoGrouping();
}

// Affects groups opened from now on: an event group that is already open still closes through its
// queued call.
void UndoManager::setGroupsByEvent(bool groupsByEvent)
{
    m_groupsByEvent = groupsByEvent;
}

// Returns true when no group is left open and the caller may go on. An explicit group and an event
// group can both stand at level 1; m_openedByEvent tells them apart, and the explicit one is left
// for its owner to end.
bool UndoManager::closeEventGroupForUndo(const char *operation)
{
    if (m_state != State::Normal) {
        qCWarning(lcUndo) << operation << "while undoing or redoing refused";
        return false;
    }
    if (m_groupingLevel == 0)
        return true;
    if (m_groupingLevel == 1 && m_openedByEvent) {
        endUndoGrouping();
        return true;
    }
    qCWarning(lcUndo) << operation << "refused: an undo group is open";
    return false;
}

bool UndoManager::undo()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::undo", "used from a thread it does not belong to");
    // The close has to come before the emptiness test, as it may push the very step to undo: with
    // no steps and one pending registration, the stack goes from 0 to 1 here and the undo
    // proceeds.
    if (!closeEventGroupForUndo("undo") || m_undoSteps.empty())
        return false;
    return perform(m_undoSteps, State::Undoing);
}

bool UndoManager::redo()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::redo", "used from a thread it does not belong to");
    if (!closeEventGroupForUndo("redo") || m_redoSteps.empty())
        return false;
    return perform(m_redoSteps, State::Redoing);
}

bool UndoManager::perform(std::deque<Group> &from, State state)
{
    emit checkpoint();
    // Moved out of the stack first, because the closures may change the stacks while they run, for
    // example through removeAllActions().
    Group step = std::move(from.back());
    from.pop_back();

    // The reversal registers its own reversal: gather it in a group of its
    // own, which becomes the step in the other direction.
    m_state = state;
    m_openGroup = Group();
    m_openedByEvent = false;
    // With the level at 1, registerUndo() finds a group open and queues no event close for the
    // reversal.
    m_groupingLevel = 1;
    // Last registered runs first. For edits A then B, undo reverses B, then A; those register in
    // the order B, A, so redo, again from the back, does A before B.
    for (auto registration = step.registrations.rbegin(); registration != step.registrations.rend();
         ++registration)
        registration->action();
    if (m_groupingLevel != 1)
        qCWarning(lcUndo) << "an undo action left" << m_groupingLevel - 1 << "undo groups open";
    emit checkpoint();
    // Set to 0 rather than counted down, so groups an action left open don't carry over into later
    // edits. What they gathered is in m_openGroup all the same.
    m_groupingLevel = 0;
    Group reversal = std::move(m_openGroup);
    m_openGroup = Group();
    m_state = State::Normal;

    // Closures that registered nothing leave no step in the other direction.
    if (!reversal.registrations.empty()) {
        reversal.actionName = step.actionName;
        std::deque<Group> &to = state == State::Undoing ? m_redoSteps : m_undoSteps;
        // Pushed directly, not through closeTopLevelGroup(), so didCloseUndoGroup() isn't sent and
        // a redo isn't counted as a new edit.
        to.push_back(std::move(reversal));
        trim(to);
    }
    if (state == State::Undoing)
        emit didUndo();
    else
        emit didRedo();
    emit changed();
    return true;
}

bool UndoManager::canUndo() const
{
    return eventGroupPending() || !m_undoSteps.empty();
}

// An explicit group doesn't count, since undo() refuses while one is open; nor does an event group
// emptied by a removal, since closing it leaves no step.
bool UndoManager::eventGroupPending() const
{
    return m_state == State::Normal && m_groupingLevel == 1 && m_openedByEvent && !m_openGroup.registrations.empty();
}

bool UndoManager::canRedo() const
{
    return !m_redoSteps.empty();
}

QString UndoManager::undoActionName() const
{
    // The pending group is what undo() would take back, so its name goes before that of the last
    // closed step, even when it is empty.
    if (eventGroupPending())
        return m_openGroup.actionName;
    return m_undoSteps.empty() ? QString() : m_undoSteps.back().actionName;
}

QString UndoManager::redoActionName() const
{
    return m_redoSteps.empty() ? QString() : m_redoSteps.back().actionName;
}

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? tr("Undo") : tr("Undo %1").arg(name);
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? tr("Redo") : tr("Redo %1").arg(name);
}

void UndoManager::removeAllActions()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::removeAllActions", "used from a thread it does not belong to");
    m_undoSteps.clear();
    m_redoSteps.clear();
    m_openGroup = Group(); // the group stays open; it has gathered nothing now
    emit changed();
}

void UndoManager::removeAllActionsWithTarget(Target target)
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::removeAllActionsWithTarget", "used from a thread it does not belong to");
    const auto dropTarget = [target](Group &group) {
        auto &list = group.registrations;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [target](const Registration &registration) { return registration.target == target; }),
                   list.end());
        return list.empty();
    };
    for (std::deque<Group> *steps : {&m_undoSteps, &m_redoSteps})
        steps->erase(std::remove_if(steps->begin(), steps->end(), dropTarget), steps->end());
    // The open group may end up empty but isn't closed, so the end or queued close still to come
    // finds its level intact.
    dropTarget(m_openGroup);
    emit changed();
}

void UndoManager::setLevelsOfUndo(int levels)
{
    if (levels < 0) {
        qCWarning(lcUndo) << "negative levels of undo" << levels << "taken as no limit";
        levels = 0;
    }
    m_levelsOfUndo = levels;
    // A lower limit takes effect at once: with 5 steps and a new limit of 3, the 2 oldest go now.
    trim(m_undoSteps);
    trim(m_redoSteps);
    emit changed();
}

// The newest step is at the back, so the front is dropped. The test for 0 must come first: without
// it, no limit would mean no steps.
void UndoManager::trim(std::deque<Group> &steps) const
{
    if (m_levelsOfUndo <= 0)
        return;
    while (steps.size() > static_cast<size_t>(m_levelsOfUndo))
        steps.pop_front();
}

void UndoManager::disableUndoRegistration()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::disableUndoRegistration", "used from a thread it does not belong to");
    ++m_disableCount;
}

void UndoManager::enableUndoRegistration()
{
    Q_ASSERT_X(onOwnThread(), "UndoManager::enableUndoRegistration", "used from a thread it does not belong to");
    if (m_disableCount == 0) {
        qCWarning(lcUndo) << "enableUndoRegistration without a matching disable ignored";
        return;
    }
    --m_disableCount;
}

int UndoManager::undoCount() const
{
    return static_cast<int>(m_undoSteps.size());
}

int UndoManager::redoCount() const
{
    return static_cast<int>(m_redoSteps.size());
}

} // namespace platform
