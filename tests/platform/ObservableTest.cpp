/*
 * Exercises key-based observation through small model classes linked as clip, source and input.
 * Their setters announce a change along with the write, while valueForKey, observableForKey and
 * keyPathsAffectingKey let the base class read old and new values, walk paths such as
 * source.input.isRunning, and tie a derived key to the keys behind it. Recorder stores its calls
 * under a lock so that a test can compare order, values, context and thread afterwards;
 * CallbackObserver serves where the observer must act during the call. Later tests cover removal,
 * lifetimes and concurrent changes, and join their threads before reading the results.
 */
#include <gtest/gtest.h>

#include "platform/CallbackObserver.h"
#include "platform/Observable.h"

#include <QRectF>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using platform::CallbackObserver;
using platform::ChangeKind;
using platform::Observable;
using platform::ObservedChange;
using platform::Observer;
using platform::ObservingOption;
using platform::ObservingOptions;

namespace {

// A device input: a running flag that changes on the input's own thread.
class Input : public Observable
{
public:
    bool isRunning() const { return m_running.load(); }
    // Hands the member itself to the helper, which stores the value and tells the observers;
    // writing m_running directly would change the state without any call.
    void setRunning(bool running) { setValueAndNotify(QStringLiteral("isRunning"), m_running, running); }

    // An unknown key gives an invalid QVariant, which the tests treat as "no value" and keep apart
    // from a valid false.
    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("isRunning"))
            return isRunning();
        return {};
    }

private:
    // Atomic because one thread may toggle it while another, rebinding a source, has it read
    // through valueForKey.
    std::atomic<bool> m_running{false};
};

// A live source: a name and the input it is bound to.
class Source : public Observable
{
public:
    explicit Source(QString name) : m_name(std::move(name)) {}

    // Copies the pointer under the lock, so the caller keeps the input alive even if another
    // thread rebinds the source right afterwards.
    std::shared_ptr<Input> input() const
    {
        std::lock_guard lock(m_mutex);
        return m_input;
    }
    void setInput(std::shared_ptr<Input> input)
    {
        // The scope must be declared before the lock. Locals are destroyed in reverse order, so
        // the mutex is released first and the scope ends after it. Ending the scope can make
        // observers read input(), which takes the same non-recursive mutex and would deadlock if
        // it were still held.
        ChangeScope change(*this, QStringLiteral("input"));
        std::lock_guard lock(m_mutex);
        m_input = std::move(input);
    }
    void setName(const QString &name) { setValueAndNotify(QStringLiteral("displayName"), m_name, name); }

    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("displayName"))
            return m_name;
        return {};
    }
    // Lets a key path step from the source into its input. A null result, for an unbound source or
    // another key, means the path has nothing further to follow.
    std::shared_ptr<Observable> observableForKey(const QString &key) const override
    {
        if (key == QLatin1String("input"))
            return input();
        return {};
    }

private:
    // Guards m_input, and is mutable because the const getter has to lock it too.
    mutable std::mutex m_mutex;
    std::shared_ptr<Input> m_input;
    QString m_name;
};

// A clip with plain values, derived values and a bound source.
class Clip : public Observable
{
public:
    void setVideoCodec(const QString &codec) { setValueAndNotify(QStringLiteral("videoCodec"), m_codec, codec); }
    // Unlike the other setters, this one drops an equal value: with the width at 1920,
    // setWidth(1920) returns false and calls nobody. A setter built on setValueAndNotify reports
    // each call, even when the value stays the same.
    bool setWidth(int width) { return setValueIfChanged(QStringLiteral("width"), m_width, width); }
    void setIsStill(bool still) { setValueAndNotify(QStringLiteral("isStill"), m_still, still); }
    // Null is allowed and unbinds the clip; paths through "source" then have no value at their
    // end.
    void setSource(std::shared_ptr<Source> source)
    {
        setValueAndNotify(QStringLiteral("source"), m_source, std::move(source));
    }
    void setFrame(const QRectF &frame) { setValueAndNotify(QStringLiteral("frame"), m_frame, frame); }
    void setVolume(int volume) { setValueAndNotify(QStringLiteral("volume"), m_volume, volume); }

