// Start and stop conditions: the value test, the reports of a changed met
// state, the none condition, the name shown to the user, and the
// condition's element in the project file.

#include "ConditionTestKinds.h"
#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "platform/CallbackObserver.h"
#include "TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using vantelo::test::ConditionTestItem;
using vantelo::test::RecordingCGProjectDocument;

// Checks conditions that compare one property of an item with a stored value, first in memory and
// then as an XML element. The plain tests make an item, build a condition on it with
// KVRCondition::create, change the item and read isMet, the shown names or the calls a recording
// project kept. The fixture tests use a real project document, because reading an element back
// looks the item up there by its unique ID. Reports to the project are queued, so a test must spin
// before it counts them.
TEST(ConditionTest, AConditionIsMetOnlyByAnEqualTextOrAnEqualNumberOfAnyKind)
{
    // One row of the value test. The property decides which setter receives itemValue, so that
    // value has to convert to text for mode and to a Boolean for isLive.
    struct Case
    {
        const char *what;
        const char *property;
        QVariant conditionValue;
        QVariant itemValue; // the mode text or the isLive flag
        bool met;
    };
    // Numbers and Booleans are compared by value across kinds: 1, 1.0 and true all meet a true
    // flag. Text is kept apart from both, so "1" does not meet true and the number 1 does not meet
    // "1". An empty QVariant does not even meet an empty text.
    const Case cases[] = {
        {"text equal", "mode", QStringLiteral("Live"), QStringLiteral("Live"), true},
        {"text differs in case", "mode", QStringLiteral("Live"), QStringLiteral("live"), false},
        {"integer 1 meets true", "isLive", 1, true, true},
        {"real 1.0 meets true", "isLive", 1.0, true, true},
        {"Boolean true meets true", "isLive", true, true, true},
        {"0 meets false", "isLive", 0, false, true},
        {"1 does not meet false", "isLive", 1, false, false},
        {"a text never meets a Boolean", "isLive", QStringLiteral("1"), true, false},
        {"a number never meets a text", "mode", 1, QStringLiteral("1"), false},
        {"no value never meets", "mode", QVariant(), QStringLiteral(""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new item for each row keeps the mode or flag set by an earlier row out of the result.
        const auto item = ConditionTestItem::make(QStringLiteral("Ticker"));
        // Wrapping both sides in QLatin1String compares the characters. Comparing the two char
        // pointers directly would compare addresses.
        if (QLatin1String(c.property) == QLatin1String("mode"))
            item->setMode(c.itemValue.toString());
        else
            item->setIsLive(c.itemValue.toBool());
        // The item already holds its value here, so the row tests the state worked out at creation
        // and needs no change notice.
        const auto condition = KVRCondition::create(item, QString::fromLatin1(c.property), c.conditionValue,
                                                    QStringLiteral("Case"));
        EXPECT_EQ(condition->isMet(), c.met);
    }
}

TEST(ConditionTest, OnlyAFlipIsReportedOnceOnTheMainQueueAfterItsConsoleLine)
{
    // The condition has no project of its own in this test. Its reports arrive through the item's
    // project, which is set before the condition is made so that a report sent at creation would
    // be counted too.
    const auto project = std::make_shared<RecordingCGProjectDocument>();
    const auto item = ConditionTestItem::make(QStringLiteral("Ticker"));
    item->setCGProject(project);
    const auto condition = KVRCondition::create(item, QStringLiteral("isLive"), 1, QStringLiteral("Running"));
    ASSERT_FALSE(condition->isMet());
    // A report made at creation would still be waiting in the queue. Without this wait the count
    // of 0 below would prove nothing.
    vantelo::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(project->recorder.count(QStringLiteral("condition")), 0) << "making it reports nothing";

    // The capture starts after creation, so the lines compared below come from the three setter
    // calls alone.
    vantelo::test::StderrCapture console;
    // The property changes on another thread, as a ticker's does.
    std::thread ticker([&] {
        item->setIsLive(false); // the same value: nothing
        item->setIsLive(true);  // a flip
        item->setIsLive(true);  // the same again: nothing
    });
    // Joining first means all three setter calls have finished before the checks. This thread has
    // not spun since they ran, so a queued report must still be pending.
    ticker.join();
    EXPECT_TRUE(condition->isMet());
    EXPECT_EQ(project->recorder.count(QStringLiteral("condition")), 0) << "queued, not sent on the changing thread";
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("Condition 'Running', did change to True")});

    // The first wait ends as soon as one report is there. The second gives a surplus report 20 ms
    // to arrive, since otherwise a double report could go unnoticed.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return project->recorder.count(QStringLiteral("condition")) > 0; }));
    vantelo::test::spinFor(std::chrono::milliseconds(20));
    const auto calls = project->recorder.calls();
    QList<QVariantList> reports;
    // The recorder may hold calls of other names, so the condition reports are picked out before
    // they are counted.
    for (const auto &call : calls) {
        if (call.name == QLatin1String("condition"))
            reports.append(call.arguments);
    }
    ASSERT_EQ(reports.size(), 1);
    // The user description comes first, followed by two values that are both true after this flip
    // to met.
    EXPECT_EQ(reports.first(), (QVariantList{QStringLiteral("Running"), true, true}));
}

