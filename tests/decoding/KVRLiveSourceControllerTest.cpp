/*
 * Checks the controller that keeps an ordered list of live sources, each bound to a capture input
 * by the input's name. Stored dictionaries go into a settings file and a controller built on it
 * turns them into sources, binding those whose input the lookup function finds; later bindings
 * come from notifications that inputs appeared or disappeared. The tests then compare the input,
 * running state and enabled flag of the shared source objects. Further tests cover the change
 * records sent to observers, saving and reading back, and search by an input's unique ID. Settings
 * must be written before the controller is built, as it loads them on construction.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "platform/Defaults.h"
#include "tests/doubles/TestInputPlugin.h"

#include <QDir>

using vantelo::test::spinUntil;

namespace {

using SourceList = QList<std::shared_ptr<KVRLiveSource>>;

// An input that has a name and does nothing else.
class NamedInput : public KVRDeviceInput
{
public:
    explicit NamedInput(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    // A fixed ID, so this object can share another input's name while remaining a distinct input.
    QString uniqueID() const override { return QStringLiteral("namesake"); }
    int32_t deviceType() const override { return 0; }
    bool isRunning() const override { return false; }
    bool startCapture() override { return false; }
    void stopCapture() override {}
    void setDelegate(KVRDeviceInputDelegate *) override {}
    void setSettingsDictionary(const QVariantMap &) override {}
    QVariantMap settingsDictionary() const override { return {}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return nullptr; }
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {}; }
    uint32_t bufferFormat() const override { return 0; }
    std::shared_ptr<const platform::FormatDescription> audioFormatDescription() const override { return nullptr; }
    QList<uint32_t> supportedNumberOfChannels() const override { return {}; }
    QWidget *liveInputSettingsView() override { return nullptr; }
    QComboBox *liveInputDisplayModesPopupButton() override { return nullptr; }
    QVariantMap settingsViewSettings() const override { return {}; }
    void setSettingsViewSettings(const QVariantMap &) override {}
    QVariantMap defaultSettings() const override { return {}; }

private:
    QString m_name;
};

// Builds one entry in the stored form the controller reads. It has no unique ID of an input, so an
// ID seen on such a source later must have come from binding. The display mode name matters too:
// it is the "PAL" in the descriptions of unbound sources.
QVariantMap storedSource(const QString &name, const QString &inputName, bool enabled)
{
    return {{QStringLiteral("displayName"), name},
            {QStringLiteral("inputDisplayName"), inputName},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("inputSettings"), QVariantMap{{QStringLiteral("displayModeName"), QStringLiteral("PAL")}}}};
}

// Settings of the test's own, in a file of its own.
class LiveSourceControllerTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the settings start in a newly made folder
    // and nothing stored by one test reaches the next.
    LiveSourceControllerTest()
        : defaults(QDir(vantelo::test::makeTempFolder(QStringLiteral("defaults"))).filePath(QStringLiteral("live.ini")))
    {
    }

    // The lambda copies the shared pointer to the registry and not the reference to the plugin, so
    // a controller can hold the function without depending on the lifetime of the plugin argument.
    KVRLiveSourceController::InputLookup lookupIn(const vantelo::test::TestInputPlugin &plugin)
    {
        const std::shared_ptr<KVRDeviceController> registry = plugin.registry();
        return [registry](const QString &name) { return registry->inputWithName(name); };
    }

    // Fixture members outlive the locals of a test body, so a controller can refer to these
    // settings and this centre until it is destroyed.
    platform::Defaults defaults;
    platform::NotificationCenter center; // the registry announcements of the test
};

} // namespace

TEST_F(LiveSourceControllerTest, LoadsStoredSourcesAndBindsThemByInputName)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    // Four entries go in, the second a plain string. Skipping it moves the later ones up: Studio
    // is source 0, Truck 1 and Spare 2, which is why Spare is checked at index 2 below.
    defaults.setValue(KVRLiveSourceController::kLiveSourcesDefaultsKey,
                      QVariantList{storedSource(QStringLiteral("Studio"), QStringLiteral("Test Input 1"), true),
                                   QStringLiteral("not a source"),
                                   storedSource(QStringLiteral("Truck"), QStringLiteral("Truck Input"), true),
                                   storedSource(QStringLiteral("Spare"), QStringLiteral("Test Input 2"), false)});

    KVRLiveSourceController controller(defaults, lookupIn(plugin), center);
    const SourceList sources = controller.liveSources();
    ASSERT_EQ(sources.size(), 3); // the entry that is not a dictionary is left out

    // Present and enabled: bound, with the input's identity, and capturing.
    const auto studio = controller.sourceWithName(QStringLiteral("Studio"));
    // Shared pointers compare by identity, so this demands the very object in the list and not an
    // equal copy.
    ASSERT_EQ(studio, sources.at(0));
    EXPECT_EQ(studio->input(), plugin.input(1));
    EXPECT_EQ(studio->inputUniqueID(), plugin.input(1)->uniqueID());
    EXPECT_TRUE(plugin.input(1)->isRunning());
    // Absent: kept, unbound, until its input appears.
    const auto truck = controller.sourceWithName(QStringLiteral("Truck"));
    ASSERT_EQ(truck, sources.at(1));
    EXPECT_EQ(truck->input(), nullptr);
    // With no input bound, the description is made from what was stored: the input name, the mode
    // in parentheses, then the missing mark.
    EXPECT_EQ(truck->inputDescription(), QStringLiteral("Truck Input (PAL) <Missing>"));
    // Present and disabled: bound, idle.
    EXPECT_EQ(sources.at(2)->input(), plugin.input(2));
    EXPECT_FALSE(plugin.input(2)->isRunning());

    // Names are compared exactly.
    EXPECT_EQ(controller.sourceWithName(QStringLiteral("studio")), nullptr);
    // The search covers the display names of sources only; this is the name of an input, one that
    // is even bound to Studio.
    EXPECT_EQ(controller.sourceWithName(QStringLiteral("Test Input 1")), nullptr);

    // At quit every running capture stops; the flags stay for the next start.
    controller.applicationWillTerminate();
    EXPECT_FALSE(plugin.input(1)->isRunning());
    EXPECT_TRUE(studio->isEnabled());
}

// Binding here comes from notifications alone, since the controller gets an empty lookup. A and B
// share an input name and differ in their enabled flag, while C names another input and must stay
// untouched.
TEST_F(LiveSourceControllerTest, FollowsInputsAsTheyAppearAndDisappear)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(2);
    defaults.setValue(KVRLiveSourceController::kLiveSourcesDefaultsKey,
                      QVariantList{storedSource(QStringLiteral("A"), QStringLiteral("Test Input 2"), true),
                                   storedSource(QStringLiteral("B"), QStringLiteral("Test Input 2"), false),
                                   storedSource(QStringLiteral("C"), QStringLiteral("Other"), true)});
    // Nothing is present when the list is loaded.
    KVRLiveSourceController controller(defaults, {}, center);
    // The returned list holds shared pointers, so it can be taken once: later binding and
    // unbinding show through the same source objects.
    const SourceList sources = controller.liveSources();
    ASSERT_EQ(sources.size(), 3);
    for (const auto &source : sources)
        EXPECT_EQ(source->input(), nullptr);

    // The inputs travel as a list under one key, and the same payload serves for appearing and
    // disappearing.
    const QVariantMap inputs = {{KVRDeviceController::kInputsKey, QVariant::fromValue(KVRDeviceInputList{input})}};
    // The checks follow the post directly, so the controller has to react within the call, without
    // an event loop running.
    center.post(KVRDeviceController::kDeviceInputAppeared, plugin.registry().get(), inputs);
    // Every source of that input name is bound; the enabled one captures.
    EXPECT_EQ(sources.at(0)->input(), input);
    EXPECT_EQ(sources.at(1)->input(), input);
    EXPECT_EQ(sources.at(2)->input(), nullptr);
    EXPECT_TRUE(input->isRunning());
    EXPECT_EQ(sources.at(0)->inputUniqueID(), input->uniqueID());

    center.post(KVRDeviceController::kDeviceInputDisappeared, plugin.registry().get(), inputs);
    EXPECT_EQ(sources.at(0)->input(), nullptr);
    EXPECT_EQ(sources.at(1)->input(), nullptr);
    // The capture stops although A is still enabled. The flag records what the user wants, not
    // whether an input is there, and so A can start again when the input returns.
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(sources.at(0)->inputDescription(), QStringLiteral("Test Input 2 (PAL) <Missing>"));
    EXPECT_TRUE(sources.at(0)->isEnabled());

    // Another input of the same name going away (a second card with the
    // same labels) leaves a source bound to the present one alone.
    center.post(KVRDeviceController::kDeviceInputAppeared, nullptr, inputs);
    // The sender is null this time and the source binds all the same, and it captures again
    // because its flag survived the loss. The check is fatal because the next step means nothing
    // without a bound source.
    ASSERT_EQ(sources.at(0)->input(), input);
    // Same name, different object: matching by name alone would unbind A here and stop a capture
    // whose input is still present.
    auto namesake = std::make_shared<NamedInput>(input->name());
    center.post(KVRDeviceController::kDeviceInputDisappeared, nullptr,
                {{KVRDeviceController::kInputsKey, QVariant::fromValue(KVRDeviceInputList{namesake})}});
    EXPECT_EQ(sources.at(0)->input(), input);
    EXPECT_TRUE(input->isRunning());
    sources.at(0)->setEnabled(false);
}

TEST_F(LiveSourceControllerTest, RegistryAnnouncementsBindSourcesOnTheMainQueue)
{
    // The real road: the registry posts the inputs it loads on the main queue
    // of the default centre.
    defaults.setValue(KVRLiveSourceController::kLiveSourcesDefaultsKey,
                      QVariantList{storedSource(QStringLiteral("Main"), QStringLiteral("Test Input 1"), true)});
    KVRLiveSourceController controller(defaults, {});
    const auto source = controller.sourceWithName(QStringLiteral("Main"));
    ASSERT_NE(source, nullptr);
    // The plugin is loaded after the controller exists, so that the controller is already
    // listening when the registry announces its inputs. With an empty lookup, a missed
    // announcement would leave the source unbound.
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    EXPECT_EQ(source->input(), nullptr); // not before the main queue runs
    // Waiting lets the queued announcement be delivered; until then the source has no input, as
    // checked just above.
    ASSERT_TRUE(spinUntil([&] { return source->input() != nullptr; }));
    EXPECT_EQ(source->input(), plugin.input(1));
    EXPECT_TRUE(plugin.input(1)->isRunning());
    // The plugin was declared last and is destroyed first, so the source is switched off while its
    // input still exists.
    source->setEnabled(false);
}

// Records each change the controller reports and compares the records at the end. The calls in
// between also check that an insertion, a removal or a replacement has the right effect on the
// list and on a running capture.
TEST_F(LiveSourceControllerTest, ListChangesReachObserversWithTheirKindAndSources)
{
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    KVRLiveSourceController controller(defaults, lookupIn(plugin), center);
    EXPECT_TRUE(controller.liveSources().isEmpty()); // nothing stored

    // A copy of one change, kept because the checks run only after all the calls are done. For a
    // change without old or new sources, the matching list is left empty.
    struct Seen {
        platform::ChangeKind kind;
        SourceList added;
        SourceList gone;
        platform::IndexSet indexes;
    };
    QList<Seen> seen;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                            const void *) {
        seen.append({change.kind, change.newValue.value<SourceList>(), change.oldValue.value<SourceList>(),
                     change.indexes});
    });
    // Both options are requested because the checks read the sources that came as well as those
    // that went.
    controller.addObserver(observer, KVRLiveSourceController::kLiveSourcesKey,
                           platform::ObservingOption::New | platform::ObservingOption::Old);

    auto one = std::make_shared<KVRLiveSource>(storedSource(QStringLiteral("One"), QString(), true));
    auto two = std::make_shared<KVRLiveSource>(storedSource(QStringLiteral("Two"), QString(), true));
    auto three = std::make_shared<KVRLiveSource>();
    ASSERT_TRUE(controller.insertLiveSources({one, two}, platform::IndexSet::range(0, 2)));
    // Indexes are positions in the resulting list: three goes to 1 and pushes two from 1 to 2,
    // giving one, three, two.
    ASSERT_TRUE(controller.insertLiveSources({three}, platform::IndexSet(1)));
    EXPECT_EQ(controller.liveSources(), SourceList({one, three, two}));
    // The source is enabled, so giving it an input starts the capture at once. This sets up the
    // removal below, which has to stop it.
    two->setInput(plugin.input(1), true);
    EXPECT_TRUE(plugin.input(1)->isRunning());

    // Removal disables first: the capture stops with it.
    ASSERT_TRUE(controller.removeLiveSourcesAtIndexes(platform::IndexSet(2)));
    EXPECT_FALSE(two->isEnabled());
    EXPECT_FALSE(plugin.input(1)->isRunning());
    EXPECT_TRUE(one->isEnabled());
    // Indexes outside the list change nothing.
    EXPECT_FALSE(controller.removeLiveSourcesAtIndexes(platform::IndexSet(5)));
    EXPECT_FALSE(controller.insertLiveSources({two}, platform::IndexSet(7)));
    controller.setLiveSources({three});
    // The observer is a local destroyed before the controller, so it has to be unregistered first.
    controller.removeObserver(observer, KVRLiveSourceController::kLiveSourcesKey);

    // Two insertions, one removal and one replacement make four. The replacement reports whole
    // lists, so three, which stays, appears among both the old and the new sources.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].kind, platform::ChangeKind::Insertion);
    EXPECT_EQ(seen[0].added, SourceList({one, two}));
    EXPECT_EQ(seen[1].added, SourceList({three}));
    EXPECT_EQ(seen[1].indexes, platform::IndexSet(1));
    EXPECT_EQ(seen[2].kind, platform::ChangeKind::Removal);
    EXPECT_EQ(seen[2].gone, SourceList({two}));
    EXPECT_EQ(seen[3].kind, platform::ChangeKind::Setting);
    EXPECT_EQ(seen[3].added, SourceList({three}));
    EXPECT_EQ(seen[3].gone, SourceList({one, three}));
}

// Saving is a separate step: edits change only the list in memory, and each save writes the whole
// list and sends one notification with neither sender nor user info.
TEST_F(LiveSourceControllerTest, SavesTheListAndAnnouncesIt)
{
    KVRLiveSourceController controller(defaults, {}, center);
    int announcements = 0;
    auto token = center.addObserver(
        KVRLiveSourceController::kLiveSourcesDidChangeNotification, nullptr,
        [&](const platform::Notification &notification) {
            EXPECT_EQ(notification.object(), nullptr);
            EXPECT_TRUE(notification.userInfo().isEmpty());
            ++announcements;
        });

    auto first = std::make_shared<KVRLiveSource>(storedSource(QStringLiteral("First"), QStringLiteral("SDI 1"), true));
    auto second = std::make_shared<KVRLiveSource>();
    second->setDisplayName(QStringLiteral("Second"));
    controller.insertLiveSources({first, second}, platform::IndexSet::range(0, 2));
    EXPECT_EQ(announcements, 0); // changes alone are not saved
    controller.saveLiveSourcesToPrefs();
    EXPECT_EQ(announcements, 1);
    // The stored value is the dictionary of each source, in list order.
    EXPECT_EQ(defaults.value(KVRLiveSourceController::kLiveSourcesDefaultsKey),
              QVariant(QVariantList{first->dictionaryRepresentation(), second->dictionaryRepresentation()}));

    // Read back by another list from the same file: the same sources.
    platform::Defaults reread(defaults.filePath());
    // A second settings object on the same path has to see what the first one wrote, and a
    // controller built on it must arrive at equal sources.
    KVRLiveSourceController again(reread, {}, center);
    ASSERT_EQ(again.liveSources().size(), 2);
    EXPECT_EQ(again.liveSources().at(0)->dictionaryRepresentation(), first->dictionaryRepresentation());
    EXPECT_EQ(again.liveSources().at(1)->displayName(), QStringLiteral("Second"));

    controller.setLiveSources({});
    controller.saveLiveSourcesToPrefs();
    EXPECT_EQ(announcements, 2);
    // An emptied list is stored as an empty list, so sources saved earlier do not come back.
    EXPECT_EQ(defaults.value(KVRLiveSourceController::kLiveSourcesDefaultsKey), QVariant(QVariantList()));
    // The callback refers to the local counter, while the centre belongs to the fixture and lives
    // longer.
    center.removeObserver(token);
}

TEST_F(LiveSourceControllerTest, LooksUpSourcesByInputUniqueIDInListOrder)
{
    // Stored unbound (no input of these names exists), so each source keeps
    // its stored unique ID and enabled flag.
    const auto stored = [](const QString &name, const QString &uniqueID, bool enabled) {
        // Unlike the shared helper, this stores a unique ID, so the search can be tested with no
        // input bound.
        return QVariantMap{{QStringLiteral("displayName"), name},
                           {QStringLiteral("inputUniqueID"), uniqueID},
                           {QStringLiteral("inputDisplayName"), QStringLiteral("absent ") + name},
                           {QStringLiteral("enabled"), enabled}};
    };
    defaults.setValue(KVRLiveSourceController::kLiveSourcesDefaultsKey,
                      QVariantList{stored(QStringLiteral("Off A"), QStringLiteral("A"), false),
                                   stored(QStringLiteral("On A"), QStringLiteral("A"), true),
                                   stored(QStringLiteral("On A 2"), QStringLiteral("A"), true),
                                   stored(QStringLiteral("Off B"), QStringLiteral("B"), false),
                                   stored(QStringLiteral("On C"), QStringLiteral("C"), true)});
    KVRLiveSourceController controller(defaults, [](const QString &) { return nullptr; }, center);
    const auto named = [&](const char *name) { return controller.sourceWithName(QString::fromLatin1(name)); };

    // One search and its expected results. Sources are given by display name because the objects
    // exist only once the controller has loaded them.
    struct Case
    {
        const char *uniqueID;
        const char *ignored; // display name, or none
        const char *enabledFound; // display name, or none
        QStringList all;
    };
    // For ID A while ignoring "On A", the search passes "Off A" as disabled and "On A" as ignored,
    // and returns "On A 2". Ignoring "Off A" changes nothing, since a disabled source is never a
    // result.
    const Case cases[] = {
        {"A", nullptr, "On A", {"Off A", "On A", "On A 2"}},
        {"A", "On A", "On A 2", {"Off A", "On A", "On A 2"}},
        {"A", "Off A", "On A", {"Off A", "On A", "On A 2"}},
        {"B", nullptr, nullptr, {"Off B"}}, // only a disabled source uses it
        {"C", "On C", nullptr, {"On C"}},   // the only enabled user is the one ignored
        {"D", nullptr, nullptr, {}},
    };
    for (const Case &c : cases) {
        // Names the failing row, as all rows share the same checks. The null test is needed
        // because a null pointer must not be appended to a string.
        SCOPED_TRACE(std::string(c.uniqueID) + " ignoring " + (c.ignored ? c.ignored : "none"));
        const QString uniqueID = QString::fromLatin1(c.uniqueID);
        const auto ignored = c.ignored ? named(c.ignored) : nullptr;
        // The search takes a plain pointer, and null means that no source is left out. The shared
        // pointer keeps the source alive during the call.
        const auto found = controller.firstEnabledSourceWithInputUniqueID(uniqueID, ignored.get());
        EXPECT_EQ(found, c.enabledFound ? named(c.enabledFound) : nullptr);
        QStringList all;
        // This search has neither filter: disabled sources and the ignored one are included, in
        // list order.
        for (const auto &source : controller.sourcesWithInputUniqueID(uniqueID))
            all.append(source->displayName());
        EXPECT_EQ(all, c.all);
    }
}
