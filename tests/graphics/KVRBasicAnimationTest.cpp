// The preset transition: type and option rules through its item, the
// vocabularies, the XML form, the description and the geometry operations.

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "platform/XmlDocument.h"
#include "platform/Observer.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRegularExpression>

namespace {

// An item kind that cannot play push-and-crop.
class NoCropItem : public KVRCGItem
{
public:
    explicit NoCropItem(ConstructionKey key) : KVRCGItem(key) {}
    // Every other number is accepted, including those outside the list of types.
    bool acceptAnimationType(int32_t type) const override { return type != KVRAnimationTypePushAndCrop; }
};

// Counts the notifications for each key path, so a test can tell one announcement from none or
// from two.
class ChangeCounter : public platform::Observer
{
public:
    // Detaches while counts and the override still exist; leaving it to the base destructor would
    // be too late for a notification arriving in between.
    ~ChangeCounter() override { stopObserving(); }
    void observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &,
                      const void *) override
    {
        // The first notification for a key inserts a zero and raises it to 1.
        ++counts[keyPath];
    }
    QHash<QString, int> counts;
};

// Formats a rectangle for failure messages, for example "(400, 300, 100, 100)".
std::string text(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

// Options are sums of one vertical part (1 top, 2 middle, 4 bottom) and one horizontal part (8
// left, 16 centre, 32 right), so 34 is middle right. The cases show that a type change keeps an
// option the new type allows and otherwise replaces it, and that setOption replaces a disallowed
// value in the same way.
TEST(BasicAnimation, TypeAndOptionFollowWhatTheTypeAllows)
{
    // The replacement depends on the type. Going from none to expand turns option 0 into 1, while
    // going from push to fade turns 9 into 0, the only option a fade has. Setting 0 on a push that
    // held 20 gives 1, so a refused option falls back to top instead of leaving the old one. Type
    // 7 is stored as given, but with option 0.
    const struct
    {
        const char *name;
        int32_t startType, startOption; // set first (through the item)
        bool setsType;
        int32_t value; // the new type, or the new option
        int32_t type, option;
    } cases[] = {
        {"setType expand with option none", 0, 0, true, KVRAnimationTypeExpand, 2, 1},
        {"setType push with option none", 1, 0, true, KVRAnimationTypePush, 3, 1},
        {"setType push-and-crop keeps middle right", 2, 34, true, KVRAnimationTypePushAndCrop, 4, 34},
        {"setType fade with option top left", 3, 9, true, KVRAnimationTypeFade, 1, 0},
        {"setType fade with option bottom left", 4, 12, true, KVRAnimationTypeFade, 1, 0},
        {"setType none", 3, 33, true, KVRAnimationTypeNone, 0, 0},
        {"setType outside the list", 3, 33, true, 7, 7, 0},
        {"setOption 3 on a push", 3, 1, false, 3, 3, 1},
        {"setOption top right on a push", 3, 1, false, 33, 3, 33},
        {"setOption none on a push", 3, 20, false, 0, 3, 1},
        {"setOption top on a fade", 1, 0, false, 1, 1, 0},
    };
    for (const auto &each : cases) {
        const auto item = KVRCGItem::create();
        const auto transition = item->inAnimation();
        // The type goes first because the option is checked against the current type: 33 set while
        // the type is still none would become 0.
        transition->setType(each.startType);
        transition->setOption(each.startOption);
        // Confirms the starting state first, so that a broken setup is not taken for a failure of
        // the step under test.
        ASSERT_EQ(transition->type(), each.startType) << each.name;
        ASSERT_EQ(transition->option(), each.startOption) << each.name;
        if (each.setsType)
            transition->setType(each.value);
        else
            transition->setOption(each.value);
        EXPECT_EQ(transition->type(), each.type) << each.name;
        EXPECT_EQ(transition->option(), each.option) << each.name;
    }
}

// A type change needs the consent of the owning item. The three parts cover a transition that
// never had an item, one whose item refuses a single type, and one that has outlived its item.
TEST(BasicAnimation, OnlyTheOwningItemLetsTheTypeChange)
{
    // Without an item: every type is refused; option and duration still set.
    const auto loose = std::make_shared<KVRBasicAnimation>();
    loose->setType(KVRAnimationTypeFade);
    loose->setOption(33);
    loose->setDuration(1.5);
    EXPECT_EQ(loose->type(), 0);
    EXPECT_EQ(loose->option(), 0); // none is the only option of type none
    // The duration is stored whether or not there is an item.
    EXPECT_EQ(loose->duration(), 1.5);

    // An item kind that refuses a type.
    const auto item = KVRCGItem::create<NoCropItem>();
    const auto transition = item->outAnimation();
    transition->setType(KVRAnimationTypePush);
    transition->setOption(36);
    // A refused type must leave the transition as it was. Option 36 (bottom right) would be
    // allowed for push-and-crop too, so the type is what shows the refusal.
    transition->setType(KVRAnimationTypePushAndCrop);
    EXPECT_EQ(transition->type(), KVRAnimationTypePush);
    EXPECT_EQ(transition->option(), 36);

    // A transition whose item has gone refuses too.
    std::shared_ptr<KVRCGItem> owner = KVRCGItem::create();
    const auto orphan = owner->inAnimation();
    // The test's reference to the item goes away here, while orphan keeps the transition itself
    // alive.
    owner.reset();
    orphan->setType(KVRAnimationTypeFade);
    EXPECT_EQ(orphan->type(), 0);
}

TEST(BasicAnimation, ChangesAreAnnounced)
{
    const auto item = KVRCGItem::create();
    const auto transition = item->inAnimation();
    // Declared after the transition, so it is destroyed first and detaches while the transition it
    // observes still exists.
    ChangeCounter counter;
    for (const QString &key : {KVRBasicAnimation::kTypeKey, KVRBasicAnimation::kOptionKey,
                               KVRBasicAnimation::kDurationKey})
        transition->addObserver(counter, key);

    transition->setType(KVRAnimationTypePush); // the option moves from none to top too
    transition->setType(KVRAnimationTypePush); // unchanged: nothing
    transition->setDuration(2);
    // One count for each key: the repeated setType adds none, and the option is announced although
    // only setType was called.
    EXPECT_EQ(counter.counts.value(KVRBasicAnimation::kTypeKey), 1);
    EXPECT_EQ(counter.counts.value(KVRBasicAnimation::kOptionKey), 1);
    EXPECT_EQ(counter.counts.value(KVRBasicAnimation::kDurationKey), 1);
    EXPECT_EQ(transition->valueForKey(KVRBasicAnimation::kOptionKey), QVariant(1));
}

// Each row ties a number to its stored key and its readable text, and is checked in both
// directions for the key. The rows are also gathered into lists, which must equal the class's own
// lists in order as well as content, so reordering a table here breaks the test.
TEST(BasicAnimation, Vocabularies)
{
    const struct
    {
        int32_t type;
        const char *key;
        const char *text;
    } types[] = {
        {0, "none", "None"}, {1, "fade", "Fade"}, {2, "expand", "Expand"}, {3, "push", "Push"},
        {4, "pushAndCrop", "Push And Crop"},
    };
    QList<int32_t> typeNumbers;
    QStringList typeKeys, typeTexts;
    for (const auto &each : types) {
        EXPECT_EQ(KVRBasicAnimation::typeFromString(QString::fromUtf8(each.key)), each.type) << each.key;
        EXPECT_EQ(KVRBasicAnimation::keyFromAnimationType(each.type), QString::fromUtf8(each.key));
        EXPECT_EQ(KVRBasicAnimation::stringFromAnimationType(each.type), QString::fromUtf8(each.text));
        typeNumbers.append(each.type);
        typeKeys.append(QString::fromUtf8(each.key));
        typeTexts.append(QString::fromUtf8(each.text));
    }
    EXPECT_EQ(KVRBasicAnimation::typesNumbers(), typeNumbers);
    EXPECT_EQ(KVRBasicAnimation::typesKeys(), typeKeys);
    EXPECT_EQ(KVRBasicAnimation::typesReadableStrings(), typeTexts);

    // The corner and centre entries are sums of the parts: 33 is 1 + 32, and 18 is 2 + 16. Middle
    // (2) and centre (16) have no entry of their own, unlike the four plain edges.
    const struct
    {
        int32_t option;
        const char *key;
        const char *text;
    } options[] = {
        {0, "none", "None"},
        {1, "top", "Top"},
        {4, "bottom", "Bottom"},
        {8, "left", "Left"},
        {32, "right", "Right"},
        {9, "topLeft", "Top Left"},
        {17, "topCenter", "Top Center"},
        {33, "topRight", "Top Right"},
        {10, "middleLeft", "Middle Left"},
        {18, "middleCenter", "Middle Center"},
        {34, "middleRight", "Middle Right"},
        {12, "bottomLeft", "Bottom Left"},
        {20, "bottomCenter", "Bottom Center"},
        {36, "bottomRight", "Bottom Right"},
    };
    QList<int32_t> optionNumbers;
    QStringList optionKeys, optionTexts;
    for (const auto &each : options) {
        EXPECT_EQ(KVRBasicAnimation::optionFromString(QString::fromUtf8(each.key)), each.option) << each.key;
        EXPECT_EQ(KVRBasicAnimation::keyFromAnimationOption(each.option), QString::fromUtf8(each.key));
        EXPECT_EQ(KVRBasicAnimation::stringFromAnimationOption(each.option), QString::fromUtf8(each.text));
        optionNumbers.append(each.option);
        optionKeys.append(QString::fromUtf8(each.key));
        optionTexts.append(QString::fromUtf8(each.text));
    }
    EXPECT_EQ(KVRBasicAnimation::optionsNumbers(), optionNumbers);
    EXPECT_EQ(KVRBasicAnimation::optionsKeys(), optionKeys);
    EXPECT_EQ(KVRBasicAnimation::optionsReadableStrings(), optionTexts);

    // Values outside the lists answer nothing; unknown keys answer 0.
    EXPECT_TRUE(KVRBasicAnimation::keyFromAnimationOption(3).isNull());
    EXPECT_TRUE(KVRBasicAnimation::stringFromAnimationOption(2).isNull());
    EXPECT_TRUE(KVRBasicAnimation::keyFromAnimationType(5).isNull());
    EXPECT_TRUE(KVRBasicAnimation::stringFromAnimationType(-1).isNull());
    EXPECT_EQ(KVRBasicAnimation::optionFromString(QStringLiteral("sideways")), 0);
    // Keys are matched with their case: "Fade" is the readable text, and the key is "fade".
    EXPECT_EQ(KVRBasicAnimation::typeFromString(QStringLiteral("Fade")), 0);
    EXPECT_EQ(KVRBasicAnimation::typeFromString(QString()), 0);

    // Moving types allow every direction, the others none only.
    for (int32_t type : {2, 3, 4})
        EXPECT_EQ(KVRBasicAnimation::optionsForType(type), optionNumbers.mid(1)) << type;
    // Numbers outside the list count as types that do not move, which is why setting type 7 on a
    // push also clears its option.
    for (int32_t type : {0, 1, 5, -1})
        EXPECT_EQ(KVRBasicAnimation::optionsForType(type), QList<int32_t>{0}) << type;
}

// Writes a transition to an element, sends it through document text and reads it back, so that
// both the attribute forms and the parsing are covered.
TEST(BasicAnimation, XmlElementReadsBack)
{
    const auto item = KVRCGItem::create();
    const auto transition = item->inAnimation();
    transition->setType(KVRAnimationTypePushAndCrop);
    transition->setOption(34);
    transition->setDuration(1.5);

    platform::XmlElement element = transition->XMLElement();
    // The transition leaves its element unnamed, so a name has to be set before the element
    // becomes a document's root.
    EXPECT_TRUE(element.name().isEmpty());
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("pushAndCrop"));
    EXPECT_EQ(element.attribute(QStringLiteral("option")), QStringLiteral("middleRight"));
    // Durations are written with six decimals. 1.5 has an exact binary form, so the value read
    // back can be compared for equality.
    EXPECT_EQ(element.attribute(QStringLiteral("duration")), QStringLiteral("1.500000"));

    // Named by the item and carried through a written document.
    element.setName(QStringLiteral("inAnimation"));
    const auto data = platform::XmlDocument(element).toData();
    ASSERT_TRUE(data.hasValue());
    const auto document = platform::XmlDocument::fromData(data.value());
    ASSERT_TRUE(document.hasValue());
    const auto read = KVRBasicAnimation::fromXMLElement(document.value().rootElement());
    EXPECT_EQ(read->type(), KVRAnimationTypePushAndCrop);
    EXPECT_EQ(read->option(), 34);
    EXPECT_EQ(read->duration(), 1.5);
    // The transition read back belongs to no item, and so, like the loose one above, it would
    // refuse a change of type.
    EXPECT_EQ(read->item(), nullptr);
}