TEST(ConditionTest, TheNoneConditionIsMetNamedNoneAndObservesNothing)
{
    // Repeated calls return the same object. As it is shared, a setter that took effect would
    // change it for everyone who holds it, so the calls to setIsMet and setItem below must leave
    // it as it was.
    const auto none = KVRCondition::noneCondition();
    EXPECT_EQ(none, KVRCondition::noneCondition());
    EXPECT_TRUE(none->isMet());
    EXPECT_EQ(none->description(), QStringLiteral("None"));
    EXPECT_EQ(none->descriptionWithItemDisplayName(), QStringLiteral("None"));
    EXPECT_EQ(none->item(), nullptr);
    none->setIsMet(false);
    EXPECT_TRUE(none->isMet());
    none->setItem(ConditionTestItem::make(QStringLiteral("Ignored")));
    EXPECT_EQ(none->item(), nullptr);
}

TEST(ConditionTest, TheUsersNameQuotesTheItemsNameAndFollowsBoth)
{
    const auto item = ConditionTestItem::make(QStringLiteral("News Ticker"));
    const auto condition = KVRCondition::create(item, QStringLiteral("isLive"), 1, QStringLiteral("Running"));
    EXPECT_EQ(condition->descriptionWithItemDisplayName(), QStringLiteral("'News Ticker' Running"));

    // Collects each new text the observer is given, in order of arrival, so that both the number
    // of notices and their sequence can be checked.
    QStringList told;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &,
                                            const platform::ObservedChange &change, const void *) {
        told.append(change.newValue.toString());
    });
    // The list below has exactly two entries, so registering with New alone delivers no starting
    // value. The first entry comes from the renaming of the item.
    condition->addObserver(observer, QStringLiteral("descriptionWithItemDisplayName"), platform::ObservingOption::New);
    // The observed name is derived from two objects. A change of the item's display name and a
    // change of the condition's own description must each notify once, with the full combined
    // text.
    item->setDisplayName(QStringLiteral("Headlines"));
    condition->setUserDescription(QStringLiteral("Not Running"));
    EXPECT_EQ(told, (QStringList{QStringLiteral("'Headlines' Running"), QStringLiteral("'Headlines' Not Running")}));
    // The condition is declared before the observer and so outlives it. Removing the observer here
    // also keeps the next renaming out of the list.
    condition->removeObserver(observer, QStringLiteral("descriptionWithItemDisplayName"));

    // With a null display name the quotes and the space go as well, which leaves only the user's
    // description.
    item->setDisplayName(QString());
    EXPECT_EQ(condition->descriptionWithItemDisplayName(), QStringLiteral("Not Running"));
}

TEST(ConditionTest, ANewItemIsObservedAtOnceAndTheOldOneNoMore)
{
    const auto project = std::make_shared<RecordingCGProjectDocument>();
    const auto first = ConditionTestItem::make(QStringLiteral("First"));
    const auto second = ConditionTestItem::make(QStringLiteral("Second"));
    first->setCGProject(project);
    second->setCGProject(project);
    // The second item matches before it is attached, so setItem alone has to turn the condition to
    // met, with no later property change to help.
    second->setMode(QStringLiteral("Live"));
    const auto condition =
        KVRCondition::create(first, QStringLiteral("mode"), QStringLiteral("Live"), QStringLiteral("On Air"));
    EXPECT_FALSE(condition->isMet());

    condition->setItem(second);
    EXPECT_TRUE(condition->isMet()) << "the initial report recomputes";
    // After these two calls the old item matches and the new one does not. A condition that still
    // read the old item would be met, so the false below tells the two apart.
    first->setMode(QStringLiteral("Live"));
    second->setMode(QStringLiteral("Off"));
    EXPECT_FALSE(condition->isMet()) << "follows the new item only";
}

