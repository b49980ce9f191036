// The graphic item's stored forms: the item element against a golden file,
// reading it back, copies, the dictionary form, and the pasteboard (item
// XML, file names and plain text), once through the real system clipboard.

#include "GraphicsTestSupport.h"
#include "PersistenceTestKinds.h"

#include "tests/common/TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "platform/PropertyList.h"
#include "platform/XmlDocument.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace vantelo::test;

namespace {

// QRectF's own == compares approximately, so the four numbers are compared one by one. A
// coordinate that comes back with a tiny remainder then fails instead of passing as equal.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// An item with every stored field away from its default.
template <class Item = KVRCGItem>
std::shared_ptr<Item> storedItem(const QString &uniqueID = QStringLiteral("0F1E2D3C-ITEM"))
{
    // The fractions tell truncation apart from the other ways to a whole number. -7.8 stores as
    // -7, where rounding or flooring would give -8, and 3.99 stores as 3, where rounding would
    // give 4.
    auto item = KVRCGItem::createWithFrame<Item>(QRectF(-7.8, 3.99, 120.5, 60));
    // A new item makes an identity of its own, so a fixed one is set here. Without it the element
    // could not match a golden file.
    item->setUniqueID(uniqueID);
    item->setDisplayName(QStringLiteral("Lower third"));
    item->setBeginTime(1.25);
    item->setHoldDuration(4.5);
    // With this off the item has an end, and the out transition has a time to run at. The key
    // frame times checked after reading back depend on it.
    item->setStayForever(false);
    item->setStayForeverDelay(2.0);
    item->inAnimation()->setType(KVRAnimationTypePush);
    item->inAnimation()->setOption(KVRAnimationOptionLeft);
    item->inAnimation()->setDuration(0.5);
    item->outAnimation()->setType(KVRAnimationTypeFade);
    item->outAnimation()->setDuration(0.25);
    item->setIsLocked(true);
    item->setIsHidden(true);
    // The flag is set for whatever kind is made, but a plain item does not write it. The golden
    // file test uses that to check that the "published" child is left out.
    item->setIsPublished(true);
    item->setFlipTextureHorizontally(true);
    item->setFlipTextureVertically(true);
    return item;
}

// The names come back in document order with repeats kept, so comparing the list checks the order
// and the number of children as well as their presence.
QStringList childNames(const platform::XmlElement &element)
{
    QStringList names;
    for (const platform::XmlElement &child : element.childElements())
        names.append(child.name());
    return names;
}

// This returns a value, so it cannot use an ASSERT macro, which needs a void function. A parse
// error is recorded as a failure with its text, and the caller goes on with a null element.
platform::XmlElement parse(const QByteArray &xml)
{
    const auto document = platform::XmlDocument::fromData(xml);
    EXPECT_TRUE(document) << document.error().toString().toStdString();
    return document ? document->rootElement() : platform::XmlElement();
}

// Wraps the elements in the "root" element that pasting expects. Tests can then build pasteboard
// data that copyItems would not write, such as an element of an unknown kind among good ones.
QByteArray rootOf(const QList<platform::XmlElement> &elements)
{
    platform::XmlElement root(QStringLiteral("root"));
    for (const auto &element : elements)
        root.appendChild(element);
    return *platform::XmlDocument(root).toData();
}

class ItemPersistence : public ::testing::Test
{
protected:
    // Reading back goes through the shared registry, which finds a kind by its element name, so
    // the kinds have to be registered before any test body runs.
    void SetUp() override { registerTestKinds(); }
};

} // namespace

