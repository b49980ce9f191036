/*
 * Keeps a colour as a space, up to three components and an alpha, and converts it to and from
 * dictionaries, XML elements, archives and QColor. The factories store components as given; values
 * are brought into range when they are read from stored data, written out or turned into a QColor.
 * Both writers go through rgbaColor() first and store no space, so a device or grey colour written
 * out reads back as calibrated RGB. An archive that doesn't match what its reader expects yields
 * no colour, and the dictionary reader then falls back to light grey.
 */
#include "KVRIOLib/Utilities/Color.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

#include "platform/PropertyList.h"
#include "platform/XmlElement.h"
#include "platform/XmlValue.h"

#include <QDebug>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// These names are shared by the readers and writers of both the dictionary and the XML form, so
// changing one changes both stored formats.
const QString kType = QStringLiteral("type");
const QString kColorRGBA = QStringLiteral("colorRGBA");
const QString kRed = QStringLiteral("red");
const QString kGreen = QStringLiteral("green");
const QString kBlue = QStringLiteral("blue");
const QString kAlpha = QStringLiteral("alpha");
const QString kDataColor = QStringLiteral("dataColor");
const QString kColorData = QStringLiteral("colorData");

// The numbers of a keyed archive's component text ("0.5 0.25 1\0").
QList<double> archivedComponents(const QVariant &value)
{
    if (value.typeId() != QMetaType::QByteArray)
        return {};
    QByteArray text = value.toByteArray();
    // The text can carry a terminating NUL, which would make the last number fail to parse.
    if (const qsizetype end = text.indexOf('\0'); end >= 0)
        text.truncate(end);
    QList<double> numbers;
    // simplified() turns runs of white space into single spaces, so no empty parts arise between
    // numbers. Empty text still gives one empty part, which fails to parse and ends in an empty
    // list.
    for (const QByteArray &part : text.simplified().split(' ')) {
        bool ok = false;
        const double number = QLocale::c().toDouble(QString::fromLatin1(part), &ok);
        // One bad part discards the whole list. Skipping it would shift the later numbers, and an
        // alpha could be taken for a colour component.
        if (!ok || !std::isfinite(number))
            return {};
        numbers.append(std::clamp(number, 0.0, 1.0));
    }
    return numbers;
}