    // Built afresh on each read, so there is no cached text to refresh. Codec DV, width 720 and
    // the still flag give "DV (720) Still". Any further member used here also needs its key in
    // keyPathsAffectingKey, or observers would miss its changes.
    QString contentDescription() const
    {
        return m_codec + QStringLiteral(" (%1)").arg(m_width) + (m_still ? QStringLiteral(" Still") : QString());
    }

    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("videoCodec"))
            return m_codec;
        if (key == QLatin1String("width"))
            return m_width;
        if (key == QLatin1String("isStill"))
            return m_still;
        if (key == QLatin1String("contentDescription"))
            return contentDescription();
        // Without a source this is a valid but empty string, not an invalid variant, so an
        // observer of subTitle still receives a value when the clip is unbound.
        if (key == QLatin1String("subTitle"))
            return m_source ? m_source->valueForKey(QStringLiteral("displayName")) : QVariant(QString());
        if (key == QLatin1String("frame"))
            return m_frame;
        if (key == QLatin1String("x"))
            return m_frame.x();
        if (key == QLatin1String("volume"))
            return m_volume.load();
        return {};
    }
    // The result tells whether the key was accepted, not whether the value changed: setting the
    // same width again still gives true. Other keys fall through to the base class, which is
    // expected to refuse videoCodec.
    bool setValueForKey(const QString &key, const QVariant &value) override
    {
        if (key == QLatin1String("width")) {
            setWidth(value.toInt());
            return true;
        }
        return Observable::setValueForKey(key, value);
    }
    std::shared_ptr<Observable> observableForKey(const QString &key) const override
    {
        if (key == QLatin1String("source"))
            return m_source;
        return {};
    }
    // Names what a derived key is computed from. The base class uses it to report a change of any
    // listed path as a change of the derived key, so the setters need not know who depends on
    // them.
    QStringList keyPathsAffectingKey(const QString &key) const override
    {
        if (key == QLatin1String("contentDescription"))
            return {QStringLiteral("videoCodec"), QStringLiteral("width"), QStringLiteral("isStill")};
        // Both entries are needed: "source" covers binding another source, "source.displayName"
        // covers renaming the one already bound.
        if (key == QLatin1String("subTitle"))
            return {QStringLiteral("source"), QStringLiteral("source.displayName")};
        // Each depends on the other, as a graphic item's frame and position do.
        if (key == QLatin1String("x"))
            return {QStringLiteral("frame")};
        // Closes a loop, x to frame and back to x. Following the dependencies has to stop at a key
        // already reached, or it would never end.
        if (key == QLatin1String("frame"))
            return {QStringLiteral("x")};
        return {};
    }

private:
    QString m_codec;
    int m_width = 0;
    bool m_still = false;
    std::shared_ptr<Source> m_source;
    QRectF m_frame;
    // Atomic because four threads store it at once while notifications read it through
    // valueForKey.
    std::atomic<int> m_volume{0};
};

// One received call, kept by value so it can be checked after the observed object has changed
// again or gone. The context is only compared as an address, not dereferenced.
struct Heard
{
    QString keyPath;
    ObservedChange change;
    const void *context = nullptr;
    std::thread::id thread;
};

// Records every call it receives.
class Recorder : public Observer
{
public:
    // Observing has to stop here, in the most derived destructor, while m_mutex and m_heard still
    // exist. Left to the base destructor it would come after the members are gone, and a call from
    // another thread could reach a dead vector.
    ~Recorder() override { stopObserving(); }

    void observeValue(const QString &keyPath, Observable &, const ObservedChange &change,
                      const void *context) override
    {
        // Calls arrive on whichever thread made the change, so appending needs the lock.
        std::lock_guard lock(m_mutex);
        m_heard.push_back(Heard{keyPath, change, context, std::this_thread::get_id()});
    }

    // Returns a copy, so a test can index it freely while further calls come in or after clear().
    std::vector<Heard> heard() const
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_heard.size();
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_heard.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

// Only the addresses matter. Two separate objects never share an address, so the contexts differ
// although both hold zero.
const char kFirstContext = 0;
const char kSecondContext = 0;

} // namespace