TEST_F(ItemPersistence, ElementMatchesTheGoldenFileWithWholeNumberGeometryAndPartOrder)
{
    const auto item = storedItem();
    const platform::XmlElement element = item->XMLElement();

    QFile golden(sourcePath(QStringLiteral("tests/graphics/ItemElement.golden.xml")));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const platform::Result<QByteArray> written = platform::XmlDocument(element).toData();
    ASSERT_TRUE(written);
    // The whole text is compared, so a change in indentation, child order or number format fails
    // as well. Both sides become std::string so that a mismatch prints as readable text.
    EXPECT_EQ(QString::fromUtf8(*written).toStdString(), QString::fromUtf8(golden.readAll()).toStdString());

    // The frame (-7.8, 3.99, 120.5, 60) is truncated toward zero.
    EXPECT_EQ(element.firstChildElement(QStringLiteral("origin")).attribute(QStringLiteral("x")), QStringLiteral("-7"));
    EXPECT_EQ(element.firstChildElement(QStringLiteral("origin")).attribute(QStringLiteral("y")), QStringLiteral("3"));
    // 120.5 loses its half, so the stored size can be smaller than the item's own.
    EXPECT_EQ(element.firstChildElement(QStringLiteral("size")).attribute(QStringLiteral("width")),
              QStringLiteral("120"));
    EXPECT_EQ(element.firstChildElement(QStringLiteral("size")).attribute(QStringLiteral("height")),
              QStringLiteral("60"));
    // storedItem did set the published flag, so the missing child shows that the kind decides
    // whether it is written, not the flag's value.
    EXPECT_TRUE(element.firstChildElement(QStringLiteral("published")).isNull());

    // A kind that can be published stores the flag between "hidden" and the flips.
    const platform::XmlElement publishable = storedItem<PublishableTestItem>()->XMLElement();
    // The element takes its name from the kind. This is the name the registry looks up when the
    // element is read back, so changing it makes stored elements unreadable.
    EXPECT_EQ(publishable.name(), QStringLiteral("publishableTestItem"));
    // The list is complete and in order, so a new stored field has to be added here at its place.
    // "stopDelay" is the name under which stayForeverDelay is stored.
    const QStringList expected = {"uniqueID",     "displayName", "origin", "size",   "beginTime",
                                  "holdDuration", "stayForever", "stopDelay", "inAnimation", "outAnimation",
                                  "locked",       "hidden",      "published", "flipHorizontal", "flipVertical"};
    EXPECT_EQ(childNames(publishable), expected);
    EXPECT_EQ(publishable.childText(QStringLiteral("published")), QStringLiteral("true"));
}

TEST_F(ItemPersistence, ReadingBackRestoresEveryStoredFieldAndRebuildsTheKeyFrames)
{
    const auto original = storedItem<PublishableTestItem>();
    const auto project = std::make_shared<RecordingCGProjectDocument>();
    platform::Error error;
    // The registry chooses the kind from the element's name and passes on the project and the
    // place for an error. Nothing but the element carries the original's values over.
    const auto read = KVRCGItemRegistry::shared().itemFromXMLElement(original->XMLElement(), project, &error);
    ASSERT_TRUE(read);
    EXPECT_FALSE(error);
    // The check is on the dynamic type, because a base item holding the same values would pass the
    // field checks below.
    EXPECT_NE(dynamic_cast<PublishableTestItem *>(read.get()), nullptr);

    EXPECT_EQ(read->uniqueID(), QStringLiteral("0F1E2D3C-ITEM"));
    EXPECT_EQ(read->displayName(), QStringLiteral("Lower third"));
    EXPECT_EQ(read->CGProject(), project);
    EXPECT_TRUE(read->isUserItem());
    // The fractions were lost in storing, so the item read back is not exactly the original.
    // Storing it again changes nothing more, as its frame is already in whole numbers.
    EXPECT_TRUE(sameRect(read->frame(), QRectF(-7, 3, 120, 60)));
    // -7 + 120 / 2 = 53 and 3 + 60 / 2 = 33. The anchor is worked out from the frame as read; the
    // original's centre was at 52.45 and 33.99.
    EXPECT_EQ(read->anchorPoint(), QPointF(53, 33)); // the frame's centre
    EXPECT_EQ(read->beginTime(), 1.25);
    EXPECT_EQ(read->holdDuration(), 4.5);
    EXPECT_FALSE(read->stayForever());
    EXPECT_EQ(read->stayForeverDelay(), 2.0); // from "stopDelay"
    EXPECT_EQ(read->inAnimation()->type(), KVRAnimationTypePush);
    EXPECT_EQ(read->inAnimation()->option(), KVRAnimationOptionLeft);
    EXPECT_EQ(read->inAnimation()->duration(), 0.5);
    // Each transition has to point at the item just read. One still tied to another item would
    // rebuild that item's key frames instead.
    EXPECT_EQ(read->inAnimation()->item(), read);
    EXPECT_EQ(read->outAnimation()->type(), KVRAnimationTypeFade);
    EXPECT_EQ(read->outAnimation()->duration(), 0.25);
    EXPECT_EQ(read->outAnimation()->item(), read);
    EXPECT_TRUE(read->isLocked());
    EXPECT_TRUE(read->isHidden());
    EXPECT_TRUE(read->isPublished());
    EXPECT_TRUE(read->flipTextureHorizontally());
    EXPECT_TRUE(read->flipTextureVertically());

    // Not stored: the defaults of a new item.
    EXPECT_EQ(read->opacity(), 1.0f);
    EXPECT_EQ(read->rotationZ(), 0.0f);
    EXPECT_EQ(read->shaderID(), KVRShaderTexture);

    // The key frames come from the transitions read: the push moves the
    // anchor in from the left over the first 0.5 s, the fade ends the item.
    const auto animations = read->animations();
    // The keys are expected in alphabetical order, and the exact list also shows that no third
    // property is animated.
    EXPECT_EQ(animations.keys(), QStringList({QStringLiteral("opacity"), QStringLiteral("position")}));
    ASSERT_TRUE(animations.contains(QStringLiteral("position")));
    EXPECT_EQ(animations.value(QStringLiteral("position"))->keyTimes(), QList<double>({0.0, 0.5}));
    ASSERT_TRUE(animations.contains(QStringLiteral("opacity")));
    // The times count from the item's own start, so beginTime 1.25 is not in them. The in
    // transition takes 0.5 s and the hold 4.5 s, so the fade starts at 5.0 and ends 0.25 s later
    // at 5.25.
    EXPECT_EQ(animations.value(QStringLiteral("opacity"))->keyTimes(), QList<double>({5.0, 5.25}));
}

