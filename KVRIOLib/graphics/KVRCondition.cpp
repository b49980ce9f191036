#include "KVRIOLib/graphics/KVRCondition.h"

KVRCondition::Ptr KVRCondition::noneCondition()
{
    // A function-local static: made once, safely, on first use.
    static const Ptr none = std::make_shared<KVRCondition>(QStringLiteral("None"));
    return none;
}