// Runs one codec change, ProRes to H.264, per option set and checks which values come with the
// call. Prior adds a call ahead of the change, so {true, false} means one early call and one after
// it.
TEST(Observable, ReportsOnlyTheValuesAnObserverAskedFor)
{
    struct Case
    {
        const char *name;
        ObservingOptions options;
        std::vector<bool> prior; // isPrior of each call, in order
        bool hasOld;
        bool hasNew;
    };
    const Case cases[] = {
        {"none", {}, {false}, false, false},
        {"new", ObservingOption::New, {false}, false, true},
        {"old", ObservingOption::Old, {false}, true, false},
        {"new and old", ObservingOption::New | ObservingOption::Old, {false}, true, true},
        {"prior with old", ObservingOption::Prior | ObservingOption::Old, {true, false}, true, false},
    };
    for (const Case &c : cases) {
        Clip clip;
        // Set before the observer is added, so ProRes becomes the old value without being counted
        // as a call.
        clip.setVideoCodec(QStringLiteral("ProRes"));
        Recorder recorder;
        clip.addObserver(recorder, QStringLiteral("videoCodec"), c.options);
        clip.setVideoCodec(QStringLiteral("H.264"));
        const auto heard = recorder.heard();
        // Stops the test on a mismatch, because the loop below indexes c.prior by the position in
        // heard.
        ASSERT_EQ(heard.size(), c.prior.size()) << c.name;
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].keyPath, QStringLiteral("videoCodec")) << c.name;
            EXPECT_EQ(heard[i].change.kind, ChangeKind::Setting) << c.name;
            EXPECT_EQ(heard[i].change.isPrior, c.prior[i]) << c.name;
            EXPECT_EQ(heard[i].change.oldValue.isValid(), c.hasOld) << c.name;
            if (c.hasOld) {
                EXPECT_EQ(heard[i].change.oldValue.toString(), QStringLiteral("ProRes")) << c.name;
            }
        }
        // Only the last call is checked for a new value, as a prior call comes before there is
        // one.
        EXPECT_EQ(heard.back().change.newValue.isValid(), c.hasNew) << c.name;
        if (c.hasNew) {
            EXPECT_EQ(heard.back().change.newValue.toString(), QStringLiteral("H.264")) << c.name;
        }
    }
}

// Reads the width back from the object inside the callback, which shows the moment of the call
// relative to the write and not just what the change record carries.
TEST(Observable, InitialCallComesAtOnceAndPriorCallSeesTheOldState)
{
    Clip clip;
    clip.setWidth(1280);
    QList<int> widthsSeen;
    CallbackObserver observer([&](const QString &, Observable &object, const ObservedChange &change, const void *) {
        // What the object answers during the call: before the change for the
        // prior call, after it otherwise.
        widthsSeen.append(object.valueForKey(QStringLiteral("width")).toInt());
        // The prior call is left out because it has no new value to compare with the object's
        // state.
        if (!change.isPrior) {
            EXPECT_EQ(change.newValue.toInt(), widthsSeen.last());
        }
    });
    clip.addObserver(observer, QStringLiteral("width"),
                     ObservingOption::Initial | ObservingOption::New | ObservingOption::Prior);
    EXPECT_EQ(widthsSeen, QList<int>{1280}); // the initial call
    clip.setWidth(1920);
    // The initial call saw 1280; the change then added a prior call, still 1280, and a final one
    // with 1920.
    EXPECT_EQ(widthsSeen, (QList<int>{1280, 1280, 1920}));
    EXPECT_FALSE(clip.setWidth(1920)); // the same value again: nothing to tell
    EXPECT_EQ(widthsSeen.size(), 3);
}

// The same observer may register more than once for one key. Each registration has its own
// context, gets its own call, and needs its own removal.
TEST(Observable, RegistrationsAreTellApartByContextAndRemovedOneByOne)
{
    Clip clip;
    Recorder recorder;
    clip.addObserver(recorder, QStringLiteral("width"), {}, &kFirstContext);
    clip.addObserver(recorder, QStringLiteral("width"), {}, &kSecondContext);
    clip.setWidth(1);
    auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].context, &kFirstContext);
    EXPECT_EQ(heard[1].context, &kSecondContext);

    EXPECT_TRUE(clip.removeObserver(recorder, QStringLiteral("width"), &kFirstContext));
    // The first registration is already gone. The second one stays, as its context does not match.
    EXPECT_FALSE(clip.removeObserver(recorder, QStringLiteral("width"), &kFirstContext));
    recorder.clear();
    clip.setWidth(2);
    heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].context, &kSecondContext);

    // Without a context: the latest registration of that key path goes.
    EXPECT_TRUE(clip.removeObserver(recorder, QStringLiteral("width")));
    EXPECT_FALSE(clip.hasObservers(QStringLiteral("width")));
    // Removing a key path that was never registered answers false and does nothing else.
    EXPECT_FALSE(clip.removeObserver(recorder, QStringLiteral("videoCodec")));
}

