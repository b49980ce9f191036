// The live-source list's place in the start-up of ApplicationDelegate.
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/decoding/KVRLiveSourceController.h"

// Made here, on the main thread and before any document opens: loading the
// list reaches the device registry, which loads the plug-ins, and the first
// request would otherwise come from whichever document or item asks first.
void ApplicationDelegate::requestSharedLiveSourceController()
{
    step("requestSharedLiveSourceController");
    KVRLiveSourceController::sharedLiveSourceController();
}
