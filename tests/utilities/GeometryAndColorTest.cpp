/*
 * Pins down the number handling of the geometry, chessboard, colour and gradient helpers with
 * worked values. Geometry is compared as numbers, while drawing goes into a small QImage whose
 * pixels are read once the painter has ended. A colour is sent out as a dictionary, an XML element
 * or a keyed archive and read back, which shows where 8-bit truncation, clamping and fallbacks
 * act. For archives, one helper builds the bytes, another wraps them in a dictionary, and a
 * message capture counts the console lines written during the read. Gradients build on the colour
 * dictionaries, so a change to how colours are written shows up in the gradient tests too.
 */
#include <gtest/gtest.h>

#include "platform/PropertyList.h"

#include "KVRIOLib/Utilities/ChessboardUtil.h"
#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/Utilities/Gradient.h"

#include "platform/XmlDocument.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// The expected values follow from halving, rounding to the nearest whole number with halves away
// from zero, and doubling. So 3 gives 1.5, then 2, then 4; 2.9 gives 1.45, then 1, then 2; and -3
// gives -1.5, then -2, then -4. Plain rounding up would fail on 2.9 and on -3.
TEST(GeometryUtil, EvenSnappingRoundsHalvesAwayFromZero)
{
    const struct {
        double in;
        double out;
    } cases[] = {{3, 4}, {2.9, 2}, {-3, -4}, {5, 6}, {1, 2}, {-1, -2}, {0.99, 0}, {4, 4}, {1919.5, 1920}, {1080, 1080}};
    for (const auto &c : cases) {
        EXPECT_EQ(GeometryUtil::x2NSPointFromNSPoint(QPointF(c.in, c.in)), QPointF(c.out, c.out)) << c.in;
        // The width goes through the same table, so sizes must follow the rule for points. The
        // height of 1 is just filler here.
        EXPECT_EQ(GeometryUtil::x2CGSizeFromNSSize(QSizeF(c.in, 1)).width(), c.out) << c.in;
    }
    // Each of the four numbers is snapped by itself. The negative height becomes -4 and stays
    // negative: the rectangle is not normalised, and its far edge is not snapped as an edge.
    const QRectF snapped = GeometryUtil::x2CGRectFromCGRect(QRectF(3, 2.9, 5, -3));
    EXPECT_TRUE(GeometryUtil::isRect(snapped, QRectF(4, 2, 6, -4)));
}

TEST(GeometryUtil, CeilingRoundingAndRectangleMaking)
{
    // Each component is rounded up towards positive infinity, not outwards: 0.2 gives 1, -1.5
    // gives -1 and 2.0001 gives 3. The result need not enclose the rectangle passed in.
    const QRectF rounded = GeometryUtil::roundedCGRectFromCGRect(QRectF(0.2, -1.5, -0.5, 2.0001));
    EXPECT_EQ(rounded.x(), 1.0);
    EXPECT_EQ(rounded.y(), -1.0);
    EXPECT_EQ(rounded.width(), 0.0);
    // The comparison above can't tell 0 from -0, since they compare equal, so the sign bit is
    // checked as well.
    EXPECT_TRUE(std::signbit(rounded.width())); // ceil(-0.5) is -0
    EXPECT_EQ(rounded.height(), 3.0);

    // The origin is the centre less half the size: 10 - 4/2 = 8 and 20 - 6/2 = 17.
    EXPECT_TRUE(GeometryUtil::isRect(GeometryUtil::CGRectMakeWithCenter(QPointF(10, 20), QSizeF(4, 6)),
                                     QRectF(8, 17, 4, 6)));
    // The size comes from the rectangle and its origin of (100, 100) is dropped. Centred on (0,
    // 0), a 5 by 3 rectangle starts at (-2.5, -1.5).
    EXPECT_TRUE(GeometryUtil::isRect(GeometryUtil::CGRectWithFromRect(QRectF(100, 100, 5, 3), QPointF(0, 0)),
                                     QRectF(-2.5, -1.5, 5, 3)));
    EXPECT_TRUE(GeometryUtil::isRect(GeometryUtil::CGRectTranslate(QRectF(1, 2, 3, 4), -1, 0.5),
                                     QRectF(0, 2.5, 3, 4)));
    EXPECT_TRUE(GeometryUtil::isRect(GeometryUtil::CGRectFromCGSize(QSizeF(1920, 1080)), QRectF(0, 0, 1920, 1080)));
    // Exact: QRectF's own comparison would call these equal.
    EXPECT_FALSE(GeometryUtil::isRect(QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1 + 1e-13)));
}