// Each dependency is changed once, and the old and new values must be the whole description rather
// than the part that was set. The new text of one call is therefore the old text of the next.
TEST(Observable, DerivedKeyHearsEveryKeyItDependsOnWithItsOwnValues)
{
    Clip clip;
    clip.setVideoCodec(QStringLiteral("ProRes"));
    clip.setWidth(1920);
    Recorder recorder;
    clip.addObserver(recorder, QStringLiteral("contentDescription"), ObservingOption::Old | ObservingOption::New);

    clip.setVideoCodec(QStringLiteral("DV"));
    clip.setWidth(720);
    clip.setIsStill(true);
    clip.setVolume(3); // not a dependency

    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 3u);
    const QStringList expected[] = {
        {QStringLiteral("ProRes (1920)"), QStringLiteral("DV (1920)")},
        {QStringLiteral("DV (1920)"), QStringLiteral("DV (720)")},
        {QStringLiteral("DV (720)"), QStringLiteral("DV (720) Still")},
    };
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].keyPath, QStringLiteral("contentDescription"));
        EXPECT_EQ(heard[i].change.oldValue.toString(), expected[i][0]) << i;
        EXPECT_EQ(heard[i].change.newValue.toString(), expected[i][1]) << i;
    }

    EXPECT_TRUE(clip.removeObserver(recorder, QStringLiteral("contentDescription")));
    // Observing the derived key must leave nothing behind on its dependencies once it is removed.
    EXPECT_FALSE(clip.hasObservers(QStringLiteral("videoCodec")));
    EXPECT_FALSE(clip.hasObservers(QStringLiteral("width")));
}

// One setFrame touches both keys, and each also depends on the other. Exactly one call per
// registration is expected, in the order of registration: x with 10, then frame.
TEST(Observable, KeysThatDependOnEachOtherAreToldOnce)
{
    Clip clip;
    Recorder recorder;
    clip.addObserver(recorder, QStringLiteral("x"), ObservingOption::New);
    clip.addObserver(recorder, QStringLiteral("frame"), ObservingOption::New);
    clip.setFrame(QRectF(10, 20, 30, 40));
    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].keyPath, QStringLiteral("x"));
    EXPECT_EQ(heard[0].change.newValue.toDouble(), 10.0);
    EXPECT_EQ(heard[1].keyPath, QStringLiteral("frame"));
}

// Swaps the objects in the middle of a path and checks that observation moves along with them. The
// steps build on each other, so their order cannot be changed without working out the expected
// values again.
TEST(Observable, KeyPathFollowsTheObjectsAlongIt)
{
    auto clip = std::make_shared<Clip>();
    auto source = std::make_shared<Source>(QStringLiteral("Camera 1"));
    auto firstInput = std::make_shared<Input>();
    auto secondInput = std::make_shared<Input>();
    secondInput->setRunning(true);
    source->setInput(firstInput);
    clip->setSource(source);

    Recorder recorder;
    const QString path = QStringLiteral("source.input.isRunning");
    // Initial makes the call counted before the loop; its value is false because firstInput is not
    // running yet.
    clip->addObserver(recorder, path, ObservingOption::Initial | ObservingOption::Old | ObservingOption::New);

    struct Step
    {
        const char *name;
        // The actions capture the locals by reference and run only when the loop reaches their
        // step.
        std::function<void()> act;
        QVariant oldValue; // invalid: no value (nothing at the end of the path)
        QVariant newValue;
    };
    // Replacing an object counts as a change of the value at the end of the path. For example,
    // binding secondInput, started during setup, reports false to true although no input was
    // toggled. While the clip is unbound secondInput is started again, so the last step goes from
    // no value to true.
    const Step steps[] = {
        {"input starts", [&] { firstInput->setRunning(true); }, false, true},
        {"source gets a stopped input", [&] { source->setInput(std::make_shared<Input>()); }, true, false},
        {"source gets the running input", [&] { source->setInput(secondInput); }, false, true},
        {"the first input is no longer followed", [&] { firstInput->setRunning(false); }, {}, {}},
        {"input stops", [&] { secondInput->setRunning(false); }, true, false},
        {"clip unbound", [&] { clip->setSource(nullptr); }, false, QVariant()},
        {"the old source is no longer followed", [&] { secondInput->setRunning(true); }, {}, {}},
        {"clip bound again", [&] { clip->setSource(source); }, QVariant(), true},
    };

    auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].change.newValue, QVariant(false)); // initial
    for (const Step &step : steps) {
        recorder.clear();
        step.act();
        heard = recorder.heard();
        // Two invalid values mark a step on an object that is no longer part of the path, where
        // silence is the expected result.
        const bool expectCall = step.oldValue.isValid() || step.newValue.isValid();
        ASSERT_EQ(heard.size(), expectCall ? 1u : 0u) << step.name;
        if (!expectCall)
            continue;
        EXPECT_EQ(heard[0].keyPath, path) << step.name;
        EXPECT_EQ(heard[0].change.oldValue, step.oldValue) << step.name;
        EXPECT_EQ(heard[0].change.newValue, step.newValue) << step.name;
    }

    // Removing the path takes back the registrations along it.
    EXPECT_TRUE(clip->removeObserver(recorder, path));
    EXPECT_FALSE(source->hasObservers(QStringLiteral("input")));
    EXPECT_FALSE(secondInput->hasObservers(QStringLiteral("isRunning")));
}

