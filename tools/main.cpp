// VanteloTools: analyses as-run logs and edits the schedule file.
#include "platform/Defaults.h"
#include "tools/ToolsDefaults.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QApplication::setApplicationName(QStringLiteral("VanteloTools"));
    QApplication app(argc, argv);
    tools::ToolsDefaults::registerDefaults(platform::Defaults::standard());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("VanteloTools"));
    window.resize(800, 500);
    window.show();
    return app.exec();
}
