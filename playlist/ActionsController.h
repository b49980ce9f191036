#pragma once

#include "playlist/AppleScriptAction.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

// The clip actions of the application: every action file of the "Actions"
// folder beside the program (AppleScriptAction says which files count), and
// running one by name for the playlist window when a clip reaches the time
// of one of its actions. The application delegate owns the one controller,
// loads it at start-up and again whenever something changes in the folder.
//
// Threads: main thread only. Running an action never waits for it.
class ActionsController
{
public:
    // "Actions" in the folder of the program.
    static QString defaultActionsFolderPath();

    // No actions until loadActions. The folder is fixed for the controller's
    // life (tests give their own).
    explicit ActionsController(QString actionsFolderPath = defaultActionsFolderPath());

    QString actionsFolderPath() const { return m_actionsFolderPath; }

    // Replaces the actions with those of the folder, in the order of the
    // file names. Files that are not executables are left out without a
    // word; executables that are not safe to run are left out with a log
    // line. A missing or unreadable folder gives no actions.
    void loadActions();

    const QList<std::shared_ptr<AppleScriptAction>> &actionsArray() const { return m_actionsArray; }

    // The index of the first action of that name, or -1.
    int32_t itemIndexOfActionName(const QString &name) const;
    // The name of the action at the index; empty for an index outside the list.
    QString actionNameAtIndex(int32_t index) const;

    // Starts the first action of that name with the parameter and answers
    // true; false when no action has the name. Returns at once: the action
    // runs on while the main loop goes on.
    bool executeActionWithName(const QString &name, const QString &parameter);

private:
    QString m_actionsFolderPath;
    QList<std::shared_ptr<AppleScriptAction>> m_actionsArray;
};
