// The graphic item seen by name: the remote-control checks and their
// order, the keys and names the project's undo uses, the derived keys
// ("timing", the frame's sides), setting values by key and key path, and
// the scripting specifier.

#include "GraphicsTestSupport.h"

#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace vantelo::test;

namespace {

// Compares the four numbers exactly. QRectF's own == allows a small tolerance, so a frame that
// should have been rounded or left alone could pass it while slightly off.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// Gives the rectangle as a std::string, which the test macros can print when a frame check fails.
std::string text(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Counts finished changes by the key path they were observed under. A key path not heard yet
// starts at zero, because QHash's [] inserts a default value. The destructor stops observing while
// the counts still exist, so no notice can reach a half-destroyed counter.
class ChangeCounter : public platform::Observer
{
public:
    ~ChangeCounter() override { stopObserving(); }
    void observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &change,
                      const void *) override
    {
        // A prior notice announces a change that is still to come. Counting it too would make one
        // change look like two.
        if (!change.isPrior)
            ++counts[keyPath];
    }
    QHash<QString, int> counts;
};

// Expected in two cases below: an item with no project, and an item whose project gives no
// specifier.
const QString kNoScriptableContainer = QStringLiteral(
    "A scriptable graphic has no scriptable container, or one that doesn't implement -objectSpecifierForGraphic: "
    "correctly.");

} // namespace

// Runs the check alone, without applying anything. The rows fix its precedence: wrong kinds are
// reported before unknown keys, one wrong kind at a time in table order, while unknown keys are
// gathered into one message whose wording changes from singular to plural.
TEST(ItemRemoteControl, ChecksKindsInTableOrderAndNamesEveryUnknownKey)
{
    const struct
    {
        const char *what;
        QVariantMap dictionary;
        bool accepted;
        // Empty for accepted rows, which means the check must clear the caller's string and not
        // merely leave it alone.
        QString message;
    } cases[] = {
        {"a text for a number", {{"hidden", QStringLiteral("yes")}}, false,
         "Wrong type for 'hidden' property. Expected type 'number'"},
        {"a number for a text", {{"displayName", 5}}, false,
         "Wrong type for 'displayName' property. Expected type 'string'"},
        {"a text origin", {{"originX", QStringLiteral("12")}}, false,
         "Wrong type for 'originX' property. Expected type 'number'"},
        {"the first wrong kind in table order",
         {{"width", QStringLiteral("wide")}, {"displayName", 1}}, false,
         "Wrong type for 'displayName' property. Expected type 'string'"},
        {"a wrong kind before unknown keys", {{"color", 1}, {"hidden", QStringLiteral("no")}}, false,
         "Wrong type for 'hidden' property. Expected type 'number'"},
        {"one unknown key", {{"opacity", 1}}, false,
         "'item' error: 'opacity' property is invalid or not yet updatable"},
        {"an unknown key beside a known one", {{"width", 10}, {"color", 1}}, false,
         "'item' error: 'color' property is invalid or not yet updatable"},
        {"two unknown keys", {{"x", 1}, {"y", 2}}, false,
         "'item' error: 'x' 'y' properties are invalid or not yet updatable"},
        {"every known key",
         {{"displayName", QStringLiteral("Bug")}, {"hidden", true}, {"originX", 1}, {"originY", 2.5},
          {"width", 10}, {"height", 20u}},
         true, QString()},
        {"nothing", {}, true, QString()},
    };
    // One item serves all rows, so a check that changed it would show in the frame comparison
    // after the loop.
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    for (const auto &each : cases) {
        // Filled beforehand so that an accepted dictionary has to overwrite it; with an empty
        // start, a message never written would go unnoticed.
        QString message = QStringLiteral("left over");
        EXPECT_EQ(item->canApplyValuesFromRESTDictionary(each.dictionary, &message), each.accepted) << each.what;
        EXPECT_EQ(message.toStdString(), each.message.toStdString()) << each.what;
        // The message pointer is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(item->canApplyValuesFromRESTDictionary(each.dictionary, nullptr), each.accepted) << each.what;
    }
    EXPECT_TRUE(sameRect(item->frame(), QRectF(0, 0, 100, 50))); // checking changes nothing
}

