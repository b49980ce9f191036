/*
 * Checks that property lists read and write the same values in their XML and binary forms, and
 * that input or values without a faithful meaning come back as errors with a code and a place.
 * Small helpers build binary lists by hand, so the reader is checked against bytes that its own
 * writer did not produce. Most tests send a value through toData() and back through fromData(), or
 * feed damaged bytes to fromData() and look at the error. The last ones cover the effect of the
 * locale and reading and writing files.
 */
#include <gtest/gtest.h>

#include "CommaDecimalLocale.h"
#include "TestSupport.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointF>
#include <QTimeZone>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <limits>

using platform::PropertyList;
using Format = PropertyList::Format;

namespace {

// Dates are built in UTC so that the expected instants do not depend on the time zone of the
// machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A binary property list put together byte by byte, independently of any
// writer: objects already encoded (references one byte each), a 4-byte
// offset table and the trailer.
QByteArray binaryList(const QList<QByteArray> &objects, quint8 top = 0, quint8 refSize = 1)
{
    // The layout is an 8-byte header, the objects, the offset table and a 32-byte trailer. The
    // arguments are not checked against each other, which lets tests build lists whose top index
    // or references point nowhere.
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (const QByteArray &object : objects) {
        // An offset counts from the start of the file, header included, and is taken before its
        // object is added. The first object is therefore at 8.
        offsets.append(quint32(out.size()));
        out += object;
    }
    // Must be read before the table is appended, because the trailer has to point at its first
    // byte.
    const quint64 tableOffset = quint64(out.size());
    for (quint32 offset : offsets) {
        // Numbers are stored with the high byte first: an offset of 300 becomes 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((offset >> shift) & 0xFF);
    }
    // Six unused bytes and the two sizes make up the first 8 bytes of the trailer; three 64-bit
    // numbers fill the other 24.
    out += QByteArray(6, '\0');
    out += char(4);       // offset size
    out += char(refSize); // reference size
    auto be64 = [&](quint64 value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((value >> shift) & 0xFF);
    };
    // The order is fixed: number of objects, index of the top object, then position of the offset
    // table.
    be64(quint64(objects.size()));
    be64(top);
    be64(tableOffset);
    return out;
}

QByteArray ascii(const char *text)
{
    const int length = int(std::strlen(text));
    // The length shares a byte with the type, 0x50, in the low four bits. The value 15 there means
    // that the length follows as an integer of its own, so this helper stops at 14. For
    // "itemIndex" the byte is 0x59.
    Q_ASSERT(length < 15);
    return QByteArray(1, char(0x50 | length)) + QByteArray(text);
}

QByteArray real64(double value)
{
    quint64 bits = 0;
    // Copies the bits of the double unchanged. They are then written high byte first, after the
    // marker 0x23 for an 8-byte real.
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray out(1, char(0x23));
    for (int shift = 56; shift >= 0; shift -= 8)
        out += char((bits >> shift) & 0xFF);
    return out;
}

QByteArray date64(double secondsSince2001)
{
    QByteArray out = real64(secondsSince2001);
    // A date has the same 8 bytes as a real and differs only in its marker, so the first byte is
    // replaced.
    out[0] = char(0x33);
    return out;
}

// The resume-playback file in both forms, each made by hand.
const QByteArray kResumeXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>documentPath</key>
	<string>/Shows/Morning.xpls</string>
	<key>itemIndex</key>
	<integer>3</integer>
	<key>itemPosition</key>
	<real>12.5</real>
</dict>
</plist>
)";

QByteArray resumeBinary()
{
    // References are positions in this list, so adding or moving an object means renumbering the
    // dictionary. Its three keys come first, then the three values in the same order: key 1 goes
    // with value 4. The path has 19 characters, too many for the short form, so 0x5F is followed
    // by the integer 0x13.
    return binaryList({
        QByteArray("\xD3\x01\x02\x03\x04\x05\x06", 7), // dict of 3: keys 1-3, values 4-6
        ascii("documentPath"),
        ascii("itemIndex"),
        ascii("itemPosition"),
        QByteArray(1, char(0x5F)) + QByteArray("\x10\x13", 2) + "/Shows/Morning.xpls", // 19 chars
        QByteArray("\x10\x03", 2),
        real64(12.5),
    });
}