// Checks which values are heard rather than an exact count: the name on binding, the new name on
// renaming, and the empty string on unbinding. The final rename must stay unheard because the clip
// has let go of that source.
TEST(Observable, DerivedKeyDependsOnAPathThroughAnotherObject)
{
    auto clip = std::make_shared<Clip>();
    auto source = std::make_shared<Source>(QStringLiteral("Camera 1"));
    Recorder recorder;
    clip->addObserver(recorder, QStringLiteral("subTitle"), ObservingOption::New);
    clip->setSource(source);
    source->setName(QStringLiteral("Studio"));
    clip->setSource(nullptr);
    source->setName(QStringLiteral("not followed"));
    const auto heard = recorder.heard();
    QStringList values;
    for (const auto &h : heard)
        values.append(h.change.newValue.toString());
    // Binding the source changes "source" and so "source.displayName": the
    // derived key may hear one change twice, never miss one.
    ASSERT_GE(values.size(), 3);
    EXPECT_EQ(values.first(), QStringLiteral("Camera 1"));
    EXPECT_TRUE(values.contains(QStringLiteral("Studio")));
    EXPECT_EQ(values.last(), QString());
    EXPECT_FALSE(values.contains(QStringLiteral("not followed")));
}

// Reading walks the objects key by key, and a leading "self" stands for the starting object. A key
// that leads nowhere gives an invalid value on reading and false on setting.
TEST(Observable, ValuesAreReadAndSetAlongKeyPaths)
{
    auto clip = std::make_shared<Clip>();
    auto source = std::make_shared<Source>(QStringLiteral("Camera 1"));
    auto input = std::make_shared<Input>();
    input->setRunning(true);
    source->setInput(input);
    clip->setSource(source);

    EXPECT_EQ(clip->valueForKeyPath(QStringLiteral("source.input.isRunning")), QVariant(true));
    EXPECT_EQ(clip->valueForKeyPath(QStringLiteral("self.source.displayName")), QVariant(QStringLiteral("Camera 1")));
    EXPECT_FALSE(clip->valueForKeyPath(QStringLiteral("missing.displayName")).isValid());

    EXPECT_TRUE(clip->setValueForKeyPath(QStringLiteral("width"), 640));
    EXPECT_EQ(clip->valueForKey(QStringLiteral("width")).toInt(), 640);
    EXPECT_FALSE(clip->setValueForKeyPath(QStringLiteral("videoCodec"), QStringLiteral("x"))); // not settable
    EXPECT_FALSE(clip->setValueForKeyPath(QStringLiteral("missing.width"), 1));
}

