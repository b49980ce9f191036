#pragma once

#include <QString>

#include <memory>

class KVRCGProjectInterface;

namespace platform {
class Observable;
}

// What a start or stop condition needs of the item it watches. Graphic
// items answer it.
//
// Threads: displayName, uniqueID and CGProject may be asked on any thread
// (a condition reports from the thread that changed the property).
class ConditionItem
{
public:
    virtual ~ConditionItem() = default;

    virtual QString displayName() const = 0;
    virtual QString uniqueID() const = 0;
    virtual std::shared_ptr<KVRCGProjectInterface> CGProject() const = 0;

    // The item's class name: the registry of the properties a kind offers
    // to conditions is keyed by it, and error texts name it.
    virtual QString conditionKindName() const = 0;
    // The object whose properties a condition observes (the item itself).
    virtual std::shared_ptr<platform::Observable> conditionObservable() = 0;
};
