// The application object of the menu tests is the program's own, made as
// its main() makes it, in a home of the test's own: the folders the factory
// values name are made there, beside the private XDG folders.
#include "TestSupport.h"
#include "app/VanteloVideoApplication.h"
#include "app/VanteloVideoStartUp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>

namespace vantelo::test {

std::unique_ptr<QCoreApplication> makeProgramApplication(int &argc, char **argv)
{
    const QString home = privateRoot() + QStringLiteral("/home");
    QDir().mkpath(home);
    setenv("HOME", QFile::encodeName(home).constData(), 1);
    VanteloVideoStartUp::prepareApplication(QStringLiteral("0.0-test"));
    return std::make_unique<VanteloVideoApplication>(argc, argv);
}

} // namespace vantelo::test
