/*
 * Brings the program up in a fixed order and, after the event loop, takes the alert presenter away
 * again.
 */
#include "tools/ToolsLaunch.h"

#include "appbase/AlertPanel.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "tools/VNTTApp.h"
#include "tools/VanteloTools.h"

#include <QMainWindow>
#include <QTimer>

namespace tools {

std::unique_ptr<VanteloTools> ToolsLaunch::start(VNTTApp &application)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    application.init();
    platform::Alert::setPresenter(AlertPanel::present);
    auto controller = std::make_unique<VanteloTools>(application, platform::Defaults::standard());
    controller->window()->show();
    // A zero delay queues the call until the event loop runs, after the controller is returned; it
    // is dropped if the application is destroyed first.
    QTimer::singleShot(0, &application, [&application] { application.finishLaunching(); });
    return controller;
}

void ToolsLaunch::finish()
{
    platform::Alert::setPresenter({});
}

} // namespace tools