// What both hand-made forms must give. Whole numbers are expected as qint64 and reals as double.
const QVariantMap kResume{
    {QStringLiteral("documentPath"), QStringLiteral("/Shows/Morning.xpls")},
    {QStringLiteral("itemIndex"), qint64(3)},
    {QStringLiteral("itemPosition"), 12.5},
};

// One value of every kind.
QVariantMap everyKind()
{
    // The values sit at the edges where a form could lose something: both ends of the signed
    // range, 2^63 which fits only unsigned, the smallest and the largest double, empty text, empty
    // data and empty containers. The bytes begin with a zero, so their length of 18 is given
    // explicitly. NaN is missing because the comparison by equality could never succeed for it.
    return {
        {QStringLiteral("text"), QString::fromUtf8("Caf\u00e9 \U0001F3AC <&> \"quoted\" \t tab")},
        {QStringLiteral("empty text"), QString(QLatin1String(""))},
        {QStringLiteral("negative"), qint64(-42)},
        {QStringLiteral("zero"), qint64(0)},
        {QStringLiteral("int64 min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("int64 max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("above int64"), quint64(std::numeric_limits<qint64>::max()) + 1},
        {QStringLiteral("uint64 max"), std::numeric_limits<quint64>::max()},
        {QStringLiteral("real"), 0.1},
        {QStringLiteral("tiny"), 4.9406564584124654e-324},
        {QStringLiteral("huge"), -1.7976931348623157e308},
        {QStringLiteral("infinity"), std::numeric_limits<double>::infinity()},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("date"), utc(2016, 2, 29, 23, 59, 58)},
        {QStringLiteral("old date"), utc(1970, 1, 1, 0, 0, 0)},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xFF thumbnail \x89PNG", 18)},
        {QStringLiteral("no bytes"), QByteArray()},
        {QStringLiteral("uid"), QVariant::fromValue(PropertyList::Uid{17})},
        {QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("two"), QVariantList{}, QVariantMap{}}},
        {QString::fromUtf8("\u00fcnicode key"), QVariantMap{{QStringLiteral("nested"), QVariantList{true}}}},
    };
}

} // namespace