// Registration order matters here: first runs before later in the same notification, so its
// removal has to take effect on a round already under way. The widths 1 and 2 differ from each
// other and from the initial 0, so both sets do notify.
TEST(Observable, ObserverRemovedDuringAChangeIsNotCalledAgain)
{
    Clip clip;
    Recorder later;
    bool removed = false;
    CallbackObserver first([&](const QString &, Observable &object, const ObservedChange &, const void *) {
        // The first observer removes the second one, and itself.
        if (!removed) {
            // Without this flag the second width change would try the removal again, get false and
            // fail the expectation.
            removed = true;
            EXPECT_TRUE(object.removeObserver(later, QStringLiteral("width")));
        }
    });
    int selfRemovingCalls = 0;
    CallbackObserver selfRemoving([&](const QString &, Observable &object, const ObservedChange &, const void *) {
        ++selfRemovingCalls;
        EXPECT_TRUE(object.removeObserver(selfRemoving, QStringLiteral("width")));
    });
    clip.addObserver(first, QStringLiteral("width"));
    clip.addObserver(selfRemoving, QStringLiteral("width"));
    clip.addObserver(later, QStringLiteral("width"));

    clip.setWidth(1);
    clip.setWidth(2);
    EXPECT_EQ(later.count(), 0u);
    EXPECT_EQ(selfRemovingCalls, 1);
}

// One registration is on the clip alone, the other runs through the source, so a dead observer has
// to be cleared from both objects.
TEST(Observable, ObserverThatWentAwayIsNotCalled)
{
    auto clip = std::make_shared<Clip>();
    auto source = std::make_shared<Source>(QStringLiteral("Camera 1"));
    clip->setSource(source);
    {
        Recorder shortLived;
        clip->addObserver(shortLived, QStringLiteral("width"));
        clip->addObserver(shortLived, QStringLiteral("source.displayName"));
    } // gone without removing its observations
    // Each change reaches one of the two registrations: the width the plain key, the name the
    // path.
    clip->setWidth(5);
    source->setName(QStringLiteral("Studio"));
    // The registrations went with the first change that found them dead.
    EXPECT_FALSE(clip->hasObservers(QStringLiteral("width")));
    EXPECT_FALSE(clip->hasObservers(QStringLiteral("source")));
    EXPECT_FALSE(source->hasObservers(QStringLiteral("displayName")));
}

// The clip is destroyed while the source lives on. The path had placed a registration on the
// source, which must go with the clip, or the rename would act for an object that no longer
// exists.
TEST(Observable, ObservedObjectThatGoesAwayReleasesItsPathsOnOtherObjects)
{
    auto source = std::make_shared<Source>(QStringLiteral("Camera 1"));
    Recorder recorder;
    {
        Clip clip;
        clip.setSource(source);
        clip.addObserver(recorder, QStringLiteral("source.displayName"));
        EXPECT_TRUE(source->hasObservers(QStringLiteral("displayName")));
    }
    EXPECT_FALSE(source->hasObservers(QStringLiteral("displayName")));
    source->setName(QStringLiteral("Studio"));
    EXPECT_EQ(recorder.count(), 0u);
}

TEST(Observable, ObserversAreCalledOnTheThreadThatMadeTheChange)
{
    auto input = std::make_shared<Input>();
    Recorder recorder;
    input->addObserver(recorder, QStringLiteral("isRunning"), ObservingOption::New);
    std::thread::id changer;
    std::thread thread([&] {
        changer = std::this_thread::get_id();
        input->setRunning(true);
    });
    // The join makes the writes to changer and the recorded call visible here, so both can be
    // compared without a race.
    thread.join();
    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].thread, changer);
    EXPECT_EQ(heard[0].change.newValue, QVariant(true));
}

