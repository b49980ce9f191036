// The graphic items' gradient: creation from the item defaults, its element
// and dictionary forms with their errors, and the one change key its
// observers use.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRGradient.h"
#include "platform/CallbackObserver.h"
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

using vantelo::test::StderrCapture;

namespace {

// Parses a literal and returns its root element. A text that does not parse is recorded as a
// non-fatal failure showing the text, and an empty element is returned, so the calling test goes
// on instead of dereferencing a document that is not there.
platform::XmlElement element(const char *xml)
{
    auto document = platform::XmlDocument::fromData(QByteArray(xml));
    EXPECT_TRUE(document.hasValue()) << xml;
    return document ? document->rootElement() : platform::XmlElement();
}

// Compares what a Gradient holds and nothing more. Angle, type and centre belong to KVRGradient,
// so a test that cares about them has to check them separately.
bool sameStops(const Gradient &a, const Gradient &b)
{
    return a.isEqualToGradient(b);
}

// Counts the changes of "gradientAppearance" a gradient announces.
struct AppearanceCounter
{
    // Registers for the life of the counter. The gradient is held by reference and must outlive
    // it, because the destructor takes the observer off again. That destructor body runs before
    // the members are destroyed, so the observer is still alive when it is removed.
    explicit AppearanceCounter(KVRGradient &gradient) : m_gradient(gradient)
    {
        gradient.addObserver(observer, KVRGradient::kGradientAppearanceKey);
    }
    ~AppearanceCounter() { m_gradient.removeObserver(observer, KVRGradient::kGradientAppearanceKey); }
    int count = 0;
    // The callback captures this to reach count, so a counter has to stay where it was built; a
    // copy's callback would still add to the first object.
    platform::CallbackObserver observer{[this](const QString &, platform::Observable &,
                                               const platform::ObservedChange &change, const void *) {
        // A change can be announced before and after it happens. Skipping the prior call makes one
        // change count as one.
        if (!change.isPrior)
            ++count;
    }};

private:
    KVRGradient &m_gradient;
};

class KVRGradientTest : public ::testing::Test
{
protected:
    // The item defaults are static state shared by all tests in the process, and the first test
    // overwrites two of them. Resetting on both sides keeps a test from seeing or leaving changed
    // defaults, whatever the order of running.
    void SetUp() override { KVRCGItem::resetItemsDefaults(); }
    void TearDown() override { KVRCGItem::resetItemsDefaults(); }
};

} // namespace

TEST_F(KVRGradientTest, ANewGradientIsTheRegisteredLinearDefaultAt270)
{
    KVRGradient gradient;
    EXPECT_EQ(gradient.angle(), 270.0);
    EXPECT_TRUE(gradient.isLinear());
    EXPECT_EQ(gradient.centerPoint(), QPointF(0, 0));
    EXPECT_TRUE(sameStops(gradient.gradient(), KVRGradient::defaultGradient()));
    ASSERT_EQ(gradient.gradient().numberOfColorStops(), 2);
    const Color first = gradient.gradient().stops().at(0).color;
    // 113 / 255 is about 0.443; the tolerance leaves room for floating-point rounding only, not
    // for a neighbouring 8-bit step.
    EXPECT_NEAR(first.component(1), 113.0 / 255.0, 1e-9);
    EXPECT_EQ(KVRCGItem::defaultValueForKey(QStringLiteral("gradientType")).toString(), QStringLiteral("linearGradient"));
    EXPECT_EQ(KVRCGItem::defaultValueForKey(QStringLiteral("KVRGradientAngle")).toInt(), 270);

    // The defaults are what new gradients start from.
    KVRCGItem::setDefaultValue(QStringLiteral("radialGradient"), QStringLiteral("gradientType"), false);
    KVRCGItem::setDefaultValue(45.0, QStringLiteral("KVRGradientAngle"), false);
    // Has to be built after the two calls above, since a gradient takes its type and angle from
    // the defaults when it is constructed.
    KVRGradient changed;
    EXPECT_FALSE(changed.isLinear());
    EXPECT_EQ(changed.angle(), 45.0);
}

TEST_F(KVRGradientTest, TypeTextsBothWaysWithTheirConsoleMessages)
{
    EXPECT_EQ(KVRGradient::stringFromGradientType(0), QStringLiteral("linearGradient"));
    EXPECT_EQ(KVRGradient::stringFromGradientType(1), QStringLiteral("radialGradient"));
    EXPECT_EQ(KVRGradient::gradientTypeFromString(QStringLiteral("radialGradient")), 1u);
    // Opened only after the valid conversions. The lines are compared as one list below, so both
    // the number of messages and their order count.
    StderrCapture console;
    // The two directions fail differently: an unknown number gives a null string, while an unknown
    // text falls back to 0, the linear type.
    EXPECT_TRUE(KVRGradient::stringFromGradientType(7).isNull());
    EXPECT_EQ(KVRGradient::gradientTypeFromString(QStringLiteral("conic")), 0u);
    EXPECT_EQ(console.lines(), QStringList({QStringLiteral("7 is an invalid gradient type"),
                                            QStringLiteral("conic is an invalid gradient type")}));
}