TEST(PropertyList, BinaryAndXmlFormsOfTheSameContentReadBackEqual)
{
    // Starts as the opposite of what the first read should detect, so an argument left unwritten
    // is noticed.
    Format format = Format::Binary;
    const auto fromXml = PropertyList::fromData(kResumeXml, &format);
    ASSERT_TRUE(fromXml) << fromXml.error().toString().toStdString();
    EXPECT_EQ(format, Format::Xml);
    const auto fromBinary = PropertyList::fromData(resumeBinary(), &format);
    ASSERT_TRUE(fromBinary) << fromBinary.error().toString().toStdString();
    EXPECT_EQ(format, Format::Binary);

    EXPECT_EQ(*fromXml, *fromBinary);
    EXPECT_EQ(fromXml->toMap(), kResume);
    // QVariant compares numbers by value across types, so the map comparison above would also
    // accept an int. The stored type has to be checked separately.
    EXPECT_EQ(fromBinary->toMap().value(QStringLiteral("itemIndex")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(fromBinary->toMap().value(QStringLiteral("itemPosition")).typeId(), QMetaType::Double);
}

TEST(PropertyList, EveryKindOfValueSurvivesBothForms)
{
    const QVariantMap original = everyKind();
    for (Format format : {Format::Xml, Format::Binary}) {
        const auto data = PropertyList::toData(original, format);
        ASSERT_TRUE(data) << data.error().toString().toStdString();
        EXPECT_EQ(data->startsWith("bplist00"), format == Format::Binary);
        // Set to the wrong format on purpose, so that only a real detection makes the check below
        // succeed.
        Format detected = format == Format::Xml ? Format::Binary : Format::Xml;
        const auto back = PropertyList::fromData(*data, &detected);
        ASSERT_TRUE(back) << back.error().toString().toStdString();
        EXPECT_EQ(detected, format);
        const QVariantMap map = back->toMap();
        // The loop looks up the original keys only; comparing the key lists first also catches
        // keys that were added.
        ASSERT_EQ(map.keys(), original.keys());
        for (auto it = original.cbegin(); it != original.cend(); ++it) {
            const QVariant &value = map.value(it.key());
            EXPECT_EQ(value, it.value()) << it.key().toStdString() << (format == Format::Xml ? " (XML)" : " (binary)");
            // Equality between numeric QVariants ignores their type, so an unsigned value read
            // back as signed, or a whole number as a real, would show only here.
            EXPECT_EQ(value.metaType(), it.value().metaType()) << it.key().toStdString();
        }
        // Two QDateTime values are equal when they mean the same instant, whatever their time
        // zone, so UTC is checked separately.
        EXPECT_EQ(map.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
    }
    // NaN equals nothing, itself included: checked apart.
    for (Format format : {Format::Xml, Format::Binary}) {
        const auto back = PropertyList::fromData(*PropertyList::toData(QVariantList{qQNaN()}, format));
        ASSERT_TRUE(back);
        EXPECT_TRUE(std::isnan(back->toList().value(0).toDouble()));
    }
}

TEST(PropertyList, WritesFromTheOtherQtTypesItMeets)
{
    QVariantHash hash{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2u}};
    const QVariantList values{
        QVariant(int(-5)), QVariant(uint(7)), QVariant(short(-3)), QVariant(quint16(9)), QVariant(1.5f),
        QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")}), QVariant(hash),
    };
    // Narrow integers widen to qint64 and float to double; 1.5 has an exact form in both, so no
    // rounding enters. String lists come back as plain lists and a hash as a map, because the file
    // has just one kind of each.
    const QVariantList expected{
        qint64(-5), qint64(7), qint64(-3), qint64(9), 1.5,
        QVariantList{QStringLiteral("x"), QStringLiteral("y")},
        QVariantMap{{QStringLiteral("a"), qint64(2)}, {QStringLiteral("b"), qint64(1)}},
    };
    for (Format format : {Format::Xml, Format::Binary}) {
        const auto data = PropertyList::toData(values, format);
        ASSERT_TRUE(data) << data.error().toString().toStdString();
        const auto back = PropertyList::fromData(*data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->toList(), expected);
    }
}

TEST(PropertyList, DatesKeepMillisecondsInBinaryAndWholeSecondsInXml)
{
    // The years 1933 and 2069 lie 2145916800 seconds either side of 2001, just inside the 2^31 =
    // 2147483648 seconds that can be held.
    const QDateTime cases[] = {
        utc(2001, 1, 1, 0, 0, 0),
        utc(2024, 6, 30, 12, 0, 1, 250),
        utc(1999, 12, 31, 23, 59, 58, 250), // before the 2001 epoch, with a fraction
        utc(1933, 1, 1, 0, 0, 0),
        utc(2069, 1, 1, 0, 0, 0),
    };
    for (const QDateTime &when : cases) {
        const auto binary = PropertyList::fromData(*PropertyList::toData(QVariantList{when}, Format::Binary));
        ASSERT_TRUE(binary) << binary.error().toString().toStdString();
        EXPECT_EQ(binary->toList().value(0).toDateTime(), when) << when.toString(Qt::ISODateWithMs).toStdString();

        const auto xml = PropertyList::fromData(*PropertyList::toData(QVariantList{when}, Format::Xml));
        ASSERT_TRUE(xml) << xml.error().toString().toStdString();
        // XML drops the fraction towards the earlier second, before 2001 as well. The 1999 case is
        // -31622401.75 seconds from 2001; cutting that number towards zero would give :59 where
        // :58 is expected.
        const QDateTime whole = when.addMSecs(-when.time().msec());
        EXPECT_EQ(xml->toList().value(0).toDateTime(), whole) << when.toString(Qt::ISODateWithMs).toStdString();
    }
    // A local time is stored as the same instant.
    const QDateTime local(QDate(2020, 5, 1), QTime(10, 0), QTimeZone(3600 * 2));
    const auto back = PropertyList::fromData(*PropertyList::toData(QVariantList{local}, Format::Binary));
    ASSERT_TRUE(back);
    // Compared as instants: 10:00 at two hours east of UTC reads back as 08:00 UTC and is still
    // equal.
    EXPECT_EQ(back->toList().value(0).toDateTime(), local);

    // XML dates with a fraction, as some writers give them.
    const auto fraction = PropertyList::fromData("<plist><date>2020-01-02T03:04:05.5Z</date></plist>");
    ASSERT_TRUE(fraction) << fraction.error().toString().toStdString();
    EXPECT_EQ(fraction->toDateTime(), utc(2020, 1, 2, 3, 4, 5, 500));
}

TEST(PropertyList, ValuesWithoutAFaithfulFormAreRefusedWithTheirPlace)
{
    struct Case {
        QVariant value;
        Format format;
        const char *place;
    };
    // The invalid value sits at index 2 of a list inside two dictionaries, so the place in the
    // error must be put together from keys and an index.
    const QVariantMap nested{{QStringLiteral("Clip 0"), QVariantMap{{QStringLiteral("Actions"),
                                                                     QVariantList{1, 2, QVariant()}}}}};
    // Refused are types without a counterpart in the format, invalid dates, dates more than 2^31
    // seconds from 2001, and texts the chosen form cannot hold. A bad key is reported with its own
    // text in the place. U+0000 is refused in binary too, unlike the bell character further down.
    const Case cases[] = {
        {QVariant(), Format::Xml, "root"},
        {nested, Format::Binary, "root.Clip 0.Actions[2]"},
        {QVariantList{QUrl(QStringLiteral("file:///a"))}, Format::Xml, "root[0]"},
        {QVariantList{QDate(2020, 1, 1)}, Format::Binary, "root[0]"},
        {QVariantList{QPointF(1, 2)}, Format::Binary, "root[0]"},
        {QVariantList{utc(1900, 1, 1, 0, 0, 0)}, Format::Binary, "root[0]"},
        {QVariantList{utc(2100, 1, 1, 0, 0, 0)}, Format::Xml, "root[0]"},
        {QVariantList{QDateTime()}, Format::Xml, "root[0]"},
        {QVariantMap{{QStringLiteral("k"), QStringLiteral("bell\x07")}}, Format::Xml, "root.k"},
        {QVariantMap{{QStringLiteral("k\x01"), 1}}, Format::Xml, "root.k\x01"},
        {QVariantList{QString(QStringLiteral("cut") + QChar(0) + QStringLiteral("here"))}, Format::Binary, "root[0]"},
    };
    for (const Case &c : cases) {
        const auto data = PropertyList::toData(c.value, c.format);
        ASSERT_FALSE(data) << c.place;
        EXPECT_EQ(data.error().domain(), PropertyList::kDomain);
        EXPECT_EQ(data.error().code(), PropertyList::UnsupportedValue) << c.place;
        // The description has to name the place, so that someone with a large document can find
        // the one value that stopped it.
        EXPECT_TRUE(data.error().description().contains(QString::fromLatin1(c.place)))
            << data.error().description().toStdString();
    }
    // The binary form holds control characters that XML cannot.
    const auto bell = PropertyList::toData(QVariantList{QStringLiteral("bell\x07")}, Format::Binary);
    ASSERT_TRUE(bell);
    EXPECT_EQ(PropertyList::fromData(*bell)->toList(), QVariantList{QStringLiteral("bell\x07")});
}

TEST(PropertyList, MalformedXmlListsAreErrorsNeverGuesses)
{
    // Each entry breaks one rule: the pairing of keys and values, the form of a number, date or
    // data, stray text, an unknown element, more or fewer than one top value, or the XML itself.
    // The second integer out of range is one below the smallest signed 64-bit value.
    const QByteArray cases[] = {
        "<plist><dict><key>a</key></dict></plist>",                       // key without value
        "<plist><dict><string>a</string><integer>1</integer></dict></plist>", // value in a key's place
        "<plist><integer>12x</integer></plist>",
        "<plist><integer></integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",           // beyond 64 bits
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>1,5</real></plist>",
        "<plist><real>abc</real></plist>",
        "<plist><date>garbage</date></plist>",
        "<plist><date>2020-02-30T00:00:00Z</date></plist>",
        "<plist><data>!!!!</data></plist>",
        "<plist><true>yes</true></plist>",
        "<plist><string>a<b/></string></plist>",
        "<plist><dict>text<key>a</key><true/></dict></plist>",
        "<plist><array><true/>stray</array></plist>",
        "<plist><set/></plist>",
        "<plist><true/><false/></plist>",
        "<plist></plist>",
        "<plist><dict><key>a</key><true/></plist>",                           // not well-formed
        "not a property list",
        "{ \"json\": true }",
    };
    for (const QByteArray &data : cases) {
        const auto value = PropertyList::fromData(data);
        ASSERT_FALSE(value) << data.constData();
        EXPECT_EQ(value.error().domain(), PropertyList::kDomain);
        EXPECT_EQ(value.error().code(), PropertyList::Malformed) << data.constData();
        EXPECT_FALSE(value.error().description().isEmpty());
    }
    // The faulty integer stands on the fourth line, counting from one, and the error must say so.
    const auto located = PropertyList::fromData("<plist>\n<dict>\n<key>n</key>\n<integer>1.5</integer>\n</dict>\n</plist>");
    ASSERT_FALSE(located);
    EXPECT_TRUE(located.error().description().contains(QStringLiteral("line 4"))) << located.error().description().toStdString();

    // Forms that are valid though unusual.
    EXPECT_EQ(PropertyList::fromData("<plist><integer> +7 </integer></plist>")->toLongLong(), 7);
    // A value is accepted without the surrounding plist element.
    EXPECT_EQ(PropertyList::fromData("<integer>5</integer>")->toLongLong(), 5);
    // White space inside the base64 text is skipped: AAEC gives 00 01 02 and Aw== gives 03.
    EXPECT_EQ(PropertyList::fromData("<plist><data>\n\tAAEC\n\tAw==\n</data></plist>")->toByteArray(),
              QByteArray("\x00\x01\x02\x03", 4));
    // XML has no element for a UID, so a dictionary whose one key is CF$UID, holding an integer,
    // stands for it and reads back as the Uid type.
    EXPECT_EQ(PropertyList::fromData("<plist><dict><key>CF$UID</key><integer>4</integer></dict></plist>")
                  ->value<PropertyList::Uid>(),
              PropertyList::Uid{4});
    // A later duplicate key wins.
    EXPECT_EQ(PropertyList::fromData("<plist><dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict></plist>")
                  ->toMap().value(QStringLiteral("a")).toLongLong(), 2);
}

TEST(PropertyList, EveryTruncationOfAListIsAnErrorNotACrash)
{
    const QByteArray xml = *PropertyList::toData(everyKind(), Format::Xml);
    const QByteArray binary = *PropertyList::toData(everyKind(), Format::Binary);
    const QByteArray handMade = resumeBinary();
    for (const QByteArray &whole : {xml, binary, handMade, kResumeXml}) {
        // The whole list must read first; otherwise the failures of its prefixes would prove
        // nothing about the cut.
        ASSERT_TRUE(PropertyList::fromData(whole));
        // Goes through each length from empty up to one byte short.
        for (qsizetype length = 0; length < whole.size(); ++length) {
            const QByteArray prefix = whole.left(length);
            // A prefix that differs only by white space at its end still holds the complete list,
            // so reading it is right and it is left out.
            if (prefix.trimmed() == whole.trimmed())
                continue; // only the final line break is missing
            const auto value = PropertyList::fromData(prefix);
            EXPECT_FALSE(value) << "prefix of " << length << " of " << whole.size() << " bytes";
            if (!value) {
                EXPECT_NE(value.error().code(), 0);
            }
        }
    }
    // Corruption inside the data: every single byte of the hand-made binary
    // list flipped in turn gives an error or a value, never a crash.
    for (qsizetype i = 0; i < handMade.size(); ++i) {
        QByteArray damaged = handMade;
        // Inverts the eight bits of one byte, so markers, lengths, offsets and trailer numbers are
        // each disturbed once. Some changes, such as one within a text or a number, still leave a
        // readable list, so the result is not checked.
        damaged[i] = char(damaged[i] ^ 0xFF);
        (void)PropertyList::fromData(damaged);
    }
}

TEST(PropertyList, HostileBinaryListsAreRefusedBeforeDecoding)
{
    // An array that holds itself.
    const auto loop = PropertyList::fromData(binaryList({QByteArray("\xA1\x00", 2)}));
    // 0xA1 is an array of one element, and its only reference, 0, is its own position. Following
    // it would never end.
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().code(), PropertyList::Malformed);

    // Two arrays that hold each other.
    const auto pair = PropertyList::fromData(binaryList({QByteArray("\xA1\x01", 2), QByteArray("\xA1\x00", 2)}));
    ASSERT_FALSE(pair);

    // 60 arrays each holding the next one twice: 2^60 values once unfolded,
    // from a list of a few hundred bytes.
    QList<QByteArray> bomb;
    // Array i refers twice to object i + 1. The shared objects keep the file small, yet each level
    // doubles the number of values a reader would have to create.
    for (int i = 0; i < 60; ++i)
        bomb.append(QByteArray("\xA2", 1) + char(i + 1) + char(i + 1));
    // Object 60, the integer 7, ends the chain, so there is no loop here: the refusal must come
    // from the count of unfolded values.
    bomb.append(QByteArray("\x10\x07", 2));
    QElapsedTimer timer;
    timer.start();
    const auto unfolded = PropertyList::fromData(binaryList(bomb));
    ASSERT_FALSE(unfolded);
    EXPECT_EQ(unfolded.error().code(), PropertyList::LimitExceeded);
    // The time limit shows that the list is refused without being unfolded first, which could not
    // finish in two seconds.
    EXPECT_LT(timer.elapsed(), 2000);

    // A chain nested far deeper than any real list (two-byte references).
    QList<QByteArray> chain;
    // More than one byte can number, but below 65536, so that two-byte references suffice.
    const int depth = 60000;
    // Each array holds only the next one, with the reference written high byte first. The number
    // of values stays modest; it is the depth that would exhaust the stack of a recursive reader.
    for (int i = 0; i < depth; ++i)
        chain.append(QByteArray("\xA1", 1) + char(((i + 1) >> 8) & 0xFF) + char((i + 1) & 0xFF));
    chain.append(QByteArray("\xA0", 1));
    // The reference size in the trailer must be 2 here to match the references just written.
    const auto deep = PropertyList::fromData(binaryList(chain, 0, 2));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().code(), PropertyList::LimitExceeded);

    // Inconsistent structure.
    QByteArray badReference = binaryList({QByteArray("\xA1\x05", 2)});
    // The only object has index 0, so a top index of 3 points outside the table.
    QByteArray badTop = binaryList({QByteArray("\x09", 1)}, 3);
    QByteArray badVersion = binaryList({QByteArray("\x09", 1)});
    badVersion.replace(0, 8, "bplist99");
    QByteArray badCount = binaryList({QByteArray("\x09", 1)});
    // The last 24 bytes of the trailer are three 64-bit numbers, and the eighth of them is the low
    // byte of the object count. Changing it from 1 to 127 promises a far longer offset table than
    // there is.
    badCount[badCount.size() - 24 + 7] = char(0x7F); // claims 127 objects
    for (const QByteArray &data : {badReference, badTop, badVersion, badCount}) {
        const auto value = PropertyList::fromData(data);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().code(), PropertyList::Malformed);
    }

    // Writers share equal values: an array may refer to one object many
    // times over, and that is fine.
    QByteArray shared("\xAF\x10\x28", 3); // array of 40
    // Forty references to object 1, the single true value. In the marker above, 0xAF says that the
    // count follows as an integer, 0x28 = 40. Refusing repeated references as such would therefore
    // reject ordinary lists.
    shared += QByteArray(40, '\x01');
    const auto fine = PropertyList::fromData(binaryList({shared, QByteArray("\x09", 1)}));
    ASSERT_TRUE(fine) << fine.error().toString().toStdString();
    EXPECT_EQ(fine->toList(), QVariantList(40, true));
}

