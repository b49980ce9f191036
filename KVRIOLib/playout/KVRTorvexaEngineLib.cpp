#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"

#include "KVRIOLib/Utilities/KVRLogController.h"

platform::Error KVRTorvexaEngineLib::errorFromClass(const QString &className, const QString &description)
{
    if (className.isEmpty() || description.isEmpty())
        return {};
    KVRLogController::logMessage(QStringLiteral("%1: %2").arg(className, description), 3, false);
    return platform::Error(className, 0, description);
}