// A colour the platform's keyed archiver wrote: only a plain colour (RGB or
// white, calibrated or device) is read; pattern, catalogue and other colour
// spaces are not. The archive is data like any other property list: read
// with its limits, and only its values are looked at, no class is made.
std::optional<Color> colorFromKeyedArchive(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    const platform::Result<QVariant> read = platform::PropertyList::fromData(data);
    if (!read || read->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap archive = read->toMap();
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    // Archived objects refer to each other by index into the "$objects" list. A value that is not
    // a reference, or an index past the end, gives an empty map, so the chained lookups below need
    // no checks of their own: they end in an empty class name, which is rejected.
    const auto object = [&objects](const QVariant &reference) -> QVariantMap {
        if (reference.metaType() != QMetaType::fromType<platform::PropertyList::Uid>())
            return {};
        const quint64 index = reference.value<platform::PropertyList::Uid>().value;
        return index < quint64(objects.size()) ? objects.at(qsizetype(index)).toMap() : QVariantMap();
    };
    // Two steps lead to the class name: "$top" names the root object, and the root's "$class"
    // refers to another entry that holds "$classname".
    const QVariantMap color = object(archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")));
    if (object(color.value(QStringLiteral("$class"))).value(QStringLiteral("$classname")).toString()
        != QLatin1String("NSColor"))
        return std::nullopt;
    // A missing or unreadable number becomes 0, which matches no branch below and so gives no
    // colour.
    const qint64 space = color.value(QStringLiteral("NSColorSpace")).toLongLong();
    if (space == 1 || space == 2) {
        const QList<double> c = archivedComponents(color.value(QStringLiteral("NSRGB")));
        // Three numbers are an opaque colour, four carry the alpha last. The count must be checked
        // before indexing, as a failed parse returns an empty list.
        if (c.size() != 3 && c.size() != 4)
            return std::nullopt;
        const double alpha = c.size() == 4 ? c[3] : 1.0;
        return space == 1 ? Color::calibratedRGB(c[0], c[1], c[2], alpha) : Color::deviceRGB(c[0], c[1], c[2], alpha);
    }
    if (space == 3 || space == 4) {
        const QList<double> c = archivedComponents(color.value(QStringLiteral("NSWhite")));
        // The same rule for grey: one number is the level, a second one the alpha.
        if (c.size() != 1 && c.size() != 2)
            return std::nullopt;
        const double alpha = c.size() == 2 ? c[1] : 1.0;
        return space == 3 ? Color::calibratedWhite(c[0], alpha) : Color::deviceWhite(c[0], alpha);
    }
    return std::nullopt;
}

// A component from a file: 0 to 255 scaled to 0 to 1; anything that is not a
// finite number reads 0, and values out of range are held at the ends.
double componentFromStored(double stored)
{
    if (!std::isfinite(stored))
        return 0.0;
    // For example 51 reads as 0.2, while 300 is held at 1.0 and -5 at 0.0.
    return std::clamp(stored / 255.0, 0.0, 1.0);
}

// Text that is not a number, or a missing value, reads as 0, as componentFromStored does for
// values that are not finite.
double storedNumber(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : 0.0;
}

// A component for a file: * 255 truncated toward zero, within 0 to 255.
uint storedComponent(double component)
{
    // clamp lets NaN through, and converting NaN to an unsigned integer is undefined, so this test
    // has to come first.
    if (!std::isfinite(component))
        return 0;
    // Truncation makes 0.5 (127.5) into 127, which reads back as about 0.498; only 1.0 and above
    // give 255.
    return static_cast<uint>(std::clamp(std::trunc(component * 255.0), 0.0, 255.0));
}

} // namespace

Color::Color(Space space, double c0, double c1, double c2, double alpha)
    : m_space(space)
    , m_components{c0, c1, c2}
    , m_alpha(alpha)
{
}

Color Color::calibratedRGB(double red, double green, double blue, double alpha)
{
    return Color(Space::CalibratedRGB, red, green, blue, alpha);
}

Color Color::deviceRGB(double red, double green, double blue, double alpha)
{
    return Color(Space::DeviceRGB, red, green, blue, alpha);
}

Color Color::genericRGB(double red, double green, double blue, double alpha)
{
    return Color(Space::GenericRGB, red, green, blue, alpha);
}

Color Color::calibratedWhite(double white, double alpha)
{
    // White spaces keep the level in the first component only; the other two stay 0 and
    // numberOfColorComponents() leaves them out.
    return Color(Space::CalibratedWhite, white, 0.0, 0.0, alpha);
}

Color Color::deviceWhite(double white, double alpha)
{
    return Color(Space::DeviceWhite, white, 0.0, 0.0, alpha);
}

Color Color::fromQColor(const QColor &color)
{
    // Converted first, so that a colour specified as HSV or CMYK, say, also yields its red, green
    // and blue.
    const QColor rgb = color.toRgb();
    return deviceRGB(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
}

Color Color::lightGrayColor()
{
    return calibratedWhite(2.0 / 3.0, 1.0);
}

QString Color::colorSpaceName() const
{
    switch (m_space) {
    case Space::CalibratedRGB:
        return QStringLiteral("CalibratedRGB");
    case Space::DeviceRGB:
        return QStringLiteral("DeviceRGB");
    case Space::GenericRGB:
        return QStringLiteral("GenericRGB");
    case Space::CalibratedWhite:
        return QStringLiteral("CalibratedWhite");
    case Space::DeviceWhite:
        return QStringLiteral("DeviceWhite");
    }
    return QString();
}

bool Color::isRGB() const
{
    return m_space == Space::CalibratedRGB || m_space == Space::DeviceRGB || m_space == Space::GenericRGB;
}

int Color::numberOfColorComponents() const
{
    return isRGB() ? 3 : 1;
}

QColor Color::toQColor() const
{
    // Components may lie outside 0 to 1, since the factories don't limit them. Values that are not
    // finite become 0, because clamp alone would pass NaN on.
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    if (isRGB())
        return QColor::fromRgbF(float(unit(m_components[0])), float(unit(m_components[1])),
                                float(unit(m_components[2])), float(unit(m_alpha)));
    const float white = float(unit(m_components[0]));
    return QColor::fromRgbF(white, white, white, float(unit(m_alpha)));
}

Color Color::colorWithAlphaComponent(double alpha) const
{
    // The alpha is stored unclamped and the space is kept, so the copy differs from this colour in
    // its alpha alone.
    Color copy = *this;
    copy.m_alpha = alpha;
    return copy;
}

bool Color::isEqualToColor(const Color &other) const
{
    // The space is part of the value: device and calibrated RGB with the same numbers are not
    // equal. Nor does a grey equal its rgbaColor().
    if (m_space != other.m_space || numberOfColorComponents() != other.numberOfColorComponents())
        return false;
    for (int i = 0; i < numberOfColorComponents(); ++i) {
        if (component(i) != other.component(i))
            return false;
    }
    return m_alpha == other.m_alpha;
}

Color Color::rgbaColor() const
{
    if (isRGB())
        return *this;
    // Grey levels carry over unchanged; no colour management is applied.
    return genericRGB(m_components[0], m_components[0], m_components[0], m_alpha);
}

Color Color::colorFromDictionary(const QVariantMap &dictionary)
{
    if (dictionary.value(kType).toString() == kColorRGBA) {
        const double alpha = componentFromStored(storedNumber(dictionary.value(kAlpha)));
        // The alpha is tested after scaling and clamping, so a negative one also counts as 0 and
        // reads as opaque. colorWithXMLElement has no such default.
        return calibratedRGB(componentFromStored(storedNumber(dictionary.value(kRed))),
                             componentFromStored(storedNumber(dictionary.value(kGreen))),
                             componentFromStored(storedNumber(dictionary.value(kBlue))),
                             alpha != 0.0 ? alpha : 1.0);
    }
    if (dictionary.value(kType).toString() == kDataColor) {
        // An archive that can't be read falls through to the same warning and light grey as an
        // unknown type.
        if (const std::optional<Color> color = colorFromKeyedArchive(dictionary.value(kColorData).toByteArray()))
            return *color;
    }
    qWarning().noquote() << QStringLiteral("unable to create color from dictionary:%1").arg(describeValue(dictionary));
    return lightGrayColor();
}

QVariantMap Color::myDictionaryRepresentation() const
{
    // Needed for greys: it copies the level into all three components. Without it a white colour
    // would be written with green and blue at 0.
    const Color rgba = rgbaColor();
    return QVariantMap{
        {kType, kColorRGBA},
        {kRed, storedComponent(rgba.component(0))},
        {kGreen, storedComponent(rgba.component(1))},
        {kBlue, storedComponent(rgba.component(2))},
        {kAlpha, storedComponent(rgba.alphaComponent())},
    };
}

Color Color::randomColor()
{
    // The system's random source, as every call reseeds from it.
    QRandomGenerator *random = QRandomGenerator::system();
    // The upper bound is exclusive, so 255 is never drawn and no component reaches 1.0.
    const auto next = [random] { return double(float(random->bounded(255u)) / 255.0f); };
    const double red = next();
    const double green = next();
    const double blue = next();
    return calibratedRGB(red, green, blue, 1.0);
}

Color Color::colorWithXMLElement(const platform::XmlElement &element)
{
    const auto read = [&element](const QString &name) {
        // The alpha is read like the other attributes, so 0 stays fully transparent.
        return componentFromStored(platform::XmlValue::toFloat(element.attribute(name)));
    };
    return calibratedRGB(read(kRed), read(kGreen), read(kBlue), read(kAlpha));
}

platform::XmlElement Color::XMLElement() const
{
    // As for the dictionary form, greys must become RGB before three components are read.
    const Color rgba = rgbaColor();
    platform::XmlElement element(QStringLiteral("color"));
    element.setAttribute(kRed, QString::number(storedComponent(rgba.component(0))));
    element.setAttribute(kGreen, QString::number(storedComponent(rgba.component(1))));
    element.setAttribute(kBlue, QString::number(storedComponent(rgba.component(2))));
    element.setAttribute(kAlpha, QString::number(storedComponent(rgba.alphaComponent())));
    return element;
}