TEST(Observable, ChangesFromFourThreadsWhileObserversComeAndGo)
{
    // Four threads change a value while this thread adds and removes
    // observers and one observer is destroyed: every change reaches the
    // observer that stays, and nobody is called after it has gone.
    Clip clip;
    std::atomic<int> steadyCalls{0};
    CallbackObserver steady([&](const QString &, Observable &, const ObservedChange &change, const void *) {
        EXPECT_TRUE(change.newValue.isValid());
        ++steadyCalls;
    });
    clip.addObserver(steady, QStringLiteral("volume"), ObservingOption::New | ObservingOption::Old);

    constexpr int kThreads = 4;
    constexpr int kChanges = 2000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads until all of them exist, so their changes overlap with each other
            // and with the loop below.
            while (!go.load()) {
            }
            for (int i = 0; i < kChanges; ++i)
                clip.setVolume(t * kChanges + i);
        });
    }
    go = true;
    for (int round = 0; round < 200; ++round) {
        auto transient = std::make_unique<Recorder>();
        clip.addObserver(*transient, QStringLiteral("volume"), ObservingOption::New);
        // Even rounds remove the observer properly, odd rounds leave that to its destructor, so
        // both ways of leaving run 100 times against live changes.
        if (round % 2 == 0)
            clip.removeObserver(*transient, QStringLiteral("volume"));
        transient.reset(); // odd rounds: destroyed while still registered
    }
    for (auto &thread : threads)
        thread.join();
    // Exactly 4 * 2000 = 8000 calls. This relies on setVolume notifying even for an equal value,
    // since one thread's first set is 0, the starting value.
    EXPECT_EQ(steadyCalls.load(), kThreads * kChanges);
}

TEST(Observable, KeyPathEndsOnTheObjectHeldAfterConcurrentRebinding)
{
    // Two threads rebind the source's input while a third starts and stops
    // the inputs: afterwards the path is registered on the input the source
    // holds, and on no other.
    auto clip = std::make_shared<Clip>();
    auto source = std::make_shared<Source>(QStringLiteral("Camera 1"));
    std::vector<std::shared_ptr<Input>> inputs;
    for (int i = 0; i < 4; ++i)
        inputs.push_back(std::make_shared<Input>());
    source->setInput(inputs[0]);
    clip->setSource(source);
    std::atomic<int> calls{0};
    CallbackObserver observer([&](const QString &, Observable &, const ObservedChange &, const void *) { ++calls; });
    clip->addObserver(observer, QStringLiteral("source.input.isRunning"), ObservingOption::New);

    std::atomic<bool> go{false};
    std::atomic<bool> rebinding{true};
    std::vector<std::thread> rebinders;
    for (int t = 0; t < 2; ++t) {
        rebinders.emplace_back([&, t] {
            while (!go.load()) {
            }
            // Thread 0 walks the inputs as 0, 3, 2, 1 and thread 1 as 1, 0, 3, 2, so the two keep
            // replacing each other's choice.
            for (int i = 0; i < 500; ++i)
                source->setInput(inputs[size_t((i * 3 + t) % 4)]);
        });
    }
    std::thread toggler([&] {
        while (!go.load()) {
        }
        // Rounds of eight start inputs 0 to 3 and then stop them again. The loop has no count of
        // its own and ends only when rebinding is cleared.
        for (int i = 0; rebinding.load(); ++i)
            inputs[size_t(i % 4)]->setRunning(i % 8 < 4);
    });
    go = true;
    for (auto &thread : rebinders)
        thread.join();
    // Cleared only after both rebinders are joined, so toggling covers all of the rebinding; it
    // must come before the join below, which would otherwise wait forever.
    rebinding = false;
    toggler.join();

    const std::shared_ptr<Input> held = source->input();
    for (const auto &input : inputs)
        EXPECT_EQ(input->hasObservers(QStringLiteral("isRunning")), input == held);
    // Two threads with 500 rebindings each make 1000 calls, even where the value is the same;
    // toggling a followed input adds more.
    EXPECT_GE(calls.load(), 1000); // every rebinding at least
}

// Matching registrations by address alone would confuse the two recorders, since optional builds
// the second in the storage of the first.
TEST(Observable, RemovalMatchesTheLivingObserverNotAnEarlierOneAtTheSameAddress)
{
    Clip clip;
    std::optional<Recorder> slot;
    slot.emplace();
    clip.addObserver(*slot, QStringLiteral("width"));
    slot.emplace(); // the first went without removing; the second lives at the same address
    EXPECT_FALSE(clip.removeObserver(*slot, QStringLiteral("width"))); // the earlier one's is not its own
    clip.addObserver(*slot, QStringLiteral("width"));
    EXPECT_TRUE(clip.removeObserver(*slot, QStringLiteral("width")));
    clip.setWidth(7);
    // The old registration belongs to a dead recorder and the new one was removed, so the width
    // change reaches nobody and leaves no registration behind.
    EXPECT_EQ(slot->count(), 0u);
    EXPECT_FALSE(clip.hasObservers(QStringLiteral("width")));
}