TEST_F(KVRGradientTest, DictionaryFormRoundTripsAndAMissingTypeReadsLinearWithTheMessage)
{
    KVRGradient gradient;
    gradient.setAngle(33.5);
    gradient.setIsLinear(false);
    // The middle stop sits at 0.25 instead of the even 0.5 and is half transparent, so a reader
    // that respaced the stops or dropped alpha would be noticed.
    gradient.setGradient(Gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 0, 1, 0.5),
                                   Color::calibratedRGB(0, 1, 0)},
                                  {0.0, 0.25, 1.0}));
    gradient.setCenterPoint(QPointF(4, 5));
    const QVariantMap dictionary = gradient.dictionaryRepresentation();
    EXPECT_EQ(dictionary.value(QStringLiteral("gradientType")).toString(), QStringLiteral("radialGradient"));
    EXPECT_FALSE(dictionary.contains(QStringLiteral("centerPoint")));

    const KVRGradient read(dictionary);
    EXPECT_EQ(read.angle(), 33.5);
    EXPECT_FALSE(read.isLinear());
    EXPECT_EQ(read.centerPoint(), QPointF(0, 0)) << "the centre is not part of the dictionary";
    ASSERT_EQ(read.gradient().numberOfColorStops(), 3);
    EXPECT_EQ(read.gradient().stops().at(1).location, 0.25);
    // Allows one 8-bit step, since 0.5 has no exact byte: 127 / 255 is about 0.498 and 128 / 255
    // about 0.502, and both pass.
    EXPECT_NEAR(read.gradient().stops().at(1).color.alphaComponent(), 0.5, 1.0 / 255.0);

    QVariantMap withoutType = dictionary;
    // Only the type goes; the angle and stops stay in the map, so the fallback to linear comes
    // from this one missing entry.
    withoutType.remove(QStringLiteral("gradientType"));
    StderrCapture console;
    const KVRGradient linear(withoutType);
    EXPECT_TRUE(linear.isLinear());
    EXPECT_EQ(console.count(QStringLiteral("(null) is an invalid gradient type")), 1);
}

TEST_F(KVRGradientTest, ElementRoundTripsAndARadialOneKeepsTheDefaultAngleUnwritten)
{
    KVRGradient gradient;
    gradient.setAngle(90.0);
    gradient.setGradient(Gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 0, 1)}, {0.1, 0.9}));
    const platform::XmlElement linear = gradient.XMLElement();
    EXPECT_EQ(linear.name(), QStringLiteral("linearGradient"));
    // Numbers are written with six decimals, so 90 becomes 90.000000 and the location 0.1 becomes
    // 0.100000.
    EXPECT_EQ(linear.attribute(QStringLiteral("angle")), QStringLiteral("90.000000"));
    const QList<platform::XmlElement> locations =
        linear.firstChildElement(QStringLiteral("locations")).childElements(QStringLiteral("location"));
    ASSERT_EQ(locations.size(), 2);
    EXPECT_EQ(locations.at(0).attribute(QStringLiteral("value")), QStringLiteral("0.100000"));
    const QList<platform::XmlElement> colors =
        linear.firstChildElement(QStringLiteral("colors")).childElements(QStringLiteral("color"));
    ASSERT_EQ(colors.size(), 2);
    // Colour components are written on a 0 to 255 scale, so the blue of 1.0 in the second stop
    // reads 255.
    EXPECT_EQ(colors.at(1).attribute(QStringLiteral("blue")), QStringLiteral("255"));

    platform::Error error;
    const KVRGradient read = KVRGradient::initWithXMLElement(linear, &error);
    EXPECT_FALSE(error) << error.toString().toStdString();
    EXPECT_EQ(read.angle(), 90.0);
    EXPECT_TRUE(read.isLinear());
    EXPECT_TRUE(sameStops(read.gradient(), gradient.gradient()));

    gradient.setIsLinear(false);
    const platform::XmlElement radial = gradient.XMLElement();
    EXPECT_EQ(radial.name(), QStringLiteral("radialGradient"));
    EXPECT_FALSE(radial.hasAttribute(QStringLiteral("angle")));
    const KVRGradient readRadial = KVRGradient::initWithXMLElement(radial, &error);
    EXPECT_FALSE(error);
    EXPECT_FALSE(readRadial.isLinear());
    // The source was given 90, but a radial element carries no angle, so the reader ends on the
    // default of 270. An angle does not survive a round trip through a radial element.
    EXPECT_EQ(readRadial.angle(), 270.0);
    EXPECT_TRUE(sameStops(readRadial.gradient(), gradient.gradient()));
}