// Missing or unknown attributes become zeros instead of errors. Reading also bypasses the checks
// of the setters: a fade keeps option 9 here, whereas setType and setOption would have made it 0.
TEST(BasicAnimation, XmlReadingNeverFails)
{
    const struct
    {
        const char *name;
        QList<platform::XmlElement::Attribute> attributes;
        int32_t type, option;
        double duration;
    } cases[] = {
        {"no attributes", {}, 0, 0, 0},
        {"unknown keys", {{"type", "wipe"}, {"option", "up"}, {"duration", "two"}}, 0, 0, 0},
        // Stored as read: an option a fade does not allow, an unrounded duration.
        {"unchecked values", {{"type", "fade"}, {"option", "topLeft"}, {"duration", "0.12345"}}, 1, 9, 0.12345},
    };
    for (const auto &each : cases) {
        platform::XmlElement element(QStringLiteral("outAnimation"));
        for (const auto &attribute : each.attributes)
            element.setAttribute(attribute.name, attribute.value);
        const auto read = KVRBasicAnimation::fromXMLElement(element);
        EXPECT_EQ(read->type(), each.type) << each.name;
        EXPECT_EQ(read->option(), each.option) << each.name;
        EXPECT_EQ(read->duration(), each.duration) << each.name;
    }

    // A type outside the list (the base item accepts any) is written "none"
    // and so reads back as none.
    const auto item = KVRCGItem::create();
    item->outAnimation()->setType(7);
    const platform::XmlElement element = item->outAnimation()->XMLElement();
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("none"));
    EXPECT_EQ(KVRBasicAnimation::fromXMLElement(element)->type(), 0);
}