// Gives each test a project document that already contains one item. Elements refer to items by
// unique ID, so a condition can be read back only against a document that knows the item.
class ConditionElementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_shared<KVRCGProjectDocument>();
        item = ConditionTestItem::make(QStringLiteral("Ticker"));
        document->addItem(item);
    }

    // Builds an element from a flat list that alternates child name and text: {"itemUniqueID",
    // "gone"} gives one child. The loop needs a full pair, so a last name without a text is
    // dropped and an empty list gives no children.
    platform::XmlElement element(const QStringList &namesAndTexts) const
    {
        platform::XmlElement element(QStringLiteral("startCondition"));
        for (qsizetype i = 0; i + 1 < namesAndTexts.size(); i += 2)
            element.appendChild(namesAndTexts.at(i), namesAndTexts.at(i + 1));
        return element;
    }

    std::shared_ptr<KVRCGProjectDocument> document;
    // The same object that was added to the document, kept so tests can build conditions on it and
    // compare it with the item a reading returns.
    std::shared_ptr<ConditionTestItem> item;
};

TEST_F(ConditionElementTest, WrittenChildrenReadBackEqualAndMatchTheItemsOwnCondition)
{
    // The property and value make the condition. The type and text are what its itemValueType and
    // itemValue children must hold, so 0.5 is written as "number" with "0.5".
    struct Case
    {
        const char *what;
        QString property;
        QVariant value;
        QString type;
        QString text;
    };
    const Case cases[] = {
        {"number", QStringLiteral("isLive"), 1, QStringLiteral("number"), QStringLiteral("1")},
        {"real number", QStringLiteral("isLive"), 0.5, QStringLiteral("number"), QStringLiteral("0.5")},
        {"text", QStringLiteral("mode"), QStringLiteral("Live"), QStringLiteral("string"), QStringLiteral("Live")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto offered = KVRCondition::create(item, c.property, c.value, QStringLiteral("Running"));
        platform::XmlElement written = offered->XMLElement();
        // The element comes back without a name because the caller decides which condition it is.
        // The test therefore sets the name itself before reading.
        EXPECT_TRUE(written.name().isEmpty()) << "the project names it";
        QStringList names;
        for (const auto &child : written.childElements())
            names.append(child.name());
        // Comparing the lists fixes the order of the children as well as their names.
        EXPECT_EQ(names, (QStringList{QStringLiteral("itemUniqueID"), QStringLiteral("itemProperty"),
                                      QStringLiteral("itemValueType"), QStringLiteral("itemValue"),
                                      QStringLiteral("userDescription")}));
        EXPECT_EQ(written.childText(QStringLiteral("itemUniqueID")), item->uniqueID());
        EXPECT_EQ(written.childText(QStringLiteral("itemValueType")), c.type);
        EXPECT_EQ(written.childText(QStringLiteral("itemValue")), c.text);

        written.setName(QStringLiteral("startCondition"));
        platform::Error error;
        const auto read = KVRCondition::createWithXMLElement(written, *document, &error);
        ASSERT_NE(read, nullptr) << qPrintable(error.toString());
        // Equality is asked from both sides, so a comparison that works in one direction only
        // would fail.
        EXPECT_TRUE(read->isEqualTo(offered.get()));
        EXPECT_TRUE(offered->isEqualTo(read.get()));
        // The lookup must return the very item held by the document, not an equal copy, or the
        // condition would watch the wrong object.
        EXPECT_EQ(read->item(), std::shared_ptr<ConditionItem>(item));
    }
    const auto condition = KVRCondition::create(item, QStringLiteral("isLive"), 1, QStringLiteral("Running"));
    EXPECT_FALSE(condition->isEqualTo(item.get())) << "an item is no condition";
    EXPECT_FALSE(condition->isEqualTo(
        KVRCondition::create(item, QStringLiteral("isLive"), 1, QStringLiteral("Not Running")).get()));
    // Both values would be written with the text "1", yet the number and the string are different
    // kinds, so the conditions are not equal.
    EXPECT_FALSE(condition->isEqualTo(
        KVRCondition::create(item, QStringLiteral("isLive"), QStringLiteral("1"), QStringLiteral("Running")).get()));
}

TEST_F(ConditionElementTest, AValueOfNoWritableKindIsLeftOutWithALine)
{
    // A string list is neither a text nor a number, so there is no type word for it. The condition
    // can still be made; only writing it is affected.
    const auto condition =
        KVRCondition::create(item, QStringLiteral("mode"), QVariant(QStringList{}), QStringLiteral("Odd"));
    vantelo::test::StderrCapture console;
    const platform::XmlElement written = condition->XMLElement();
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("wrong")});
    // An absent child has no value at all, which differs from a child with empty text. Both the
    // type and the value must be absent, while the description is still written.
    EXPECT_FALSE(written.childText(QStringLiteral("itemValueType")).has_value());
    EXPECT_FALSE(written.childText(QStringLiteral("itemValue")).has_value());
    EXPECT_EQ(written.childText(QStringLiteral("userDescription")), QStringLiteral("Odd"));
}