// The pixels fit squares of 24 pixels in a cell of 48: a square is dark when its column and row
// numbers, counted from the image's origin, are both even or both odd.
TEST(ChessboardUtil, DrawsAnchoredSquaresAndRestoresPainter)
{
    QImage image(100, 60, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    // A brush set beforehand lets the check after the drawing see whether the painter's state came
    // back.
    painter.setBrush(Qt::green);
    ChessboardUtil::drawInContext(&painter, QRectF(10, 0, 90, 60));
    EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
    // Painting has to be finished before the pixels are read from the image.
    painter.end();

    const QRgb dark = qRgb(7, 7, 7);
    const QRgb light = qRgb(24, 24, 24);
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0)); // outside the bounds
    EXPECT_EQ(image.pixel(10, 0), dark);           // tiles anchored at the origin, not the bounds
    EXPECT_EQ(image.pixel(23, 23), dark);
    // This pixel tells the two possible anchors apart. Counted from the origin, x = 24 starts the
    // second square, which is light; counted from the bounds at x = 10, it would be 14 pixels into
    // the first square and dark.
    EXPECT_EQ(image.pixel(24, 0), light);
    EXPECT_EQ(image.pixel(30, 30), dark);
    // Column 0, row 1 (30 lies past 24), so the square is light, where (30, 30) in column 1, row 1
    // is dark.
    EXPECT_EQ(image.pixel(12, 30), light);
    EXPECT_EQ(image.pixel(48, 0), dark);
    EXPECT_EQ(image.pixel(99, 59), dark); // cell (96..., 48...) square at (0, 0) of its cell
}

TEST(Color, DictionaryRoundTrip)
{
    // Components are scaled by 255 and cut, not rounded, so 0.5 and 0.25 lose a little: 127.5
    // becomes 127 and 63.75 becomes 63.
    const Color half = Color::calibratedRGB(1.0, 0.5, 0.25, 0.5);
    const QVariantMap dictionary = half.myDictionaryRepresentation();
    EXPECT_EQ(dictionary.value(QStringLiteral("type")).toString(), QStringLiteral("colorRGBA"));
    EXPECT_EQ(dictionary.value(QStringLiteral("red")).toUInt(), 255u);
    EXPECT_EQ(dictionary.value(QStringLiteral("green")).toUInt(), 127u); // 127.5 truncated
    EXPECT_EQ(dictionary.value(QStringLiteral("blue")).toUInt(), 63u);
    EXPECT_EQ(dictionary.value(QStringLiteral("alpha")).toUInt(), 127u);

    // What comes back is 127/255, about 0.498, rather than 0.5. The loss must happen once: writing
    // 127/255 again has to give 127, or a colour would drift darker with each save.
    const Color read = Color::colorFromDictionary(dictionary);
    EXPECT_EQ(read.colorSpace(), Color::Space::CalibratedRGB);
    EXPECT_EQ(read, Color::calibratedRGB(1.0, 127 / 255.0, 63 / 255.0, 127 / 255.0));
    // A second round trip is exact.
    EXPECT_EQ(Color::colorFromDictionary(read.myDictionaryRepresentation()), read);

    // Alpha 0 and a missing alpha read as opaque.
    EXPECT_EQ(Color::colorFromDictionary(Color::calibratedRGB(0, 0, 1, 0).myDictionaryRepresentation()).alphaComponent(),
              1.0);
    // Green and blue are missing as well, and read as 0, unlike the missing alpha, which reads as
    // 1.
    const QVariantMap noAlpha{{QStringLiteral("type"), QStringLiteral("colorRGBA")}, {QStringLiteral("red"), 255}};
    EXPECT_EQ(Color::colorFromDictionary(noAlpha), Color::calibratedRGB(1, 0, 0, 1));

    // A grey is written through generic RGB.
    EXPECT_EQ(Color::calibratedWhite(0.5, 1).myDictionaryRepresentation().value(QStringLiteral("blue")).toUInt(), 127u);
}

