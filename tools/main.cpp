// VanteloTools: analyses as-run logs and edits the schedule file.
#include "tools/ToolsLaunch.h"
#include "tools/VNTTApp.h"
#include "tools/VanteloTools.h"

#include <QApplication>

// Installs the support wizard's factory. Defined in the support layer, which
// only the program links, so it is declared here rather than included.
void installContactSupportWizard();

int main(int argc, char **argv)
{
    // Names first: the settings domain is chosen by them.
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloTools"));
    QApplication::setApplicationVersion(QStringLiteral(VANTELO_TOOLS_VERSION));
    tools::VNTTApp app(argc, argv);
    // "Contact Support…" opens the wizard the application makes at launch.
    installContactSupportWizard();
    std::unique_ptr<tools::VanteloTools> controller = tools::ToolsLaunch::start(app);
    const int status = app.exec();
    controller.reset();
    tools::ToolsLaunch::finish();
    return status;
}