// libplist keeps texts as C strings and aborts the process on a UTF-16
// dictionary key holding U+0000: a NUL in any text of a binary list is an
// error, in keys and values, ASCII and UTF-16 alike.
TEST(PropertyList, BinaryTextsHoldingANulAreRefusedWithoutReachingLibplist)
{
    const QByteArray kept = vantelo::test::regressionCase(QStringLiteral("property_list"), QStringLiteral("utf16-nul-key.hex"));
    // A check on the length of the stored case, so that a file read wrongly cannot pass as just
    // another malformed list.
    ASSERT_EQ(kept.size(), 50);
    const QByteArray utf16Nul("\x61\x00\x00", 3);
    // The low digit of the marker counts 16-bit units, not bytes: 0x63 announces three units,
    // which take six bytes.
    const QByteArray utf16WithNul("\x63\x00\x61\x00\x00\x00\x62", 7); // "a", U+0000, "b"
    const QByteArray asciiWithNul("\x53\x61\x00\x62", 4);
    // A dictionary of one entry with its key at object 1 and its value at object 2, so the cases
    // below must list their objects in that order.
    const QByteArray dictOfOne("\xD1\x01\x02", 3);
    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"the kept case: a UTF-16 key that is U+0000", kept},
        {"a UTF-16 key with U+0000 inside", binaryList({dictOfOne, utf16WithNul, QByteArray("\x09", 1)})},
        {"an ASCII key with a NUL inside", binaryList({dictOfOne, asciiWithNul, QByteArray("\x09", 1)})},
        {"a UTF-16 value that is U+0000", binaryList({dictOfOne, ascii("k"), utf16Nul})},
        {"an ASCII value with a NUL inside", binaryList({QByteArray("\xA1\x01", 2), asciiWithNul})},
        {"a UTF-16 text at the top", binaryList({utf16WithNul})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = PropertyList::fromData(c.data);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().code(), PropertyList::Malformed);
        // Malformed covers many faults; the word in the description shows that the text was the
        // reason and not a slip in the bytes built here.
        EXPECT_TRUE(value.error().description().contains(QStringLiteral("NUL"))) << value.error().description().toStdString();
    }
    // Texts without one read as before, UTF-16 keys included.
    const auto fine = PropertyList::fromData(binaryList({dictOfOne, QByteArray("\x61\x00\xE9", 3), ascii("x")}));
    // The key is U+00E9, stored as 00 E9. Its zero byte is only half of a unit, so a search for
    // zero bytes instead of zero units would refuse this valid text.
    ASSERT_TRUE(fine) << fine.error().toString().toStdString();
    EXPECT_EQ(fine->toMap(), (QVariantMap{{QStringLiteral("\u00e9"), QStringLiteral("x")}}));
}

