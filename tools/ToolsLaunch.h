#pragma once

#include <memory>

namespace tools {

class VanteloTools;
class VNTTApp;

// The tools program's start-up once its application object exists, as main()
// runs it (and the tests, in their own process): the application's
// initialisation, the alert presenter, the tools controller with its window
// shown, and the end of launching (the support wizard, when one is
// installed) at the first pass of the event loop.
//
// Threads: main thread.
class ToolsLaunch
{
public:
    ToolsLaunch() = delete;

    // The controller, kept by the caller for the run.
    static std::unique_ptr<VanteloTools> start(VNTTApp &application);
    // After the event loop: nothing asks the operator any more.
    static void finish();
};

} // namespace tools
