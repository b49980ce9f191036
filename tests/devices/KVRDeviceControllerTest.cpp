/*
 * Loads plug-ins from bundles built in temporary folders into a KVRDeviceController, then checks
 * its lists, its log output and its announcements. A log window or an observer has to exist before
 * loadPluginsFromBundle, because loading itself writes the lines and changes the lists. Later
 * device changes are made by invoking methods of the loaded plug-in object, which return the id of
 * the thread they reported on. That id is compared with the one stored by NotificationRecorder or
 * by a key observer, whose lists are locked since callbacks also run on plug-in threads.
 * Announcements bound for the main thread arrive only while the test spins the event loop.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"
#include "tests/devices/PluginTestSupport.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <pthread.h>

#include <atomic>
#include <mutex>

using plugintest::PluginBundle;
using plugintest::TechnicalLogWindow;

namespace {

// Follows the plug-in's name directly: "Error: X" plus this gives "Error: X's driver is too
// old...". Without a name in it, one contains() check rules the message out for both siblings.
const QString kTooOld = QStringLiteral("'s driver is too old. Please update to a newer version.");

// Keeps the order of deviceControllers(), so comparisons with a list also check that order. Relies
// on each registered object implementing KVRDeviceControllerProtocol.
QStringList pluginNames(const KVRDeviceController &registry)
{
    QStringList names;
    for (QObject *object : registry.deviceControllers())
        names.append(qobject_cast<KVRDeviceControllerProtocol *>(object)->pluginName());
    return names;
}

// Gives the first object whose pluginName() matches, or null when none does.
QObject *pluginNamed(const KVRDeviceController &registry, const QString &name)
{
    for (QObject *object : registry.deviceControllers()) {
        if (qobject_cast<KVRDeviceControllerProtocol *>(object)->pluginName() == name)
            return object;
    }
    return nullptr;
}

// One notification as an observer saw it.
struct Seen
{
    QString name;
    // Filled from whichever list the notification carries, in that list's order.
    QStringList objects; // names of the inputs or outputs
    bool onMainThread = false;
    // pthread_self() as a number, the form in which the plug-in's report methods return their
    // thread, so the two compare directly.
    quint64 thread = 0;
};

// Records the registry's four notifications about one registry.
class NotificationRecorder
{
public:
    // Observes only notifications posted for this registry, so another registry in the process
    // cannot disturb the counts. The callbacks hold this, so the recorder must stay where it was
    // built until its destructor has run.
    explicit NotificationRecorder(const KVRDeviceController *registry)
    {
        for (const QString &name : {KVRDeviceController::kDeviceInputAppeared, KVRDeviceController::kDeviceInputDisappeared,
                                    KVRDeviceController::kDeviceOutputAppeared,
                                    KVRDeviceController::kDeviceOutputDisappeared}) {
            m_tokens.append(platform::NotificationCenter::defaultCenter().addObserver(
                name, registry, [this](const platform::Notification &notification) { record(notification); }));
        }
    }
    // Gives back every token taken in the constructor; a registration left behind would call into
    // a destroyed recorder.
    ~NotificationRecorder()
    {
        for (auto &token : m_tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Returns a copy made under the lock, so a test can index it while further notices arrive.
    QList<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Takes m_mutex through seen(); calling it with that mutex held would deadlock.
    qsizetype count() const { return seen().size(); }

private:
    // Runs on the thread that posts the notification, which is what makes the recorded thread
    // meaningful. The entry is completed before the lock is taken, so the mutex covers only the
    // append.
    void record(const platform::Notification &notification)
    {
        Seen entry;
        entry.name = notification.name();
        entry.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        entry.thread = quint64(pthread_self());
        const QVariantMap &info = notification.userInfo();
        // The two keys are tested independently, so one callback serves appearances and
        // disappearances of both inputs and outputs.
        if (info.contains(KVRDeviceController::kInputsKey)) {
            for (const auto &input : info.value(KVRDeviceController::kInputsKey).value<KVRDeviceInputList>())
                entry.objects.append(input->name());
        }
        if (info.contains(KVRDeviceController::kOutputsKey)) {
            for (const auto &output : info.value(KVRDeviceController::kOutputsKey).value<KVRDeviceOutputList>())
                entry.objects.append(output->name());
        }
        std::lock_guard lock(m_mutex);
        m_seen.append(entry);
    }

    // Guards m_seen alone; m_tokens is touched only in the constructor and the destructor.
    mutable std::mutex m_mutex;
    QList<Seen> m_seen;
    QList<platform::NotificationCenter::Token> m_tokens;
};

// Records the list changes of one key of the registry.
struct ListChange
{
    platform::ChangeKind kind;
    // Positions in the list as it stands after the change, paired in order with names: {1, 3} with
    // AA and C means AA at 1 and C at 3.
    platform::IndexSet indexes;
    QStringList names;
    quint64 thread;
};

} // namespace

// The plug-in with the old driver is offered as X and the current one as X Legacy. Only the
// sibling may end up registered, and the old one must leave no trace in the log file or in the
// shown messages.
TEST(KVRDeviceController, OldDriverGivesWayToItsLegacySibling)
{
    PluginBundle bundle(QStringLiteral("legacy"));
    bundle.addTestPlugin(QStringLiteral("TestPluginOldDriver"), QStringLiteral("X.bundle"));
    bundle.addTestPlugin(QStringLiteral("TestPluginCurrentDriver"), QStringLiteral("X Legacy.bundle"));

    TechnicalLogWindow log;
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle.bundlePath());

    EXPECT_EQ(pluginNames(registry), QStringList{QStringLiteral("X Legacy")});
    EXPECT_EQ(registry.outputNames(), QStringList{QStringLiteral("X2")});
    const QString lines = log.linesSoFar();
    EXPECT_EQ(TechnicalLogWindow::count(lines, QStringLiteral("Plugin X Legacy (v.1.0) loaded")), 1) << lines.toStdString();
    // The parenthesis right after X keeps this from matching the "Plugin X Legacy (v." line
    // expected above.
    EXPECT_FALSE(lines.contains(QStringLiteral("Plugin X (v.")));
    EXPECT_FALSE(lines.contains(kTooOld));
    for (const QString &message : log.shownMessages())
        EXPECT_FALSE(message.contains(kTooOld)) << message.toStdString();
}

// With the sibling refused as well, nothing is registered and each plug-in gets its own message.
// The expected order, X Legacy before X, is part of the check.
TEST(KVRDeviceController, BothDriversTooOldShowTheErrorForEachAndLoadNeither)
{
    PluginBundle bundle(QStringLiteral("bothold"));
    bundle.addTestPlugin(QStringLiteral("TestPluginOldDriver"), QStringLiteral("X.bundle"));
    bundle.addTestPlugin(QStringLiteral("TestPluginOldDriverToo"), QStringLiteral("X Legacy.bundle"));

    TechnicalLogWindow log;
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle.bundlePath());

    EXPECT_TRUE(registry.deviceControllers().isEmpty());
    EXPECT_TRUE(registry.availableOutputs().isEmpty());
    EXPECT_EQ(log.shownMessages(),
              (QStringList{QStringLiteral("Error: X Legacy") + kTooOld, QStringLiteral("Error: X") + kTooOld}));
    // The count below compares line ends, so the X Legacy line does not count for X: the text
    // before the shared suffix differs.
    const QString lines = log.linesSoFar();
    EXPECT_FALSE(lines.contains(QStringLiteral(") loaded")));
    // Problem lines of level 0 carry the mark.
    EXPECT_EQ(TechnicalLogWindow::count(lines, QStringLiteral("Error: X") + kTooOld), 1);
}

TEST(KVRDeviceController, ListsOutputsSortedByNameAndTellsObserversWhereEachWent)
{
    PluginBundle bundle(QStringLiteral("sorted"));
    bundle.addTestPlugin(QStringLiteral("TestPluginDevices"), QStringLiteral("Devices.bundle"));

    KVRDeviceController registry;
    // The callback runs on whichever thread changes the list, including the plug-in's own.
    std::mutex mutex;
    QList<ListChange> changes;
    // Copies what it needs out of the change at once, since the change is only passed by reference
    // for the call.
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                            const void *) {
        ListChange entry{change.kind, change.indexes, {}, quint64(pthread_self())};
        for (const auto &output : change.newValue.value<KVRDeviceOutputList>())
            entry.names.append(output->name());
        std::lock_guard lock(mutex);
        changes.append(entry);
    });
    // The New option is what puts the inserted outputs into change.newValue, from which the
    // callback takes the names.
    registry.addObserver(observer, KVRDeviceController::kAvailableOutputsKey, platform::ObservingOption::New);
    registry.loadPluginsFromBundle(bundle.bundlePath());

    // The plug-in lists device "B" first, then "A".
    EXPECT_EQ(registry.outputNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // B goes into the empty list at 0, then A sorts before it and also goes in at 0, pushing B to
    // 1. Hence two insertions with the same index and a final order of A, B.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].kind, platform::ChangeKind::Insertion);
    EXPECT_EQ(changes[0].indexes, platform::IndexSet(0));
    EXPECT_EQ(changes[0].names, QStringList{QStringLiteral("B")});
    EXPECT_EQ(changes[1].kind, platform::ChangeKind::Insertion);
    EXPECT_EQ(changes[1].indexes, platform::IndexSet(0));
    EXPECT_EQ(changes[1].names, QStringList{QStringLiteral("A")});
    // One load makes the plug-in search for its devices exactly once.
    EXPECT_EQ(plugintest::invoke<int>(pluginNamed(registry, QStringLiteral("Devices")), "searchCount"), 1);

    // A later device whose outputs fall on both sides: one insertion, its
    // indexes ascending, on the plug-in's thread.
    QObject *plugin = pluginNamed(registry, QStringLiteral("Devices"));
    // The string describes one device with two outputs. The call returns the id of the thread that
    // made the report, kept for the comparison with the observer's record.
    const quint64 pluginThread =
        plugintest::invoke<quint64>(plugin, "reportDeviceAppeared", Q_ARG(QString, QStringLiteral("out:AA,out:C")));
    EXPECT_EQ(registry.outputNames(),
              (QStringList{QStringLiteral("A"), QStringLiteral("AA"), QStringLiteral("B"), QStringLiteral("C")}));
    ASSERT_EQ(changes.size(), 3);
    // Inserting into A, B gives A, AA, B, C, so the new outputs sit at 1 and 3 of the result.
    // Indexes counted in the old list would be 1 and 2.
    EXPECT_EQ(changes[2].indexes, (platform::IndexSet{1, 3}));
    EXPECT_EQ(changes[2].names, (QStringList{QStringLiteral("AA"), QStringLiteral("C")}));
    EXPECT_EQ(changes[2].thread, pluginThread);

    // The observer and the list it writes to are declared after the registry and so are destroyed
    // before it; the registration has to end first.
    registry.removeObserver(observer, KVRDeviceController::kAvailableOutputsKey);
}

TEST(KVRDeviceController, AppearancesArriveLaterOnTheMainThreadAndDisappearancesAtOnceOnTheReportingThread)
{
    PluginBundle bundle(QStringLiteral("notices"));
    bundle.addTestPlugin(QStringLiteral("TestPluginInputsAndOutputs"), QStringLiteral("Mixed.bundle"));

    KVRDeviceController registry;
    // Created before loading so that the first announcements are caught, and after the registry so
    // that it unregisters while the registry still exists.
    NotificationRecorder recorder(&registry);
    registry.loadPluginsFromBundle(bundle.bundlePath());

    // Found at loading: device 1 has "Cam 2" and "Program", device 2 "Cam 1".
    EXPECT_EQ(recorder.count(), 0); // queued on the main queue, not yet delivered
    // Spinning runs the main queue. The assertion stops the test here because the entries are
    // indexed next.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return recorder.count() == 3; }));
    QList<Seen> seen = recorder.seen();
    // Notices follow the order of discovery, with a device's inputs before its outputs. Device 2
    // has no outputs and so adds one notice, making three in all.
    EXPECT_EQ(seen[0].name, KVRDeviceController::kDeviceInputAppeared);
    EXPECT_EQ(seen[0].objects, QStringList{QStringLiteral("Cam 2")});
    EXPECT_EQ(seen[1].name, KVRDeviceController::kDeviceOutputAppeared);
    EXPECT_EQ(seen[1].objects, QStringList{QStringLiteral("Program")});
    EXPECT_EQ(seen[2].name, KVRDeviceController::kDeviceInputAppeared);
    EXPECT_EQ(seen[2].objects, QStringList{QStringLiteral("Cam 1")});
    for (const Seen &entry : seen)
        EXPECT_TRUE(entry.onMainThread);
    // Sorted by name, although Cam 2 was found first.
    EXPECT_EQ(registry.inputNames(), (QStringList{QStringLiteral("Cam 1"), QStringLiteral("Cam 2")}));

    // A device reported from a plug-in thread: the lists change at once, the
    // announcements wait for the main queue.
    QObject *plugin = registry.deviceControllers().value(0);
    ASSERT_NE(plugin, nullptr);
    plugintest::invoke<quint64>(plugin, "reportDeviceAppeared", Q_ARG(QString, QStringLiteral("in:Cam 3,out:Clean")));
    // Still three although the report has returned: the new notices are waiting, while
    // outputNames() below already has Clean.
    EXPECT_EQ(recorder.count(), 3);
    EXPECT_EQ(registry.outputNames(), (QStringList{QStringLiteral("Clean"), QStringLiteral("Program")}));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return recorder.count() == 5; }));
    seen = recorder.seen();
    EXPECT_EQ(seen[3].name, KVRDeviceController::kDeviceInputAppeared);
    EXPECT_EQ(seen[4].name, KVRDeviceController::kDeviceOutputAppeared);
    EXPECT_TRUE(seen[3].onMainThread && seen[4].onMainThread);

    // Device 0 ("Cam 2", "Program") goes: both notices are posted before the
    // report returns, on the plug-in's thread, inputs first.
    const quint64 pluginThread = plugintest::invoke<quint64>(plugin, "reportDeviceDisappeared", Q_ARG(int, 0));
    // Read without spinning in between. Had the disappearances been queued like the appearances,
    // the size would still be 5 here.
    seen = recorder.seen();
    ASSERT_EQ(seen.size(), 7);
    EXPECT_EQ(seen[5].name, KVRDeviceController::kDeviceInputDisappeared);
    EXPECT_EQ(seen[5].objects, QStringList{QStringLiteral("Cam 2")});
    EXPECT_EQ(seen[6].name, KVRDeviceController::kDeviceOutputDisappeared);
    EXPECT_EQ(seen[6].objects, QStringList{QStringLiteral("Program")});
    EXPECT_FALSE(seen[5].onMainThread);
    EXPECT_EQ(seen[5].thread, pluginThread);
    EXPECT_EQ(seen[6].thread, pluginThread);
    EXPECT_EQ(registry.inputNames(), (QStringList{QStringLiteral("Cam 1"), QStringLiteral("Cam 3")}));
    EXPECT_EQ(registry.outputNames(), QStringList{QStringLiteral("Clean")});
    // Two devices from loading plus the reported one, less the one that went.
    EXPECT_EQ(registry.devices().size(), 2);

    // Nothing more arrives later: no notice queued for the main thread.
    ASSERT_TRUE(vantelo::test::drainPostedEvents());
    // With the posted events drained, a second, delayed copy of a disappearance would have raised
    // the count above 7.
    EXPECT_EQ(recorder.count(), 7);
}

// A second, matching plug-in lies in the same folder, so the test also shows that one refusal does
// not stop the others from loading.
TEST(KVRDeviceController, RefusesAPluginBuiltForAnotherInterfaceVersionBeforeItsCodeRuns)
{
    PluginBundle bundle(QStringLiteral("stale"));
    bundle.addTestPlugin(QStringLiteral("TestPluginOtherInterface"), QStringLiteral("Other.bundle"));
    bundle.addTestPlugin(QStringLiteral("TestPluginDevices"), QStringLiteral("Devices.bundle"));

    TechnicalLogWindow log;
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle.bundlePath());

    EXPECT_EQ(pluginNames(registry), QStringList{QStringLiteral("Devices")});
    EXPECT_FALSE(registry.outputNames().contains(QStringLiteral("Stale")));
    // The plug-ins leave their names in this environment variable when their code runs. A missing
    // "Other;" means the refusal came before that, not merely before registration.
    EXPECT_FALSE(qgetenv("VANTELO_TEST_PLUGINS_RAN").contains("Other;"));
    EXPECT_TRUE(qgetenv("VANTELO_TEST_PLUGINS_RAN").contains("Devices;"));
    const QStringList shown = log.shownMessages();
    // Exactly one message, which must name both the refused file and the interface identifier it
    // was built with.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Other.bundle is not loaded")));
    EXPECT_TRUE(shown[0].contains(QStringLiteral("com.kelvramedia.KVRDeviceController/0.9")));
}

TEST(KVRDeviceController, RefusesPluginsThatOthersCanChange)
{
    struct Case
    {
        const char *what;
        // Chooses what gets the extra permission: the plug-ins folder when true, the copied
        // plug-in file when false.
        bool folder;
        // Added to the permissions already set, so each case differs from a loadable bundle by a
        // single bit.
        QFile::Permissions extra;
    };
    const QList<Case> cases{
        {"file writable by group", false, QFile::WriteGroup},
        {"file writable by others", false, QFile::WriteOther},
        {"folder writable by group", true, QFile::WriteGroup},
        {"folder writable by others", true, QFile::WriteOther},
    };
    for (const Case &unsafe : cases) {
        SCOPED_TRACE(unsafe.what);
        // A new bundle for each case, so a permission added in one does not carry over to the
        // next.
        PluginBundle bundle(QStringLiteral("unsafe"));
        const QString path = bundle.addTestPlugin(QStringLiteral("TestPluginDevices"), QStringLiteral("Devices.bundle"));
        const QString changed = unsafe.folder ? bundle.pluginsPath() : path;
        // Asserted because a file system that did not take the change would leave an ordinary
        // bundle, and the case would prove nothing.
        ASSERT_TRUE(QFile::setPermissions(changed, QFile::permissions(changed) | unsafe.extra));

        TechnicalLogWindow log;
        KVRDeviceController registry;
        registry.loadPluginsFromBundle(bundle.bundlePath());
        EXPECT_TRUE(registry.deviceControllers().isEmpty());
        EXPECT_TRUE(registry.availableOutputs().isEmpty());
        const QStringList shown = log.shownMessages();
        // The refusal is reported once, also when the folder rather than the file is the reason.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(QStringLiteral("can be changed by other users"))) << shown[0].toStdString();
    }
}

// Covers entries that are passed over without a shown message, unlike a wrong interface version or
// a driver that is too old.
TEST(KVRDeviceController, SkipsQuietlyWhatIsNoPluginAndEntriesNamedLegacy)
{
    PluginBundle bundle(QStringLiteral("quiet"));
    bundle.addFile(QStringLiteral("README.txt"), "not a plug-in\n");
    // Has the suffix of a plug-in but no loadable content, so the name alone must not produce an
    // error.
    bundle.addFile(QStringLiteral("Broken.bundle"), QByteArray(4096, '\x7f'));
    // The same plug-in loads as X Legacy when an X with an old driver is present. Here there is no
    // Y.bundle beside it, so the entry must be left alone.
    bundle.addTestPlugin(QStringLiteral("TestPluginCurrentDriver"), QStringLiteral("Y Legacy.bundle"));

    TechnicalLogWindow log;
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle.bundlePath());
    EXPECT_TRUE(registry.deviceControllers().isEmpty());
    EXPECT_TRUE(log.shownMessages().isEmpty());

    // A bundle without a plug-ins folder loads nothing either.
    KVRDeviceController empty;
    empty.loadPluginsFromBundle(vantelo::test::makeTempFolder(QStringLiteral("noplugins")));
    EXPECT_TRUE(empty.deviceControllers().isEmpty());
}

// Names and unique ids are separate keys: this plug-in's ids put "Mixed/" before the name. An
// unknown name and a null id both give null.
TEST(KVRDeviceController, LookupsAnswerTheFirstMatchOrNoneAndListsAreSnapshots)
{
    PluginBundle bundle(QStringLiteral("lookups"));
    bundle.addTestPlugin(QStringLiteral("TestPluginInputsAndOutputs"), QStringLiteral("Mixed.bundle"));
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle.bundlePath());

    ASSERT_NE(registry.inputWithName(QStringLiteral("Cam 1")), nullptr);
    EXPECT_EQ(registry.inputWithName(QStringLiteral("Cam 1"))->uniqueID(), QStringLiteral("Mixed/Cam 1"));
    EXPECT_EQ(registry.inputWithUniqueID(QStringLiteral("Mixed/Cam 2"))->name(), QStringLiteral("Cam 2"));
    EXPECT_EQ(registry.outputWithName(QStringLiteral("Program"))->uniqueID(), QStringLiteral("Mixed/Program"));
    EXPECT_EQ(registry.outputWithUniqueID(QStringLiteral("Mixed/Program"))->name(), QStringLiteral("Program"));
    EXPECT_EQ(registry.inputWithName(QStringLiteral("Cam 9")), nullptr);
    EXPECT_EQ(registry.outputWithUniqueID(QString()), nullptr);

    // Taken before device 0 goes. It must keep its one output while a new call to
    // availableOutputs() returns an empty list.
    const KVRDeviceOutputList before = registry.availableOutputs();
    plugintest::invoke<quint64>(registry.deviceControllers().value(0), "reportDeviceDisappeared", Q_ARG(int, 0));
    EXPECT_EQ(before.size(), 1);
    EXPECT_TRUE(registry.availableOutputs().isEmpty());
    // Key access shows the current list too: Cam 2 went with device 0, which leaves Cam 1.
    EXPECT_EQ(registry.valueForKey(KVRDeviceController::kAvailableInputsKey).value<KVRDeviceInputList>().size(), 1);
}

// Both registries load the same device plug-in; the streaming server is the only difference, so it
// alone accounts for the null and non-null results.
TEST(KVRDeviceController, VirtualOutputsComeOnlyFromAStreamingServer)
{
    PluginBundle bundle(QStringLiteral("streaming"));
    bundle.addTestPlugin(QStringLiteral("TestPluginDevices"), QStringLiteral("Devices.bundle"));
    KVRDeviceController withoutServer;
    withoutServer.loadPluginsFromBundle(bundle.bundlePath());
    EXPECT_EQ(withoutServer.createVirtualOutputWithName(QStringLiteral("Web"), false), nullptr);

    PluginBundle serverBundle(QStringLiteral("streaming2"));
    serverBundle.addTestPlugin(QStringLiteral("TestPluginDevices"), QStringLiteral("Devices.bundle"));
    serverBundle.addTestPlugin(QStringLiteral("TestPluginStreamingServer"), QStringLiteral("Streaming.bundle"));
    KVRDeviceController withServer;
    withServer.loadPluginsFromBundle(serverBundle.bundlePath());
    const auto output = withServer.createVirtualOutputWithName(QStringLiteral("Web"), false);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->name(), QStringLiteral("Web"));
    // The id is a fixed text here, not built from the requested name "Web".
    EXPECT_EQ(output->uniqueID(), QStringLiteral("Virtual Output"));
}

TEST(KVRDeviceController, LogoNamesByDeviceType)
{
    EXPECT_EQ(KVRDeviceController::deviceLogoImageNameForDeviceType(0), QStringLiteral("Source_AJA"));
    EXPECT_EQ(KVRDeviceController::deviceLogoImageNameForDeviceType(2), QStringLiteral("Source_Deltacast"));
    // Types 3 and 4 share one logo name.
    EXPECT_EQ(KVRDeviceController::deviceLogoImageNameForDeviceType(4),
              KVRDeviceController::deviceLogoImageNameForDeviceType(3));
    EXPECT_EQ(KVRDeviceController::deviceLogoImageNameForDeviceType(7), QStringLiteral("Source_VNTCG"));
    // 8 and -1 lie just outside the named range 0 to 7 and give an empty name; for 8 the image is
    // null as well.
    EXPECT_TRUE(KVRDeviceController::deviceLogoImageNameForDeviceType(8).isEmpty());
    EXPECT_TRUE(KVRDeviceController::deviceLogoImageForDeviceType(8).isNull());
    EXPECT_TRUE(KVRDeviceController::deviceLogoImageNameForDeviceType(-1).isEmpty());
    // Every kind with a name has its image.
    for (int32_t type = 0; type <= 7; ++type) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(KVRDeviceController::deviceLogoImageForDeviceType(type).isNull());
    }
}

TEST(KVRDeviceController, APluginNoLongerReportsToARegistryThatIsGone)
{
    PluginBundle bundle(QStringLiteral("gone"));
    bundle.addTestPlugin(QStringLiteral("TestPluginDevices"), QStringLiteral("Devices.bundle"));
    // Declared outside the inner scope because the plug-in object is used after its registry is
    // destroyed.
    QObject *plugin = nullptr;
    {
        KVRDeviceController registry;
        NotificationRecorder recorder(&registry);
        // Loading queues announcements, and nothing spins the event loop inside this scope, so
        // they are still pending when the registry goes.
        registry.loadPluginsFromBundle(bundle.bundlePath());
        plugin = registry.deviceControllers().value(0);
        ASSERT_NE(plugin, nullptr);
    }
    // The plug-in stays loaded; its report reaches nobody, and the
    // announcements the registry had queued are dropped.
    EXPECT_EQ(plugintest::invoke<quint64>(plugin, "reportDeviceAppeared", Q_ARG(QString, QStringLiteral("out:Late"))) != 0,
              true);
    // Gives the main queue time to run anything left over; an announcement still bound to the
    // destroyed registry would be delivered here.
    vantelo::test::spinFor(std::chrono::milliseconds(50));
}