TEST(PropertyList, BinaryDatesOutsideTheDecodableRangeAreErrors)
{
    // 1900-01-01 lies more than 2^31 seconds before 2001.
    const auto old = PropertyList::fromData(binaryList({date64(-3187296000.0)}));
    // The number is 36890 days of 86400 seconds. It must give an error, as squeezing it into 32
    // bits would turn it into some other date.
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().code(), PropertyList::UnsupportedValue);
    const auto fine = PropertyList::fromData(binaryList({date64(-0.75 - 86400)}));
    ASSERT_TRUE(fine) << fine.error().toString().toStdString();
    // A day and three quarters of a second before 2001. The fraction has to count backwards too,
    // which gives 23:59:59.250 on 30 December and not a time after midnight.
    EXPECT_EQ(fine->toDateTime(), utc(2000, 12, 30, 23, 59, 59, 250));
}

TEST(PropertyList, RealsStayInTheCLocaleUnderACommaLocale)
{
    // The comma locale is meant to hold until the end of the test, so both reading and writing
    // below happen under it.
    CommaDecimalLocale comma;
    if (!comma.isActive())
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    const auto read = PropertyList::fromData("<plist><array><real>2.25</real><real>-1e3</real></array></plist>");
    ASSERT_TRUE(read) << read.error().toString().toStdString();
    // With the decimal comma of the locale, a number parser would stop at the point and give 2 for
    // 2.25.
    EXPECT_EQ(read->toList(), (QVariantList{2.25, -1000.0}));
    const auto written = PropertyList::toData(QVariantList{2.25}, Format::Xml);
    ASSERT_TRUE(written);
    // Looks at the written text itself, since a writer and a reader that both used a comma would
    // still agree with each other.
    EXPECT_TRUE(written->contains("<real>2.25</real>")) << written->constData();
    EXPECT_EQ(PropertyList::fromData(*PropertyList::toData(kResume, Format::Binary))->toMap(), kResume);
}

