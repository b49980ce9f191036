#pragma once

#include <memory>

class KVRCGItem;

// What a graphic item tells the object that waits for it (its project, or
// a text item for its text runs).
//
// Threads: called on the thread that changed the item's readiness,
// normally the rendering queue during the item's preparation; the delegate
// moves any user-interface work to the main thread itself. Lifetime: the
// item does not keep its delegate alive.
class KVRCGItemDelegate
{
public:
    virtual ~KVRCGItemDelegate() = default;

    // The item's readiness for playback changed to the value.
    virtual void item(const std::shared_ptr<KVRCGItem> &item, bool readyForPlaybackValueChangedTo) = 0;
};