TEST_F(ItemPersistence, MissingChildrenGiveDefaultsAndUnknownTransitionKeysReadZero)
{
    const auto element = parse(R"(<publishableTestItem>
        <origin x="5" y="6"/><size width="70" height="30"/>
    </publishableTestItem>)");
    // This reads the element directly, without the registry. That is why elements named "item" can
    // be read further down, although the registry refuses that name.
    const auto minimal = KVRCGItem::createWithXMLElement(element, {});
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(sameRect(minimal->frame(), QRectF(5, 6, 70, 30)));
    // The centre of the frame read: 5 + 70 / 2 = 40 and 6 + 30 / 2 = 21.
    EXPECT_EQ(minimal->anchorPoint(), QPointF(40, 21));
    EXPECT_EQ(minimal->displayName(), QString(""));
    // Qt treats a null string and an empty one as equal, so the comparison above cannot tell them
    // apart and this needs its own check.
    EXPECT_FALSE(minimal->displayName().isNull());
    EXPECT_FALSE(minimal->uniqueID().isEmpty()); // keeps the identity it was made with
    // This differs from a newly made item, which stays forever, as the dictionary test shows.
    // Reading therefore has to set the flag even when the child is missing.
    EXPECT_FALSE(minimal->stayForever());        // a missing Boolean child reads no
    EXPECT_EQ(minimal->beginTime(), 0.0);
    EXPECT_EQ(minimal->holdDuration(), 0.0);
    EXPECT_EQ(minimal->inAnimation()->type(), KVRAnimationTypeNone);
    EXPECT_EQ(minimal->outAnimation()->type(), KVRAnimationTypeNone);
    // With no transition on either side there is nothing to build key frames from, so the item has
    // no animations at all.
    EXPECT_TRUE(minimal->animations().isEmpty());
    EXPECT_FALSE(minimal->isLocked());
    EXPECT_FALSE(minimal->isHidden());

    // The platform's Boolean reading of "stayForever".
    const struct
    {
        const char *child;
        bool staysForever;
    } cases[] = {
        {"<stayForever>true</stayForever>", true},
        {"<stayForever>YES</stayForever>", true},
        {"<stayForever>false</stayForever>", false},
        {"<stayForever></stayForever>", false},
        {"", false},
    };
    for (const auto &each : cases) {
        const auto read = KVRCGItem::createWithXMLElement(
            parse(QByteArray("<item><origin x='0' y='0'/><size width='1' height='1'/>") + each.child + "</item>"), {});
        EXPECT_EQ(read->stayForever(), each.staysForever) << each.child;
    }

    const auto unknown = KVRCGItem::createWithXMLElement(
        parse(R"(<item><origin x="0" y="0"/><size width="10" height="10"/>
            <inAnimation type="sideways" option="diagonal" duration="1.5"/>
            <outAnimation type="fade"/></item>)"),
        {});
    // An unknown key reads as 0 and is not an error. The rest of the transition is still used, so
    // the duration of 1.5 next to the two unknown keys survives.
    EXPECT_EQ(unknown->inAnimation()->type(), 0);
    EXPECT_EQ(unknown->inAnimation()->option(), 0);
    EXPECT_EQ(unknown->inAnimation()->duration(), 1.5);
    EXPECT_EQ(unknown->outAnimation()->type(), KVRAnimationTypeFade);
    // A missing duration reads as 0, while the type beside it is still taken.
    EXPECT_EQ(unknown->outAnimation()->duration(), 0.0);
}