TEST(ItemRemoteControl, AppliesKeysInTableOrder)
{
    const auto moved = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    // The half is rounded up to a whole coordinate: 12.5 becomes 13, and the size stays as it was.
    EXPECT_TRUE(moved->applyValuesFromRESTDictionary({{"originX", 12.5}}));
    EXPECT_TRUE(sameRect(moved->frame(), QRectF(13, 0, 100, 50))) << text(moved->frame());

    // Width first: 200 makes the height 100; then height 200 makes the width 400.
    const auto scaled = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    // Locks the 2:1 shape, so setting one side recomputes the other and the order of the two keys
    // shows in the result.
    scaled->setKeepAspectRatio(true);
    // Height is listed first and also sorts first in a map, so following the dictionary's order
    // would give 400 by 200 and then 200 by 100. The expected 400 by 200 can come only from width
    // being applied before height.
    EXPECT_TRUE(scaled->applyValuesFromRESTDictionary({{"height", 200}, {"width", 200}}));
    EXPECT_TRUE(sameRect(scaled->frame(), QRectF(0, 0, 400, 200))) << text(scaled->frame());

    const auto renamed = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    // Applying is more lenient than checking: one value of the wrong kind is skipped, the other
    // keys still take effect and the call returns true.
    EXPECT_TRUE(renamed->applyValuesFromRESTDictionary(
        {{"displayName", QStringLiteral("Bug")}, {"hidden", true}, {"originY", -4}, {"width", QStringLiteral("9")}}));
    EXPECT_EQ(renamed->displayName(), QStringLiteral("Bug"));
    EXPECT_TRUE(renamed->isHidden());
    EXPECT_TRUE(sameRect(renamed->frame(), QRectF(0, -4, 100, 50))) << text(renamed->frame()); // the text width is left out

    // A base item publishes nothing.
    EXPECT_FALSE(renamed->isPublishable());
    EXPECT_TRUE(renamed->publishedKeys().isEmpty());
    EXPECT_TRUE(renamed->publishedDictionary().isEmpty());
}

// "timing" is a derived key that has no setter used here. Its observers are told when one of the
// values it depends on changes, including the durations inside the two transitions.
TEST(ItemObservation, TimingObserversHearEveryTimingChangeOnce)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    ChangeCounter counter;
    item->addObserver(counter, QStringLiteral("timing"));

    item->setBeginTime(2.0);
    EXPECT_EQ(counter.counts.value("timing"), 1);
    item->setHoldDuration(3.0);
    EXPECT_EQ(counter.counts.value("timing"), 2);
    // The path leads into the transition object, so the change happens there and must still
    // surface as a timing change of the item.
    EXPECT_TRUE(item->setValueForKeyPath(QStringLiteral("inAnimation.duration"), 0.5));
    EXPECT_EQ(counter.counts.value("timing"), 3);
    EXPECT_EQ(item->inAnimation()->duration(), 0.5);
    item->setStayForever(false);
    item->setStayForeverDelay(1.0);
    item->outAnimation()->setDuration(0.25);
    // Three more setters since the last check, one notice for each: 3 + 3 = 6.
    EXPECT_EQ(counter.counts.value("timing"), 6);
    // A replaced transition is followed too.
    item->setOutAnimation(std::make_shared<KVRBasicAnimation>());
    item->outAnimation()->setDuration(1.0);
    EXPECT_GE(counter.counts.value("timing"), 7);
    // The check above sets a lower bound, leaving room for the swap and the new duration to be
    // heard separately. The exact count therefore restarts from whatever was reached.
    const int beforeOther = counter.counts.value("timing");
    // Neither the lock nor the opacity belongs to the keys that affect timing.
    item->setIsLocked(true);
    item->setOpacity(0.5f);
    EXPECT_EQ(counter.counts.value("timing"), beforeOther);
    item->removeObserver(counter, QStringLiteral("timing"));
}