// A dictionary that can't be read still yields a usable colour, so callers get light grey instead
// of an error. The cases run from an empty map and a missing or unknown type to archive data that
// is broken or absent.
TEST(Color, UnreadableDictionariesGiveLightGray)
{
    const QVariantMap cases[] = {
        {},
        {{QStringLiteral("red"), 255}},
        {{QStringLiteral("type"), QStringLiteral("colorHSB")}},
        // Archives that hold no readable colour (see KeyedArchiveColours).
        {{QStringLiteral("type"), QStringLiteral("dataColor")}, {QStringLiteral("colorData"), QByteArray("bplist00")}},
        {{QStringLiteral("type"), QStringLiteral("dataColor")}},
    };
    for (const QVariantMap &dictionary : cases) {
        const Color color = Color::colorFromDictionary(dictionary);
        EXPECT_EQ(color, Color::lightGrayColor());
        // The fallback is a grey in the white colour space, not an RGB triple that looks the same.
        EXPECT_EQ(color.colorSpace(), Color::Space::CalibratedWhite);
    }
    // Out-of-range and non-numeric components are held to 0 to 1.
    const QVariantMap wild{{QStringLiteral("type"), QStringLiteral("colorRGBA")},
                           {QStringLiteral("red"), 1000},
                           {QStringLiteral("green"), -5},
                           {QStringLiteral("blue"), QStringLiteral("blue")},
                           {QStringLiteral("alpha"), 255}};
    // Red 1000 is held to 1, green -5 to 0, and the text in blue counts as 0.
    EXPECT_EQ(Color::colorFromDictionary(wild), Color::calibratedRGB(1, 0, 0, 1));
}

namespace {

// A keyed archive of one colour object, as the platform's archiver writes it.
QByteArray archivedColour(const QVariantMap &colour, const QString &className = QStringLiteral("NSColor"),
                          platform::PropertyList::Format format = platform::PropertyList::Format::Binary)
{
    using Uid = platform::PropertyList::Uid;
    // The class is a reference by index into the archive's object list: 2 is the class
    // description, 1 is this colour as the root, and 0 is the "$null" entry. Reordering the list
    // below means changing these indexes too.
    QVariantMap object = colour;
    object.insert(QStringLiteral("$class"), QVariant::fromValue(Uid{2}));
    const QVariantMap archive{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), 100000},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(Uid{1})}}},
        {QStringLiteral("$objects"),
         QVariantList{QStringLiteral("$null"), object,
                      QVariantMap{{QStringLiteral("$classname"), className},
                                  {QStringLiteral("$classes"), QVariantList{className, QStringLiteral("NSObject")}}}}},
    };
    const auto data = platform::PropertyList::toData(archive, format);
    // An EXPECT is used because ASSERT returns without a value and can't stand in a function that
    // returns one. On failure the caller gets empty bytes.
    EXPECT_TRUE(data.hasValue());
    return data ? data.value() : QByteArray();
}

// The messages written while it lives.
class MessageCapture
{
public:
    // The lines are cleared before the handler goes in, so nothing from an earlier capture is
    // counted. Captures must not overlap, because they share one list.
    MessageCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&MessageCapture::handle); }
    // Putting the previous handler back ends the capture, so later messages take their usual way
    // again.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Messages of any severity are kept as bare text, and they are not passed on to the previous
    // handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines.append(message); }
    // Static because Qt takes a plain function as its message handler, with no object to hand it.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QVariantMap dataColor(const QByteArray &archive)
{
    return {{QStringLiteral("type"), QStringLiteral("dataColor")}, {QStringLiteral("colorData"), archive}};
}

} // namespace

