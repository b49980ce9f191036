#include "playlist/ActionsController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QDir>

QString ActionsController::defaultActionsFolderPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Actions");
}

ActionsController::ActionsController(QString actionsFolderPath) : m_actionsFolderPath(std::move(actionsFolderPath)) {}

void ActionsController::loadActions()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_actionsArray.clear();

    // Every entry, hidden ones too, in name order so that of two files of one
    // name the same one is found first at every load.
    const QDir folder(m_actionsFolderPath);
    const QStringList entries =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        AppleScriptAction::Refusal refusal = AppleScriptAction::Refusal::None;
        auto action = AppleScriptAction::initWithPath(folder.filePath(entry), &refusal);
        if (action) {
            m_actionsArray.append(std::move(action));
            continue;
        }
        // Plain files are simply not actions; an executable that is left out
        // for safety is worth a line, or the operator would never learn why
        // the action does not run.
        if (refusal != AppleScriptAction::Refusal::NotAnExecutable)
            KVRLogController::logMessage(QStringLiteral("Action file \"%1\" skipped: %2.")
                                             .arg(folder.filePath(entry), AppleScriptAction::describeRefusal(refusal)),
                                         1, false);
    }
}

int32_t ActionsController::itemIndexOfActionName(const QString &name) const
{
    for (qsizetype index = 0; index < m_actionsArray.size(); ++index)
        if (m_actionsArray.at(index)->name() == name)
            return int32_t(index);
    return -1;
}

QString ActionsController::actionNameAtIndex(int32_t index) const
{
    if (index < 0 || index >= m_actionsArray.size())
        return QString();
    return m_actionsArray.at(index)->name();
}

bool ActionsController::executeActionWithName(const QString &name, const QString &parameter)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const int32_t index = itemIndexOfActionName(name);
    if (index < 0)
        return false;
    // The action is found; whether its program then starts is its own
    // report in the log.
    m_actionsArray.at(index)->executeAppleEvent(parameter, name);
    return true;
}