TEST_F(ItemPersistence, ACopyKeepsKindAndUniqueIDUntilItIsGivenANewOne)
{
    const auto project = std::make_shared<RecordingCGProjectDocument>();
    const auto original = storedItem<PublishableTestItem>();
    original->setCGProject(project);

    const auto copy = original->newItemCopy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    EXPECT_NE(dynamic_cast<PublishableTestItem *>(copy.get()), nullptr);
    // The copy shares the ID until regenerateUniqueID is called, so until then the ID does not
    // tell the two items apart.
    EXPECT_EQ(copy->uniqueID(), original->uniqueID());
    // The project is not part of the stored element, so comparing the elements below would not
    // notice if it were lost.
    EXPECT_EQ(copy->CGProject(), project);
    // One comparison covers every stored field, the ID among them, so it has to come before the
    // copy is given a new ID.
    EXPECT_EQ(copy->XMLElement(), original->XMLElement());

    copy->regenerateUniqueID();
    EXPECT_NE(copy->uniqueID(), original->uniqueID());
    EXPECT_FALSE(copy->uniqueID().isEmpty());
}

TEST_F(ItemPersistence, DictionaryFormHoldsItsKeysWithTheirKinds)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(10, 20, 100, 50));
    item->setDisplayName(QStringLiteral("Bug"));
    item->setBeginTime(1.5);
    item->setIsHidden(true);
    const QVariantMap dictionary = item->dictionaryRepresentation();

    // QVariantMap keeps its keys sorted, so the expected list is alphabetical and not in the order
    // the values are put in. "published" is present here even for a plain item, unlike in the XML
    // element.
    EXPECT_EQ(dictionary.keys(),
              QStringList({"beginTime", "defaultValue", "displayName", "frame", "hidden", "holdDuration", "locked",
                           "published", "stayForever", "type", "uniqueID"}));
    EXPECT_EQ(dictionary.value("type"), QVariant(QStringLiteral("item")));
    EXPECT_EQ(dictionary.value("uniqueID"), QVariant(item->uniqueID()));
    EXPECT_EQ(dictionary.value("displayName"), QVariant(QStringLiteral("Bug")));
    EXPECT_EQ(dictionary.value("frame"), QVariant(QStringLiteral("{{10, 20}, {100, 50}}")));
    EXPECT_EQ(dictionary.value("beginTime").typeId(), QMetaType::Double);
    EXPECT_EQ(dictionary.value("beginTime").toDouble(), 1.5);
    EXPECT_EQ(dictionary.value("holdDuration").typeId(), QMetaType::Double);
    for (const char *flag : {"stayForever", "locked", "hidden", "published"})
        EXPECT_EQ(dictionary.value(flag).typeId(), QMetaType::Bool) << flag;
    // Nothing set this flag, so true is the default of a new item.
    EXPECT_TRUE(dictionary.value("stayForever").toBool());
    EXPECT_TRUE(dictionary.value("hidden").toBool());
    EXPECT_FALSE(dictionary.value("locked").toBool());
    EXPECT_EQ(dictionary.value("defaultValue"), QVariant(QString("")));

    // Rectangle text keeps every digit a coordinate has, and no more.
    EXPECT_EQ(KVRCGItem::rectText(QRectF(-7.8, 1920, 1234567, 0.1)), QStringLiteral("{{-7.8, 1920}, {1234567, 0.1}}"));
}

