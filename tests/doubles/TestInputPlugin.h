#pragma once

// The program's test-input plug-in, loaded by a device registry of the
// test's own from a plug-ins folder made for the test: inputs "Test Input 1"
// and "Test Input 2" that capture a test pattern or a media file at their
// format's rate. The test program must depend on the TestInput target.

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

namespace vantelo::test {

class TestInputPlugin
{
public:
    TestInputPlugin() : m_registry(std::make_shared<KVRDeviceController>())
    {
        // The registry loads only from folders nobody else may write to.
        constexpr QFile::Permissions rights = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        const QString bundle = makeTempFolder(QStringLiteral("testinputs"));
        const QString plugins = QDir(bundle).filePath(QStringLiteral("plugins"));
        QDir(bundle).mkpath(QStringLiteral("plugins"));
        QFile::setPermissions(bundle, rights);
        QFile::setPermissions(plugins, rights);
        // The test programs live in the build folder's "tests" folder.
        const QString built = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral("../bin/plugins/TestInput.bundle"));
        const QString copy = QDir(plugins).filePath(QStringLiteral("TestInput.bundle"));
        m_copied = QFile::copy(built, copy) && QFile::setPermissions(copy, rights);
        m_registry->loadPluginsFromBundle(bundle);
    }

    // False when the built plug-in was not found.
    bool isLoaded() const { return m_copied && !m_registry->availableInputs().isEmpty(); }

    const std::shared_ptr<KVRDeviceController> &registry() const { return m_registry; }

    std::shared_ptr<KVRDeviceInput> input(int number = 1) const
    {
        return m_registry->inputWithName(QStringLiteral("Test Input %1").arg(number));
    }

private:
    std::shared_ptr<KVRDeviceController> m_registry;
    bool m_copied = false;
};

} // namespace vantelo::test