// The description joins the address, the type's text, the option's text and the duration with six
// decimals. The address differs from run to run, so it is matched by a pattern first and skipped
// by endsWith later.
TEST(BasicAnimation, Description)
{
    const auto item = KVRCGItem::create();
    const auto transition = item->inAnimation();
    transition->setType(KVRAnimationTypePush);
    transition->setOption(17);
    transition->setDuration(0.25);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<KVRBasicAnimation: 0x[0-9a-f]+> Push \\(Top Center\\) 0.250000s$"))
                    .match(transition->description())
                    .hasMatch())
        << transition->description().toStdString();
    // Type 9 has no readable text and shows as "(null)". The option falls from 17 to none with the
    // change, while the duration stays.
    transition->setType(9);
    EXPECT_TRUE(transition->description().endsWith(QStringLiteral("> (null) (None) 0.250000s")))
        << transition->description().toStdString();
}

// Checks where an item stands when moved to each edge of r, with y pointing up, and what its
// scissor rectangle shrinks to. The anchor lies (30, 20) from the frame's origin, so confusing the
// anchor with the origin or the centre would change the numbers.
TEST(BasicAnimation, GeometryOfEachEdge)
{
    // Frame (400, 300, 100, 100) with its anchor at (430, 320), off centre,
    // in r = (0, 0, 1000, 800).
    const auto item = KVRCGItem::createWithFrameAnchorPoint(QRectF(400, 300, 100, 100), QPointF(430, 320));
    const QRectF r(0, 0, 1000, 800);
    // Top puts the frame just above r: its origin goes to y 800 and its anchor to 800 + 320 - 300
    // = 820. Middle lines up the centres, 400 + 320 - 350 = 370, and bottom puts the frame's upper
    // edge at 0, so its origin is at -100. The horizontal parts work alike, and bottom right
    // combines both. The scissor rectangle ignores r: it collapses onto the item's own edge or
    // centre line, so top gives zero height at y 400 and bottom right gives a point at (500, 300).
    const struct
    {
        const char *name;
        int32_t option;
        KVRPosition position; // positionWithCGItem
        QRectF rect;          // rectWithCGItem
        QRectF scissor;       // scissorRectWithAnimationOption
    } cases[] = {
        {"none", 0, {430, 320, 1}, {400, 300, 100, 100}, {400, 300, 100, 100}},
        {"top", 1, {430, 800 + 320 - 300, 1}, {400, 800, 100, 100}, {400, 400, 100, 0}},
        {"middle", 2, {430, 400 + 320 - 350, 1}, {400, 350, 100, 100}, {400, 350, 100, 0}},
        {"bottom", 4, {430, 0 + 320 - 400, 1}, {400, -100, 100, 100}, {400, 300, 100, 0}},
        {"left", 8, {0 + 430 - 500, 320, 1}, {-100, 300, 100, 100}, {400, 300, 0, 100}},
        {"centre", 16, {500 + 430 - 450, 320, 1}, {450, 300, 100, 100}, {450, 300, 0, 100}},
        {"right", 32, {1000 + 430 - 400, 320, 1}, {1000, 300, 100, 100}, {500, 300, 0, 100}},
        {"bottom right", 36, {1000 + 430 - 400, 0 + 320 - 400, 1}, {1000, -100, 100, 100}, {500, 300, 0, 0}},
    };
    for (const auto &each : cases) {
        EXPECT_EQ(KVRBasicAnimation::positionWithCGItem(*item, each.option, r), each.position)
            << each.name << ": " << KVRBasicAnimation::positionWithCGItem(*item, each.option, r).description().toStdString();
        EXPECT_EQ(KVRRect(KVRBasicAnimation::rectWithCGItem(*item, each.option, r)), KVRRect(each.rect))
            << each.name << ": " << text(KVRBasicAnimation::rectWithCGItem(*item, each.option, r));
        EXPECT_EQ(KVRBasicAnimation::scissorRectWithAnimationOption(each.option, *item), KVRRect(each.scissor))
            << each.name << ": "
            << text(KVRBasicAnimation::scissorRectWithAnimationOption(each.option, *item).rectValue());
        // This variant answers the origin of the moved frame instead of its anchor: for top, (400,
        // 800) where positionWithCGItem gives (430, 820).
        EXPECT_EQ(KVRBasicAnimation::positionWithCGItem2(*item, each.option, r),
                  KVRPosition(each.rect.x(), each.rect.y(), 1.0))
            << each.name;
    }
}

