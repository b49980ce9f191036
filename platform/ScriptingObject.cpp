#include "platform/ScriptingObject.h"

namespace platform {

Error ScriptingObject::setValueForScriptingKey(const QString &key, const QVariant &)
{
    return Error(kErrorDomain, ErrorUnknownKey, QStringLiteral("The property %1 cannot be set.").arg(key));
}

qsizetype ScriptingObject::countOfScriptingElements(const QString &) const
{
    return 0;
}

std::shared_ptr<ScriptingObject> ScriptingObject::scriptingElementAtIndex(const QString &, qsizetype) const
{
    return nullptr;
}

Result<QVariant> ScriptingObject::performScriptingCommand(const QString &commandKey, const QVariantList &)
{
    return Error(kErrorDomain, ErrorUnknownKey, QStringLiteral("The command %1 is not available.").arg(commandKey));
}

} // namespace platform
