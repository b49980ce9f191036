// VanteloTools: analyses as-run logs and edits the schedule file.
#include "tools/ToolsLaunch.h"
#include "tools/VNTTApp.h"
#include "tools/VanteloTools.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Names first: the settings domain is chosen by them.
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloTools"));
    QApplication::setApplicationVersion(QStringLiteral(VANTELO_TOOLS_VERSION));
    tools::VNTTApp app(argc, argv);
    std::unique_ptr<tools::VanteloTools> controller = tools::ToolsLaunch::start(app);
    const int status = app.exec();
    controller.reset();
    tools::ToolsLaunch::finish();
    return status;
}