TEST(ItemObservation, TheFrameSidesChangeOnlyWithTheFrame)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    ChangeCounter counter;
    for (const char *key : {"x", "y", "width", "height", "frame"})
        item->addObserver(counter, QString::fromLatin1(key));

    // All four sides change in one call, yet each key is heard once and not once per side.
    item->setFrame(QRectF(10, 20, 30, 40));
    for (const char *key : {"x", "y", "width", "height", "frame"})
        EXPECT_EQ(counter.counts.value(key), 1) << key;
    EXPECT_EQ(item->valueForKey(QStringLiteral("width")), QVariant(30.0));
    EXPECT_EQ(item->valueForKey(QStringLiteral("y")), QVariant(20.0));

    // Only the width differs, but x, y and height are reported as well: the sides depend on the
    // frame as a whole and are not compared one by one.
    item->setWidth(60);
    for (const char *key : {"x", "y", "width", "height", "frame"})
        EXPECT_EQ(counter.counts.value(key), 2) << key;
    for (const char *key : {"x", "y", "width", "height", "frame"})
        item->removeObserver(counter, QString::fromLatin1(key));
}

// The three key sets are nested: 6 timing keys, 4 more for the transitions' types and options, and
// 8 of the item's own, 18 for undo in all. The name table has a row for each of them, so a new
// undo key needs a row here too.
TEST(ItemUndo, KeysAndActionNames)
{
    const auto item = KVRCGItem::create();
    const QSet<QString> timing = {"beginTime", "stayForever", "stayForeverDelay", "holdDuration",
                                  "inAnimation.duration", "outAnimation.duration"};
    EXPECT_EQ(KVRCGItem::keypathsForValuesAffectingTiming(), timing);
    // A copy, because unite changes the set it is called on.
    QSet<QString> transitions = timing;
    transitions.unite({"inAnimation.type", "inAnimation.option", "outAnimation.type", "outAnimation.option"});
    EXPECT_EQ(KVRCGItem::keypathsForValuesAffectingTransitions(), transitions);
    QSet<QString> undo = transitions;
    undo.unite({"frame", "keepAspectRatio", "isLocked", "isHidden", "isPublished", "displayName",
                "flipTextureVertically", "flipTextureHorizontally"});
    EXPECT_EQ(item->keysForValuesToObserveForUndo(), undo);

    const struct
    {
        const char *key;
        const char *name;
    } names[] = {
        {"frame", "Item modification"},
        {"keepAspectRatio", "Keep Aspect Ratio"},
        {"isLocked", "is Locked"},
        {"isHidden", "is Hidden"},
        {"isPublished", "is Published"},
        {"displayName", "Rename Item"},
        {"flipTextureVertically", "Flip Vertically"},
        {"flipTextureHorizontally", "Flip Horizontally"},
        {"beginTime", "Change Delay"},
        {"stayForever", "Stay Forever"},
        {"stayForeverDelay", "Stop Delay"},
        {"holdDuration", "Change Hold Duration"},
        {"inAnimation.duration", "Change Transition Duration"},
        {"outAnimation.duration", "Change Transition Duration"},
        {"inAnimation.type", "Change Transition Type"},
        {"outAnimation.type", "Change Transition Type"},
        {"inAnimation.option", "Change Transition Option"},
        {"outAnimation.option", "Change Transition Option"},
    };
    for (const auto &each : names)
        EXPECT_EQ(item->presentablePropertyNameForKey(each.key), QString::fromLatin1(each.name)) << each.key;
    // A key outside the undo set gets a null string, not a made-up name.
    EXPECT_TRUE(item->presentablePropertyNameForKey(QStringLiteral("opacity")).isNull());
    EXPECT_TRUE(item->presentablePropertyNameForKey(QString()).isNull());

    // Every undo key can be set back by name (what undo does).
    for (const QString &key : undo) {
        // The value read is written straight back, so this tests that every key survives the trip
        // through QVariant in both directions.
        const QVariant value = item->valueForKeyPath(key);
        ASSERT_TRUE(value.isValid()) << key.toStdString();
        // Opened anew for each key, so a refusal note is blamed on the key that caused it.
        StderrCapture console;
        EXPECT_TRUE(item->setValueForKeyPath(key, value)) << key.toStdString();
        EXPECT_TRUE(console.lines().isEmpty()) << key.toStdString();
    }
}

