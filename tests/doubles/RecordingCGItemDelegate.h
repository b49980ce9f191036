#pragma once

// A graphic item's delegate that records each readiness change it is told
// ("readyForPlayback": the item's uniqueID, the new value).

#include "tests/doubles/CallRecorder.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemDelegate.h"

namespace vantelo::test {

class RecordingCGItemDelegate : public KVRCGItemDelegate
{
public:
    void item(const std::shared_ptr<KVRCGItem> &item, bool readyForPlaybackValueChangedTo) override
    {
        recorder.record(QStringLiteral("readyForPlayback"),
                        {item ? item->uniqueID() : QString(), readyForPlaybackValueChangedTo});
    }

    CallRecorder recorder;
};

} // namespace vantelo::test