// Checks which archived colours can be read and that a failure is reported. The cases use space
// numbers 1 and 2 for calibrated and device RGB, and 3 and 4 for calibrated and device white.
// Components are text separated by spaces, with an optional alpha at the end that defaults to 1.
TEST(Color, KeyedArchiveColours)
{
    const auto rgb = [](qint64 space, const char *components) {
        return QVariantMap{{QStringLiteral("NSColorSpace"), space}, {QStringLiteral("NSRGB"), QByteArray(components)}};
    };
    const auto white = [](qint64 space, const char *components) {
        return QVariantMap{{QStringLiteral("NSColorSpace"), space}, {QStringLiteral("NSWhite"), QByteArray(components)}};
    };
    struct Case {
        const char *name;
        QByteArray archive;
        std::optional<Color> color; // none: light grey with a console line
    };
    // The failing cases each break one thing: the space number, the count of components, their
    // text, the class name or the bytes. Cutting the binary archive to 30 bytes removes its
    // trailer, which a binary property list keeps at its end and a reader needs first.
    const Case cases[] = {
        {"calibrated RGB", archivedColour(rgb(1, "1 0.5 0.25\0")), Color::calibratedRGB(1, 0.5, 0.25, 1)},
        {"device RGB with alpha", archivedColour(rgb(2, "0 0 1 0.5\0")), Color::deviceRGB(0, 0, 1, 0.5)},
        {"calibrated white", archivedColour(white(3, "0.25\0")), Color::calibratedWhite(0.25, 1)},
        {"device white with alpha", archivedColour(white(4, "1 0.5")), Color::deviceWhite(1, 0.5)},
        {"XML archive", archivedColour(rgb(1, "0 1 0"), QStringLiteral("NSColor"), platform::PropertyList::Format::Xml),
         Color::calibratedRGB(0, 1, 0, 1)},
        {"components out of range are held to 0 to 1", archivedColour(rgb(1, "2 -1 0.5")),
         Color::calibratedRGB(1, 0, 0.5, 1)},
        {"another colour space", archivedColour({{QStringLiteral("NSColorSpace"), 6}}), std::nullopt},
        {"too few components", archivedColour(rgb(1, "1 0")), std::nullopt},
        {"not numbers", archivedColour(rgb(1, "red green blue")), std::nullopt},
        {"another class", archivedColour(rgb(1, "1 0 0"), QStringLiteral("NSString")), std::nullopt},
        {"not an archive", QByteArray("not a property list"), std::nullopt},
        {"truncated", archivedColour(rgb(1, "1 0 0")).left(30), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the counts apart. The archives were built before the
        // loop, so messages from writing them are not included.
        MessageCapture console;
        const Color read = Color::colorFromDictionary(dataColor(c.archive));
        const QStringList lines = console.lines();
        if (c.color) {
            EXPECT_EQ(read, *c.color);
            // Filtering by text lets unrelated messages pass without failing the case.
            EXPECT_TRUE(lines.filter(QStringLiteral("unable to create color")).isEmpty());
        } else {
            EXPECT_EQ(read, Color::lightGrayColor());
            // Exactly one line: a silent fallback fails here, and so does reporting the same
            // failure twice.
            EXPECT_EQ(lines.filter(QStringLiteral("unable to create color from dictionary:")).size(), 1);
        }
    }
}

TEST(Color, XmlRoundTripAndMissingAttributes)
{
    const platform::XmlElement element = Color::calibratedRGB(0.2, 0.4, 1.0, 0.5).XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("color"));
    // The comparison covers the order of the attributes as well as their values. 0.2 * 255 = 51
    // and 0.4 * 255 = 102 are whole, while alpha 127.5 is cut to 127 as in the dictionary form.
    EXPECT_EQ(element.attributes(), (QList<platform::XmlElement::Attribute>{{QStringLiteral("red"), QStringLiteral("51")},
                                                                            {QStringLiteral("green"), QStringLiteral("102")},
                                                                            {QStringLiteral("blue"), QStringLiteral("255")},
                                                                            {QStringLiteral("alpha"), QStringLiteral("127")}}));

    // Through a written and re-read document, as the files carry it.
    const platform::Result<QByteArray> data = platform::XmlDocument(element).toData();
    ASSERT_TRUE(data);
    // Parses the text and reads the root element as a colour. A document that doesn't parse fails
    // the test and yields a default colour, so the remaining checks still run.
    const auto readColor = [](const QByteArray &xml) {
        const platform::Result<platform::XmlDocument> document = platform::XmlDocument::fromData(xml);
        EXPECT_TRUE(document) << xml.constData();
        return document ? Color::colorWithXMLElement(document->rootElement()) : Color();
    };
    EXPECT_EQ(readColor(*data), Color::calibratedRGB(51 / 255.0, 102 / 255.0, 1.0, 127 / 255.0));
    // Unlike the dictionary form, a missing alpha is transparent.
    EXPECT_EQ(readColor("<color red=\"255\"/>"), Color::calibratedRGB(1, 0, 0, 0));
    // Text that is no number gives 0, 300 is held to 1 and -1 to 0, and the spaces around 255 are
    // ignored.
    EXPECT_EQ(readColor("<color red=\"x\" green=\"300\" blue=\"-1\" alpha=\" 255 \"/>"),
              Color::calibratedRGB(0, 1, 0, 1));
}