TEST(PropertyList, FilesAreWrittenAtomicallyOrInPlaceAndReadWithTheirPathInErrors)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("plists"));
    const QString path = folder + QStringLiteral("/0A1B2C3D-0000-4000-8000-000000000000.plist");
    // writeFile() returns an Error that converts to false when there is none, so ASSERT_FALSE here
    // means success.
    ASSERT_FALSE(PropertyList::writeFile(path, kResume, Format::Xml));
    Format format = Format::Binary;
    auto read = PropertyList::readFile(path, &format);
    ASSERT_TRUE(read) << read.error().toString().toStdString();
    EXPECT_EQ(read->toMap(), kResume);
    EXPECT_EQ(format, Format::Xml);

    // In place: the same file (inode) is rewritten.
    const QVariantMap next{{QStringLiteral("documentPath"), QStringLiteral("/b.xpls")},
                           {QStringLiteral("itemIndex"), qint64(4)},
                           {QStringLiteral("itemPosition"), 0.0}};
    // The last argument turns off the atomic write. The content also changes from XML to binary,
    // so a leftover of the old file would be noticed.
    ASSERT_FALSE(PropertyList::writeFile(path, next, Format::Binary, false));
    read = PropertyList::readFile(path, &format);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toMap(), next);
    EXPECT_EQ(format, Format::Binary);

    // A value that cannot be written leaves the file as it was, in both modes.
    const QVariantMap bad{{QStringLiteral("x"), QVariant()}};
    // Writing in place could easily empty the file before the bad value is met. The value
    // therefore has to be turned into bytes before the file is touched, and reading the old
    // content back shows that it was.
    for (bool atomically : {true, false}) {
        const platform::Error error = PropertyList::writeFile(path, bad, Format::Xml, atomically);
        ASSERT_TRUE(error);
        EXPECT_EQ(error.code(), PropertyList::UnsupportedValue);
        EXPECT_EQ(PropertyList::readFile(path)->toMap(), next);
    }
    // A folder in the way.
    const platform::Error blocked = PropertyList::writeFile(folder, kResume, Format::Xml);
    ASSERT_TRUE(blocked);
    // The path is an existing folder, so the value itself is fine and only the writing can fail,
    // which has its own code.
    EXPECT_EQ(blocked.code(), PropertyList::WriteFailed);

    const auto missing = PropertyList::readFile(folder + QStringLiteral("/none.plist"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), PropertyList::ReadFailed);
    // The path is stored in the error's information as a separate entry, so a caller can get it
    // without taking the message apart.
    EXPECT_EQ(missing.error().information().value(QStringLiteral("Path")).toString(), folder + QStringLiteral("/none.plist"));

    const QString garbage = folder + QStringLiteral("/garbage.plist");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist><integer>1x</integer></plist>");
    file.close();
    const auto bad2 = PropertyList::readFile(garbage);
    ASSERT_FALSE(bad2);
    EXPECT_EQ(bad2.error().code(), PropertyList::Malformed);
    // For content that does not parse, the description must name the file, because fromData() sees
    // only bytes and cannot know it.
    EXPECT_TRUE(bad2.error().description().contains(garbage));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One byte over the limit. Spaces alone are no property list either, so LimitExceeded rather
    // than Malformed shows that the size is judged before the content.
    file.write(QByteArray(PropertyList::kMaxBytes + 1, ' '));
    file.close();
    const auto huge = PropertyList::readFile(garbage);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code(), PropertyList::LimitExceeded);
}
