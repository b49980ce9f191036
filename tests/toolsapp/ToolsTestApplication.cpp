// The application object of these tests is the tools program's own, made as
// its main() makes it: the settings are those of the "VanteloTools" domain
// in this test's private folders. Widgets run on the offscreen platform, so
// parallel runs never compete for a display.
#include "tools/VNTTApp.h"

#include <QCoreApplication>

#include <cstdlib>
#include <memory>

namespace vantelo::test {

std::unique_ptr<QCoreApplication> makeProgramApplication(int &argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication::setApplicationName(QStringLiteral("VanteloTools"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.0"));
    return std::make_unique<tools::VNTTApp>(argc, argv);
}

} // namespace vantelo::test