TEST(ItemKeyValueCoding, SettingByKeyFollowsDottedKeysAndRefusesTheRestWithANote)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("isLocked"), true));
    EXPECT_TRUE(item->isLocked());
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("frame"), QRectF(1, 2, 3, 4)));
    EXPECT_TRUE(sameRect(item->frame(), QRectF(1, 2, 3, 4)));
    EXPECT_TRUE(item->setValueForKeyPath(QStringLiteral("outAnimation.type"), 1));
    EXPECT_EQ(item->outAnimation()->type(), KVRAnimationTypeFade);
    // A dotted path given as one key is set along the path.
    EXPECT_TRUE(item->setValueForKey(QStringLiteral("inAnimation.duration"), 0.75));
    EXPECT_EQ(item->inAnimation()->duration(), 0.75);

    // Taken after the successful changes above, so the comparison at the end shows that the
    // refused ones left no trace in the item's XML.
    const platform::XmlElement unchanged = item->XMLElement();
    const struct
    {
        const char *key;
        QVariant value;
        // The note names the key as seen by the object that refused it. A path that can't be
        // followed is reported whole by the item, while "inAnimation.duration" reaches the
        // transition, which knows its key simply as "duration".
        const char *note;
    } refused[] = {
        {"noSuchKey", 5, "can't setValue:5 forKey:noSuchKey"},
        {"noSuch.path", QStringLiteral("x"), "can't setValue:x forKey:noSuch.path"},
        {"displayName.length", 3, "can't setValue:3 forKey:displayName.length"},
        {"isHidden", QStringLiteral("yes"), "can't setValue:yes forKey:isHidden"},
        {"displayName", 12, "can't setValue:12 forKey:displayName"},
        {"inAnimation.duration", QStringLiteral("long"), "can't setValue:long forKey:duration"},
    };
    for (const auto &each : refused) {
        StderrCapture console;
        EXPECT_FALSE(item->setValueForKey(QString::fromLatin1(each.key), each.value)) << each.key;
        // Comparing the whole list also rules out a second note for the same refusal.
        EXPECT_EQ(console.lines(), QStringList({QString::fromLatin1(each.note)})) << each.key;
    }
    StderrCapture console;
    EXPECT_FALSE(item->setValueForKeyPath(QStringLiteral("noSuchKey"), 1));
    EXPECT_EQ(console.lines(), QStringList({QStringLiteral("can't setValue:1 forKey:noSuchKey")}));
    EXPECT_EQ(item->XMLElement(), unchanged);
    EXPECT_FALSE(item->isHidden());
}

// Goes through three stages with one item: no project, a project without an answer, and a project
// with one. The first two give the same error text.
TEST(ItemScripting, TheSpecifierComesFromTheProjectOrAnErrorSaysWhy)
{
    const auto item = KVRCGItem::create();
    const auto alone = item->objectSpecifier();
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().domain(), KVRCGItem::kErrorDomain);
    EXPECT_EQ(alone.error().code(), KVRCGItem::NoScriptableContainerError);
    EXPECT_EQ(alone.error().description(), kNoScriptableContainer);

    const auto project = std::make_shared<RecordingCGProjectDocument>();
    item->setCGProject(project);
    const auto unanswered = item->objectSpecifier();
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().description(), kNoScriptableContainer);
    // The error alone can't tell a silent project from a missing one; the recorded call proves
    // that the project was asked, and asked once.
    EXPECT_EQ(project->recorder.count(QStringLiteral("objectSpecifierForGraphic")), 1);

    project->objectSpecifierAnswer = KVRUniqueIDSpecifier{QStringLiteral("items"), item->uniqueID()};
    const auto answered = item->objectSpecifier();
    ASSERT_TRUE(answered);
    // The project's answer is passed on unchanged.
    EXPECT_EQ(*answered, *project->objectSpecifierAnswer);
}

TEST(ItemScripting, RevertToNaturalSizeCommand)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    item->setNaturalSize(QSizeF(20, 10));
    item->handleRevertToNaturalSizeScriptCommand();
    // The centre stays in place while the size shrinks to 20 by 10: x is (100 - 20) / 2 = 40 and y
    // is (50 - 10) / 2 = 20.
    EXPECT_TRUE(sameRect(item->frame(), QRectF(40, 20, 20, 10))) << text(item->frame());
}