TEST_F(ConditionElementTest, ReadingErrorsNameWhatIsWrong)
{
    const QString id = item->uniqueID();
    // The message about a property that is not offered begins with this kind name, so it is asked
    // from the item and not spelled out.
    const QString kind = item->conditionKindName();
    struct Case
    {
        const char *what;
        QStringList children;
        QString message;
    };
    // The order of the checks shows in the rows. The item is looked up first, so the second row
    // reports the unknown item although its other children are missing too. The type rows need a
    // known item, a full set of children and an offered property to get as far as the value.
    const Case cases[] = {
        {"unknown item",
         {QStringLiteral("itemUniqueID"), QStringLiteral("gone"), QStringLiteral("itemProperty"),
          QStringLiteral("isLive"), QStringLiteral("itemValueType"), QStringLiteral("number"),
          QStringLiteral("itemValue"), QStringLiteral("1"), QStringLiteral("userDescription"),
          QStringLiteral("Running")},
         QStringLiteral("Item with 'gone' missing for Condition")},
        {"unknown item, other children missing",
         {QStringLiteral("itemUniqueID"), QStringLiteral("gone")},
         QStringLiteral("Item with 'gone' missing for Condition")},
        {"a child missing",
         {QStringLiteral("itemUniqueID"), id, QStringLiteral("itemProperty"), QStringLiteral("isLive"),
          QStringLiteral("itemValue"), QStringLiteral("1"), QStringLiteral("userDescription"),
          QStringLiteral("Running")},
         QStringLiteral("Missing attributes for Condition")},
        {"a property the kind does not offer",
         {QStringLiteral("itemUniqueID"), id, QStringLiteral("itemProperty"), QStringLiteral("secret"),
          QStringLiteral("itemValueType"), QStringLiteral("string"), QStringLiteral("itemValue"),
          QStringLiteral("hidden"), QStringLiteral("userDescription"), QStringLiteral("Peek")},
         QStringLiteral("%1 doesn't respond to secret").arg(kind)},
        {"a text read as a number",
         {QStringLiteral("itemUniqueID"), id, QStringLiteral("itemProperty"), QStringLiteral("mode"),
          QStringLiteral("itemValueType"), QStringLiteral("number"), QStringLiteral("itemValue"),
          QStringLiteral("1"), QStringLiteral("userDescription"), QStringLiteral("On")},
         QStringLiteral("wrong type for condition")},
        {"a Boolean read as a text",
         {QStringLiteral("itemUniqueID"), id, QStringLiteral("itemProperty"), QStringLiteral("isLive"),
          QStringLiteral("itemValueType"), QStringLiteral("string"), QStringLiteral("itemValue"),
          QStringLiteral("1"), QStringLiteral("userDescription"), QStringLiteral("On")},
         QStringLiteral("wrong type for condition")},
        {"a number that is no number",
         {QStringLiteral("itemUniqueID"), id, QStringLiteral("itemProperty"), QStringLiteral("isLive"),
          QStringLiteral("itemValueType"), QStringLiteral("number"), QStringLiteral("itemValue"),
          QStringLiteral("yes"), QStringLiteral("userDescription"), QStringLiteral("On")},
         QStringLiteral("wrong type for condition")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new error for each row, so the domain, code and message cannot be left over from the
        // row before. The code is 1 in every row, so only the message tells the causes apart.
        platform::Error error;
        EXPECT_EQ(KVRCondition::createWithXMLElement(element(c.children), *document, &error), nullptr);
        EXPECT_EQ(error.domain(), QStringLiteral("KVRCondition"));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), c.message);
        // Without a slot the answer is still no condition.
        EXPECT_EQ(KVRCondition::createWithXMLElement(element(c.children), *document), nullptr);
    }
}

} // namespace