TEST_F(ItemPersistence, CopyingNoItemsLeavesThePasteboardUntouched)
{
    QMimeData pasteboard;
    pasteboard.setText(QStringLiteral("already there"));
    // An empty list has to return before the pasteboard is cleared or written. Otherwise copying
    // with nothing chosen would throw away what was there.
    KVRCGItem::copyItems({}, pasteboard);
    EXPECT_EQ(pasteboard.formats(), QStringList({QStringLiteral("text/plain")}));
    EXPECT_EQ(pasteboard.text(), QStringLiteral("already there"));
}

TEST_F(ItemPersistence, CopiedItemsPasteBackInOrderWithTheirIdentities)
{
    const auto first = storedItem<PublishableTestItem>(QStringLiteral("ID-1"));
    const auto second = storedItem<PublishableTestItem>(QStringLiteral("ID-2"));
    second->setDisplayName(QStringLiteral("Second"));
    const auto third = storedItem<PublishableTestItem>(QStringLiteral("ID-3"));
    // Just this item has a file, so the checks below see both cases: an element without a path and
    // one with it.
    third->file = QUrl::fromLocalFile(QStringLiteral("/media/logo.png"));

    QMimeData pasteboard;
    KVRCGItem::copyItems({first, second, third}, pasteboard);
    EXPECT_EQ(pasteboard.formats(), QStringList({KVRCGItem::kXMLCGItemPasteboardType,
                                                 KVRCGItem::kFileNamesPasteboardType, QStringLiteral("text/plain")}));

    // The XML form: root "root", one element per item, the file's path last.
    const platform::XmlElement root = parse(pasteboard.data(KVRCGItem::kXMLCGItemPasteboardType));
    EXPECT_EQ(root.name(), QStringLiteral("root"));
    ASSERT_EQ(root.childElements().size(), 3);
    // An item without a file gets no path element at all, not an empty one.
    EXPECT_TRUE(root.childElements().at(0).firstChildElement(KVRCGItem::kAbsolutePathName).isNull());
    EXPECT_EQ(childNames(root.childElements().at(2)).last(), KVRCGItem::kAbsolutePathName);
    EXPECT_EQ(root.childElements().at(2).childText(KVRCGItem::kAbsolutePathName), QStringLiteral("/media/logo.png"));

    // The file names: an empty array.
    const auto fileNames = platform::PropertyList::fromData(pasteboard.data(KVRCGItem::kFileNamesPasteboardType));
    ASSERT_TRUE(fileNames);
    // The type is checked as well as the length, because toList gives an empty list for a value of
    // another type too.
    EXPECT_EQ(fileNames->typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(fileNames->toList().isEmpty());

    // The text: one line per item.
    EXPECT_EQ(pasteboard.text(), QStringLiteral("Lower third:\t{{-7.8, 3.99}, {120.5, 60}}\tID-1\n"
                                                "Second:\t{{-7.8, 3.99}, {120.5, 60}}\tID-2\n"
                                                "Lower third:\t{{-7.8, 3.99}, {120.5, 60}}\tID-3"));

    // Pasting reads the XML form, so the pasted frames are in whole numbers, while the plain text
    // above still shows -7.8 and 3.99.
    const auto pasted = KVRCGItem::itemsFromPasteboard(pasteboard);
    ASSERT_EQ(pasted.size(), 3);
    EXPECT_EQ(pasted.at(0)->uniqueID(), QStringLiteral("ID-1"));
    EXPECT_EQ(pasted.at(1)->uniqueID(), QStringLiteral("ID-2"));
    EXPECT_EQ(pasted.at(1)->displayName(), QStringLiteral("Second"));
    EXPECT_EQ(pasted.at(2)->uniqueID(), QStringLiteral("ID-3"));
    for (const auto &item : pasted) {
        EXPECT_NE(dynamic_cast<PublishableTestItem *>(item.get()), nullptr);
        // The pasteboard carries no project, so a pasted item belongs to none until the caller
        // gives it one.
        EXPECT_EQ(item->CGProject(), nullptr);
    }
}

TEST_F(ItemPersistence, PastingSkipsAFailingElementWithOneNoteAndElementsOfUnknownKinds)
{
    platform::XmlElement failing = storedItem<FailingTestItem>(QStringLiteral("ID-2"))->XMLElement();
    // The added child makes this element's reading fail with the given text. The ID-3 element of
    // the same kind has no such child and is read normally, so the kind itself is not the cause.
    failing.appendChild(QStringLiteral("fail"), QStringLiteral("the clip is gone"));
    QMimeData pasteboard;
    pasteboard.setData(KVRCGItem::kXMLCGItemPasteboardType,
                       rootOf({storedItem<PublishableTestItem>(QStringLiteral("ID-1"))->XMLElement(), failing,
                               storedItem<FailingTestItem>(QStringLiteral("ID-3"))->XMLElement(),
                               storedItem(QStringLiteral("ID-4"))->XMLElement(), // "item": not read back
                               platform::XmlElement(QStringLiteral("unknownKind"))}));

    // The capture starts after the elements are built, so it holds what pasting writes and nothing
    // from the setup.
    StderrCapture console;
    const auto pasted = KVRCGItem::itemsFromPasteboard(pasteboard);
    const QStringList lines = console.lines();
    // Five elements go in and two come out. ID-2 fails, while ID-4 and the last element have names
    // that the registry does not hold. One bad element does not stop those after it.
    ASSERT_EQ(pasted.size(), 2);
    EXPECT_EQ(pasted.at(0)->uniqueID(), QStringLiteral("ID-1"));
    EXPECT_EQ(pasted.at(1)->uniqueID(), QStringLiteral("ID-3"));
    EXPECT_NE(dynamic_cast<FailingTestItem *>(pasted.at(1).get()), nullptr);
    // The exact list also shows that the two elements of unregistered names are skipped without a
    // note. The note is kept for an element whose kind is known but whose reading fails.
    EXPECT_EQ(lines, QStringList({QStringLiteral("Failed to paste item: the clip is gone")}));
}

TEST_F(ItemPersistence, PastingOutsideDataThatIsNoItemListGivesNothingWithOneNote)
{
    // The "another root" case renames the root of this good data and nothing else, so the item
    // inside stays readable and the root's name alone causes the refusal.
    const QByteArray goodElement = rootOf({storedItem<PublishableTestItem>()->XMLElement()});
    const struct
    {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"not XML", QByteArray("this is not XML <")},
        {"unclosed", QByteArray("<root><publishableTestItem>")},
        {"empty", QByteArray()},
        {"another root", QByteArray(goodElement).replace("<root>", "<items>").replace("</root>", "</items>")},
        {"a document type",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><root>&x;</root>")},
    };
    // In each case the item form is present on the pasteboard, which is why a note is due even
    // when it holds no bytes. A pasteboard without that form is a separate case below.
    for (const auto &each : cases) {
        QMimeData pasteboard;
        pasteboard.setData(KVRCGItem::kXMLCGItemPasteboardType, each.data);
        StderrCapture console;
        const auto pasted = KVRCGItem::itemsFromPasteboard(pasteboard);
        const QStringList lines = console.lines();
        EXPECT_TRUE(pasted.isEmpty()) << each.what;
        // This has to be an ASSERT, since the next line takes the first entry of the list.
        ASSERT_EQ(lines.size(), 1) << each.what;
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Failed to paste items: "))) << each.what;
    }

    // Without the item form there is nothing to paste, and nothing to say.
    QMimeData textOnly;
    // The text looks like an item list, but it is stored as plain text, and pasting goes by the
    // format and not by what the text contains.
    textOnly.setText(QStringLiteral("<root/>"));
    StderrCapture console;
    EXPECT_TRUE(KVRCGItem::itemsFromPasteboard(textOnly).isEmpty());
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(ItemPersistence, ItemsGoThroughTheSystemClipboardAndBack)
{
    // The system clipboard is shared by the whole session, so the lock is held until the test
    // ends. Another user of the clipboard could otherwise replace the data between setting it and
    // reading it.
    const vantelo::test::ClipboardLock clipboardLock;
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    auto *data = new QMimeData;
    KVRCGItem::copyItems({storedItem<PublishableTestItem>(QStringLiteral("ID-A")),
                          storedItem<PublishableTestItem>(QStringLiteral("ID-B"))},
                         *data);
    clipboard->setMimeData(data); // the clipboard owns it now

    // The clipboard may hand back another object than the one set, so everything below reads from
    // this one. The raw pointer above is no longer ours to use.
    const QMimeData *held = clipboard->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->hasFormat(KVRCGItem::kXMLCGItemPasteboardType));
    EXPECT_EQ(clipboard->text(), QStringLiteral("Lower third:\t{{-7.8, 3.99}, {120.5, 60}}\tID-A\n"
                                                "Lower third:\t{{-7.8, 3.99}, {120.5, 60}}\tID-B"));
    const auto pasted = KVRCGItem::itemsFromPasteboard(*held);
    ASSERT_EQ(pasted.size(), 2);
    EXPECT_EQ(pasted.at(0)->uniqueID(), QStringLiteral("ID-A"));
    EXPECT_EQ(pasted.at(1)->uniqueID(), QStringLiteral("ID-B"));
    clipboard->clear();
}

TEST_F(ItemPersistence, TheRegistryReadsOnlyTheNamesItHolds)
{
    KVRCGItemRegistry &registry = KVRCGItemRegistry::shared();
    EXPECT_TRUE(registry.isRegistered(QStringLiteral("publishableTestItem")));
    EXPECT_FALSE(registry.isRegistered(QStringLiteral("item"))); // the base is never read back

    // A recognisable error is put in before each call, so leaving it alone can be told from
    // clearing it or writing a new one.
    const platform::Error earlier(QStringLiteral("Earlier"), 3, QStringLiteral("left alone"));
    for (const char *name : {"item", "unknownKind", ""}) {
        // The element is complete apart from its name, so the refusal can come from nothing but
        // the name.
        platform::XmlElement element = storedItem()->XMLElement();
        element.setName(QString::fromLatin1(name));
        platform::Error error = earlier;
        EXPECT_EQ(registry.itemFromXMLElement(element, {}, &error), nullptr) << name;
        // A null result with the error untouched means an unknown name. A caller that wants to
        // tell this from a failed reading has to pass in an empty error.
        EXPECT_EQ(error, earlier) << name;
    }

    // A name is taken once; a kind given back can be registered again.
    KVRCGItemRegistry own;
    EXPECT_TRUE(own.registerKind<FailingTestItem>(QStringLiteral("x")));
    // The second registration is refused and the first one stays, which the cast to
    // FailingTestItem below confirms.
    EXPECT_FALSE(own.registerKind<PublishableTestItem>(QStringLiteral("x")));
    EXPECT_FALSE(own.registerElementName(QString(), [](auto &&...) { return std::shared_ptr<KVRCGItem>(); }));
    EXPECT_FALSE(own.registerElementName(QStringLiteral("y"), nullptr));
    // None of the three refused registrations left an entry behind.
    EXPECT_EQ(own.elementNames(), QStringList({QStringLiteral("x")}));
    platform::XmlElement element = storedItem()->XMLElement();
    element.setName(QStringLiteral("x"));
    EXPECT_NE(dynamic_cast<FailingTestItem *>(own.itemFromXMLElement(element, {}).get()), nullptr);
    EXPECT_TRUE(own.unregisterElementName(QStringLiteral("x")));
    // Taking out a name that is no longer held returns false and does no harm, so the result says
    // whether anything was removed.
    EXPECT_FALSE(own.unregisterElementName(QStringLiteral("x")));
    EXPECT_EQ(own.itemFromXMLElement(element, {}), nullptr);
}
