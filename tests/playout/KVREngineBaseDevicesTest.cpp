// The engines' device lists come from the process's one registry, which
// loads the plug-ins of this test program's folder (see CMakeLists.txt):
// the virtual-output plug-in ("Virtual Output 1" and "2") and the test-input
// plug-in ("Test Input 1" and "2").

#include <gtest/gtest.h>

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "OwnProcess.h"
#include "TestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "tests/testplugins/TestDevices.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using vantelo::test::spinUntil;

namespace {

QStringList namesOf(const KVRDeviceOutputList &outputs)
{
    QStringList names;
    for (const auto &output : outputs)
        names.append(output->name());
    return names;
}

// The registry, asked for from a thread of its own while the main thread
// runs its event loop (or not, with spin false).
std::shared_ptr<KVRDeviceController> deviceControllerFromAWorker(bool spin)
{
    std::shared_ptr<KVRDeviceController> registry;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        registry = KVREngineBase::deviceController();
        done.store(true);
    });
    if (spin)
        spinUntil([&] { return done.load(); }, 30s);
    worker.join();
    return registry;
}

} // namespace

TEST(KVREngineBaseDevices, TheEnginesAndTheProcessShareOneRegistry)
{
    const std::shared_ptr<KVRDeviceController> shared = KVRDeviceController::sharedDeviceController();
    const std::shared_ptr<KVRDeviceController> engines = KVREngineBase::deviceController();
    ASSERT_NE(engines, nullptr);
    EXPECT_EQ(engines, shared);
    EXPECT_EQ(engines->deviceControllers().size(), 2);

    // Each plug-in's devices once.
    const QStringList outputs = namesOf(KVREngineBase::availableOutputs());
    EXPECT_EQ(outputs, (QStringList{QStringLiteral("Virtual Output 1"), QStringLiteral("Virtual Output 2")}));
    EXPECT_EQ(KVREngineBase::availableInputs().size(), 2);
    const auto input = KVREngineBase::inputWithName(QStringLiteral("Test Input 2"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(KVREngineBase::inputWithUniqueID(input->uniqueID()), input);
    EXPECT_EQ(KVREngineBase::inputWithName(QStringLiteral("Test Input 9")), nullptr);
    EXPECT_EQ(KVREngineBase::inputWithUniqueID(QString()), nullptr);
}

TEST(KVREngineBaseDevices, DeviceOutputsLeaveOutTheStreamingServersOwnOutputs)
{
    const auto registry = KVREngineBase::deviceController();
    ASSERT_NE(registry, nullptr);
    // A streaming server's output for its own use, beside an ordinary one.
    const ScopedRegistryDevice device(
        registry,
        KVRDeviceOutputList{std::make_shared<TestDeviceOutput>(QStringLiteral("Web"), QStringLiteral("Virtual Output")),
                            std::make_shared<TestDeviceOutput>(QStringLiteral("Program"), QStringLiteral("Mixed/Program"))});

    EXPECT_EQ(namesOf(KVREngineBase::availableOutputs()),
              (QStringList{QStringLiteral("Program"), QStringLiteral("Virtual Output 1"),
                           QStringLiteral("Virtual Output 2"), QStringLiteral("Web")}));
    EXPECT_EQ(namesOf(KVREngineBase::availableDeviceOutputs()),
              (QStringList{QStringLiteral("Program"), QStringLiteral("Virtual Output 1"),
                           QStringLiteral("Virtual Output 2")}));
}

TEST(KVREngineBaseDevices, AFirstCallFromAWorkerThreadMakesTheRegistryOnTheMainThread)
{
    // The registry is made once per process: a first call needs a process
    // of its own.
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    const std::shared_ptr<KVRDeviceController> registry = deviceControllerFromAWorker(true);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(KVREngineBase::deviceController(), registry);
    // The plug-ins' objects were made where they were loaded.
    const QList<QObject *> plugins = registry->deviceControllers();
    ASSERT_EQ(plugins.size(), 2);
    for (QObject *plugin : plugins)
        EXPECT_EQ(plugin->thread(), QCoreApplication::instance()->thread());
}

TEST(KVREngineBaseDevices, AWorkerGivesUpWhenTheMainThreadDoesNotAnswer)
{
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    KVRDeviceController::setSharedCreationWaitLimit(100ms);
    const vantelo::test::TechnicalLogWindow log;
    // The main thread waits for the workers without running its queue.
    EXPECT_EQ(deviceControllerFromAWorker(false), nullptr);
    EXPECT_EQ(deviceControllerFromAWorker(false), nullptr);

    // Once the main thread answers, the registry is made, once.
    const std::shared_ptr<KVRDeviceController> registry = deviceControllerFromAWorker(true);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(KVREngineBase::deviceController(), registry);
    EXPECT_EQ(namesOf(KVREngineBase::availableOutputs()),
              (QStringList{QStringLiteral("Virtual Output 1"), QStringLiteral("Virtual Output 2")}));

    const QString lines = log.linesSoFar();
    EXPECT_EQ(lines.count(QStringLiteral("The device registry could not be made: the main thread did not answer "
                                         "within 0.1 s.")),
              1)
        << qPrintable(lines);
    KVRDeviceController::setSharedCreationWaitLimit(KVRDeviceController::kSharedCreationWaitLimit);
}