TEST(Color, EqualityRespectsColorSpace)
{
    EXPECT_EQ(Color::calibratedRGB(0.1, 0.2, 0.3), Color::calibratedRGB(0.1, 0.2, 0.3));
    // Equal components in different spaces are not equal colours, so tests that compare whole
    // colours check the space too.
    EXPECT_FALSE(Color::calibratedRGB(0.1, 0.2, 0.3) == Color::deviceRGB(0.1, 0.2, 0.3));
    EXPECT_FALSE(Color::calibratedRGB(0.1, 0.2, 0.3) == Color::calibratedRGB(0.1, 0.2, 0.3, 0.99));
    EXPECT_FALSE(Color::calibratedWhite(0.5) == Color::deviceWhite(0.5));
    // A colour already in an RGB space keeps that space. The grey below has to be converted: 0.25
    // is repeated for red, green and blue in generic RGB, and its alpha is kept.
    EXPECT_EQ(Color::deviceRGB(0.1, 0.2, 0.3).rgbaColor().colorSpace(), Color::Space::DeviceRGB);
    EXPECT_EQ(Color::calibratedWhite(0.25, 0.5).rgbaColor(), Color::genericRGB(0.25, 0.25, 0.25, 0.5));
}

// Components may reach 254/255 but not 1. With 200 draws a breach of the limits is likely to show,
// though not certain; the small margin allows for rounding.
TEST(Color, RandomColorsAreOpaqueAndBelowFullIntensity)
{
    for (int i = 0; i < 200; ++i) {
        const Color color = Color::randomColor();
        EXPECT_EQ(color.colorSpace(), Color::Space::CalibratedRGB);
        EXPECT_EQ(color.alphaComponent(), 1.0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(color.component(c), 0.0);
            EXPECT_LE(color.component(c), 254.0 / 255.0 + 1e-7);
        }
    }
}