// The first call for a key creates an animation in the dictionary; a later call for the same key
// must append its times and values to that same object.
TEST(BasicAnimation, AddAnimationNamedExtendsAnAnimationOfTheSameKey)
{
    KVRBasicAnimation::AnimationDictionary dictionary;
    KVRBasicAnimation::addAnimationNamed(QStringLiteral("opacity"), 0.0, 1.0, dictionary, {0, 1});
    const auto first = dictionary.value(QStringLiteral("opacity"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->keyTimes(), (QList<double>{0, 1}));
    // There is one timing function for the stretch between two key times, hence one entry for two
    // times.
    EXPECT_EQ(first->timingFunctions(), QList<int>{KVRKeyFrameAnimation::Linear});

    KVRBasicAnimation::addAnimationNamed(QStringLiteral("opacity"), 1.0, 0.0, dictionary, {4, 5});
    KVRBasicAnimation::addAnimationNamed(QStringLiteral("rotationZ"), 0.0, 90.0, dictionary, {0, 2});
    // Three calls but two keys, since the second opacity call added no entry.
    EXPECT_EQ(dictionary.size(), 2);
    // Compares pointers: a replacement with equal contents would fail.
    EXPECT_EQ(dictionary.value(QStringLiteral("opacity")), first);
    EXPECT_EQ(first->keyTimes(), (QList<double>{0, 1, 4, 5}));
    EXPECT_EQ(first->keyValues(), (QList<KVRAnimationValue>{0.0, 1.0, 1.0, 0.0}));
    // Halfway between the key times 4 and 5, where the value falls linearly from 1 to 0.
    EXPECT_EQ(first->valueAtTime(4.5), KVRAnimationValue(0.5));
}