TEST_F(KVRGradientTest, BadElementsKeepTheDefaultsAndTellTheirErrors)
{
    struct Case {
        const char *what;
        const char *xml;
        QString domain;
        int code;
        // The type expected after the failure. It is false for the radial element, whose name was
        // understood although its stops were refused, and true for the unknown name, which falls
        // back to linear.
        bool linear;
    };
    const Case cases[] = {
        {"three colours, two locations",
         "<radialGradient><locations><location value=\"0\"/><location value=\"1\"/></locations>"
         "<colors><color red=\"255\" green=\"0\" blue=\"0\" alpha=\"255\"/><color red=\"0\" green=\"255\" blue=\"0\" "
         "alpha=\"255\"/><color red=\"0\" green=\"0\" blue=\"255\" alpha=\"255\"/></colors></radialGradient>",
         QStringLiteral("Gradient location count must be the same as gradient colors count"), 3, false},
        {"another element name",
         "<conicGradient angle=\"10\"><locations><location value=\"0\"/></locations>"
         "<colors><color red=\"255\" green=\"0\" blue=\"0\" alpha=\"255\"/></colors></conicGradient>",
         QStringLiteral("Invalid Gradient Type"), 0, true},
        {"a colour that is no colour",
         "<linearGradient angle=\"10\"><locations><location value=\"0\"/><location value=\"1\"/></locations>"
         "<colors><color red=\"255\" green=\"0\" blue=\"0\" alpha=\"255\"/><color red=\"lots\" green=\"0\" "
         "blue=\"0\" alpha=\"255\"/></colors></linearGradient>",
         QStringLiteral("Invalid Color Element"), 1, true},
    };
    for (const Case &each : cases) {
        platform::Error error;
        const KVRGradient read = KVRGradient::initWithXMLElement(element(each.xml), &error);
        EXPECT_EQ(error.domain(), each.domain) << each.what;
        EXPECT_EQ(error.code(), each.code) << each.what;
        EXPECT_EQ(read.isLinear(), each.linear) << each.what;
        // A failed read never leaves part of the element's stops behind: in all three cases the
        // result has the default ones.
        EXPECT_TRUE(sameStops(read.gradient(), KVRGradient::defaultGradient())) << each.what;
    }
    platform::Error error;
    // Reads the bad colour again, because each error above ended with its loop pass. The index
    // depends on the order of the table.
    KVRGradient::initWithXMLElement(element(cases[2].xml), &error);
    EXPECT_TRUE(error.information().value(QStringLiteral("error")).toString().contains(QStringLiteral("lots")));
    // No error slot: the reader still answers.
    EXPECT_TRUE(KVRGradient::initWithXMLElement(element(cases[0].xml), nullptr).gradient().numberOfColorStops() == 2);
}

TEST_F(KVRGradientTest, EachAppearanceChangeIsToldOnceAndCloneTellsThemThroughTheSetters)
{
    KVRGradient gradient;
    {
        // The inner scope ends this counter's registration before the clone part, which starts a
        // new count from zero.
        AppearanceCounter counter(gradient);
        gradient.setIsLinear(false);
        EXPECT_FALSE(gradient.isLinear());
        EXPECT_EQ(counter.count, 1);
        gradient.setAngle(12.0);
        gradient.setCenterPoint(QPointF(1, 1));
        // These stops equal the ones a new gradient already has, and the call is still counted:
        // setting an equal value is announced too. With the type, angle and centre that makes 4.
        gradient.setGradient(KVRGradient::defaultGradient());
        EXPECT_EQ(counter.count, 4);
        // The key only signals a change and has no value of its own, so an observer has to read
        // the properties it needs from the gradient.
        EXPECT_FALSE(gradient.valueForKey(KVRGradient::kGradientAppearanceKey).isValid());
    }

    KVRGradient source;
    source.setAngle(45.0);
    source.setCenterPoint(QPointF(3, 4));
    // Declared after the gradient and therefore destroyed before it, as its destructor needs. The
    // gradient is still radial here, so the clone has a type to change back to linear.
    AppearanceCounter counter(gradient);
    gradient.clone(source);
    EXPECT_EQ(gradient.angle(), 45.0);
    EXPECT_TRUE(gradient.isLinear());
    EXPECT_EQ(gradient.centerPoint(), QPointF(3, 4));
    EXPECT_EQ(counter.count, 4) << "angle, stops, centre and type each announced";
}