TEST(Gradient, DictionaryRoundTripAndLikeColors)
{
    // The components are chosen to survive the 8-bit form without loss, so the gradient read back
    // can be compared with this one.
    const Gradient gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 0, 1, 0.6)}, {0.0, 1.0});
    const QVariantMap dictionary = gradient.dictionaryRepresentation();
    const std::optional<Gradient> read = Gradient::initWithDictionary(dictionary);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->numberOfColorStops(), 2);
    // The stop comes back in generic RGB, although the gradient was built from calibrated colours
    // and a colour dictionary read by itself gives calibrated RGB.
    EXPECT_EQ(read->stops()[1].color.colorSpace(), Color::Space::GenericRGB);
    // 0.6 * 255 = 153 exactly: the round trip keeps it.
    EXPECT_TRUE(read->isEqualToGradient(gradient));
    EXPECT_EQ(read->dictionaryRepresentation(), dictionary);

    const auto withBlue = [](double blue) {
        return Gradient({Color::calibratedRGB(0.2, 0.2, blue), Color::calibratedRGB(1, 1, 1)}, {0.0, 0.75});
    };
    // Gradients are compared with a tolerance: a difference of 0.0005 in blue counts as alike and
    // 0.002 does not.
    EXPECT_TRUE(withBlue(0.5).isEqualToGradient(withBlue(0.5005)));
    EXPECT_FALSE(withBlue(0.5).isEqualToGradient(withBlue(0.502)));
    // The colours match here, so the location of the last stop, 0.7 against 0.75, must decide.
    EXPECT_FALSE(withBlue(0.5).isEqualToGradient(
        Gradient({Color::calibratedRGB(0.2, 0.2, 0.5), Color::calibratedRGB(1, 1, 1)}, {0.0, 0.7})));
    EXPECT_FALSE(Gradient::isColor(Color::calibratedRGB(1, 1, 1), Color::deviceRGB(1, 1, 1)));
}

TEST(Gradient, MismatchedCountsFail)
{
    const QVariantMap red = Color::calibratedRGB(1, 0, 0).myDictionaryRepresentation();
    // Two colours with one location: the whole gradient is refused instead of being cut to the
    // shorter list.
    EXPECT_EQ(Gradient::initWithDictionary({{QStringLiteral("colors"), QVariantList{red, red}},
                                            {QStringLiteral("locations"), QVariantList{0.0}}}),
              std::nullopt);
    // An entry that is no colour dictionary is left out, so the counts differ.
    EXPECT_EQ(Gradient::initWithDictionary({{QStringLiteral("colors"), QVariantList{red, QStringLiteral("blue")}},
                                            {QStringLiteral("locations"), QVariantList{0.0, 1.0}}}),
              std::nullopt);
}

TEST(Gradient, AlphaReplacementAndDrawing)
{
    const Gradient gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 0, 1)}, {0.0, 1.0});
    // The result is a separate gradient with alpha replaced and locations kept. The original stays
    // opaque, which the pixel checks below rely on.
    const Gradient faded = gradient.gradientWithAlphaComponent(0.25);
    EXPECT_EQ(faded.stops()[0].color.alphaComponent(), 0.25);
    EXPECT_EQ(faded.stops()[1].location, 1.0);

    // At 0 degrees red runs to blue left to right across the path's bounds.
    QImage image(100, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QPainterPath path;
    path.addRect(QRectF(0, 0, 100, 20));
    gradient.myDrawInBezierPath(painter, path, 0);
    painter.end();
    // The limits leave room for sampling inside the pixel. The middle of pixel 1 lies 1.5% along,
    // so red is about 251; pixel 50 lies about halfway, near 127.
    EXPECT_GT(qRed(image.pixel(1, 10)), 240);
    EXPECT_GT(qBlue(image.pixel(98, 10)), 240);
    EXPECT_NEAR(qRed(image.pixel(50, 10)), 127, 6);

    // At 90 degrees it runs along y.
    QImage vertical(20, 100, QImage::Format_RGB32);
    // The image needs no fill first, because the path covers all of it.
    QPainter verticalPainter(&vertical);
    QPainterPath tall;
    tall.addRect(QRectF(0, 0, 20, 100));
    gradient.myDrawInBezierPath(verticalPainter, tall, 90);
    verticalPainter.end();
    // Red is at the small y, so 90 degrees runs down the image, not up.
    EXPECT_GT(qRed(vertical.pixel(10, 1)), 240);
    EXPECT_GT(qBlue(vertical.pixel(10, 98)), 240);
}
