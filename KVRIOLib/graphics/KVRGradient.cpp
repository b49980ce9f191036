/*
 * Holds a colour gradient with its type, angle and centre point, and converts it to and from a
 * dictionary and an XML element. A new gradient starts from the defaults registered with
 * KVRCGItem, and a dictionary or XML element then replaces what it supplies. The state is guarded
 * by one lock per object. Setters announce a change before and after they store it, and the keyed
 * access goes through the same getters and setters. The centre point is copied between gradients
 * but is written to neither the dictionary nor the XML.
 */
#include "KVRIOLib/graphics/KVRGradient.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/render/KVRConsole.h"

#include <QVariantList>

#include <optional>

namespace {

// The XML reader and writer below share these names, so changing one also changes which stored
// documents can be read.
const QString kLocationsName = QStringLiteral("locations");
const QString kLocationName = QStringLiteral("location");
const QString kColorsName = QStringLiteral("colors");
const QString kColorName = QStringLiteral("color");
const QString kValueName = QStringLiteral("value");

// A number attribute in the C locale; nothing when absent or not a number.
std::optional<double> numberAttribute(const platform::XmlElement &element, const QString &name)
{
    const std::optional<QString> text = element.attributeValue(name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Trimming accepts " 0.5 " as 0.5, while "0,5" and an empty text give nothing, which lets
    // callers tell a bad number from a real 0.
    const double value = text->trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

KVRGradient::KVRGradient()
{
    init();
}

KVRGradient::KVRGradient(const QVariantMap &dictionary)
{
    // Defaults come first because the dictionary may lack the angle or hold a gradient that cannot
    // be read; those members then keep their default.
    init();
    if (dictionary.contains(kAngleKey))
        m_angle = dictionary.value(kAngleKey).toDouble();
    if (dictionary.contains(kDescriptionKey)) {
        if (std::optional<Gradient> gradient = Gradient::initWithDictionary(dictionary.value(kDescriptionKey).toMap()))
            m_gradient = *gradient;
    }
    // Unlike the angle, the type is read without a check for its key: a dictionary without one
    // logs a message and gives Linear, whatever default is registered.
    m_gradientType = gradientTypeFromString(dictionary.value(kGradientTypeKey).toString());
}

// Copies the values under the other object's lock, so they belong together even if another thread
// is setting them. The Observable base is built fresh rather than copied from the other gradient.
KVRGradient::KVRGradient(const KVRGradient &other) : platform::Observable()
{
    std::lock_guard lock(other.m_lock);
    m_angle = other.m_angle;
    m_gradient = other.m_gradient;
    m_centerPoint = other.m_centerPoint;
    m_gradientType = other.m_gradientType;
}

void KVRGradient::registerDefaults()
{
    // Registering fills in absent values only, so doing it at every creation
    // also restores them after the item defaults were reset.
    KVRCGItem::registerDefaultValue(stringFromGradientType(Linear), kGradientTypeKey);
    KVRCGItem::registerDefaultValue(defaultGradient().dictionaryRepresentation(), kDescriptionKey);
    // The default angle has a key of its own, distinct from the one under which a gradient stores
    // its angle.
    KVRCGItem::registerDefaultValue(270, kDefaultAngleKey);
}

// Registration must come before the reads, since they look up what it fills in. Members are set
// directly, without lock or notification, because only constructors should call this.
void KVRGradient::init()
{
    registerDefaults();
    m_angle = KVRCGItem::defaultValueForKey(kDefaultAngleKey).toDouble();
    const std::optional<Gradient> gradient =
        Gradient::initWithDictionary(KVRCGItem::defaultValueForKey(kDescriptionKey).toMap());
    // The built-in gradient steps in when the registered dictionary cannot be turned into one.
    m_gradient = gradient ? *gradient : defaultGradient();
    m_gradientType = gradientTypeFromString(KVRCGItem::defaultValueForKey(kGradientTypeKey).toString());
    m_centerPoint = QPointF(0.0, 0.0);
}

Gradient KVRGradient::defaultGradient()
{
    // Colours and locations pair up by index: the first colour sits at 0.0 and the second at 1.0.
    // Components are 8-bit values scaled to 0..1, for example 113 / 255 = 0.443.
    return Gradient({Color::calibratedRGB(0.0, 113.0 / 255.0, 181.0 / 255.0, 1.0),
                     Color::calibratedRGB(42.0 / 255.0, 73.0 / 255.0, 115.0 / 255.0, 1.0)},
                    {0.0, 1.0});
}

QString KVRGradient::stringFromGradientType(uint64_t type)
{
    switch (type) {
    case Linear:
        return kLinearElementName;
    case Radial:
        return kRadialElementName;
    default:
        KVRConsole::log(QStringLiteral("%1 is an invalid gradient type").arg(int(type)));
        return {};
    }
}

// The match is exact, including case. Any other text, null included, is logged and read as Linear,
// so callers always get a valid type.
uint64_t KVRGradient::gradientTypeFromString(const QString &text)
{
    if (text == kLinearElementName)
        return Linear;
    if (text == kRadialElementName)
        return Radial;
    KVRConsole::log(QStringLiteral("%1 is an invalid gradient type").arg(text.isNull() ? QStringLiteral("(null)") : text));
    return Linear;
}

QVariantMap KVRGradient::dictionaryRepresentation() const
{
    std::lock_guard lock(m_lock);
    return QVariantMap{{kAngleKey, m_angle},
                       {kDescriptionKey, m_gradient.dictionaryRepresentation()},
                       {kGradientTypeKey, stringFromGradientType(m_gradientType)}};
}

// Goes through the setters so that observers of this gradient hear of each property. Each getter
// releases the other object's lock before the setter takes this one, so two gradients cloning each
// other cannot deadlock.
void KVRGradient::clone(const KVRGradient &other)
{
    if (&other == this)
        return;
    setAngle(other.angle());
    setGradient(other.gradient());
    setCenterPoint(other.centerPoint());
    setGradientType(other.gradientType());
}

double KVRGradient::angle() const
{
    std::lock_guard lock(m_lock);
    return m_angle;
}

void KVRGradient::setAngle(double angle)
{
    // Both notifications are sent outside the lock, so an observer that calls angle() in response
    // does not meet a lock held by this setter. The other setters follow the same pattern.
    willChange(kAngleKey);
    {
        std::lock_guard lock(m_lock);
        m_angle = angle;
    }
    didChange(kAngleKey);
}

Gradient KVRGradient::gradient() const
{
    std::lock_guard lock(m_lock);
    return m_gradient;
}

void KVRGradient::setGradient(const Gradient &gradient)
{
    willChange(kGradientKey);
    {
        std::lock_guard lock(m_lock);
        m_gradient = gradient;
    }
    didChange(kGradientKey);
}

QPointF KVRGradient::centerPoint() const
{
    std::lock_guard lock(m_lock);
    return m_centerPoint;
}

void KVRGradient::setCenterPoint(const QPointF &point)
{
    willChange(kCenterPointKey);
    {
        std::lock_guard lock(m_lock);
        m_centerPoint = point;
    }
    didChange(kCenterPointKey);
}

uint64_t KVRGradient::gradientType() const
{
    std::lock_guard lock(m_lock);
    return m_gradientType;
}

void KVRGradient::setGradientType(uint64_t type)
{
    // "isLinear" is the type seen as a Boolean: it changes with it.
    willChange(kGradientTypeKey);
    // The two keys are nested: the last one announced before the change is the first one closed
    // after it.
    willChange(kIsLinearKey);
    {
        std::lock_guard lock(m_lock);
        m_gradientType = type;
    }
    didChange(kIsLinearKey);
    didChange(kGradientTypeKey);
}

QVariant KVRGradient::valueForKey(const QString &key) const
{
    if (key == kAngleKey)
        return angle();
    // The gradient is handed out as its dictionary form, not as a Gradient object.
    if (key == kGradientKey)
        return gradient().dictionaryRepresentation();
    if (key == kCenterPointKey)
        return centerPoint();
    if (key == kIsLinearKey)
        return isLinear();
    if (key == kGradientTypeKey)
        return QVariant::fromValue<qulonglong>(gradientType());
    return {}; // "gradientAppearance" has no value
}

bool KVRGradient::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kAngleKey && value.canConvert<double>()) {
        setAngle(value.toDouble());
        return true;
    }
    if (key == kIsLinearKey && value.canConvert<bool>()) {
        setIsLinear(value.toBool());
        return true;
    }
    if (key == kCenterPointKey && value.canConvert<QPointF>()) {
        setCenterPoint(value.toPointF());
        return true;
    }
    // Reached for an unknown key, a value of an unsuitable type, and keys that can be read but not
    // set here, such as the gradient and its type. Nothing has changed then.
    return false;
}

QStringList KVRGradient::keyPathsAffectingKey(const QString &key) const
{
    // The type key need not be listed, because setGradientType() also announces "isLinear".
    if (key == kGradientAppearanceKey)
        return {kAngleKey, kGradientKey, kCenterPointKey, kIsLinearKey};
    return {};
}

// Builds on a default gradient, so whatever the element does not supply keeps its default. A
// usable object is returned even on failure; outError is written only then, so the caller should
// pass it in cleared to tell the cases apart.
KVRGradient KVRGradient::initWithXMLElement(const platform::XmlElement &element, platform::Error *outError)
{
    KVRGradient result;
    const QString name = element.name();
    if (name == kLinearElementName) {
        result.m_gradientType = Linear;
        if (const std::optional<double> angle = numberAttribute(element, kAngleKey))
            result.m_angle = *angle;
    } else if (name == kRadialElementName) {
        result.m_gradientType = Radial;
    } else {
        if (outError)
            *outError = platform::Error(kInvalidTypeDomain, kInvalidTypeCode, kInvalidTypeDomain);
        result.m_gradientType = Linear;
        return result;
    }

    QList<double> locations;
    // An unreadable location counts as 0.0 instead of being skipped, which keeps the later
    // locations paired with their colours.
    for (const platform::XmlElement &location :
         element.firstChildElement(kLocationsName).childElements(kLocationName))
        locations.append(numberAttribute(location, kValueName).value_or(0.0));

    QList<Color> colors;
    bool colorFailed = false;
    for (const platform::XmlElement &colorElement : element.firstChildElement(kColorsName).childElements(kColorName)) {
        // A component that is there but is no number makes no colour (an
        // absent one reads 0, as colour elements always have).
        bool readable = !colorElement.attributes().isEmpty();
        // With red="1" alone the element passes; with red="1" green="x" it is refused. An element
        // without attributes is refused too.
        for (const QString &component : {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue"),
                                          QStringLiteral("alpha")}) {
            if (colorElement.hasAttribute(component) && !numberAttribute(colorElement, component))
                readable = false;
        }
        if (!readable) {
            colorFailed = true;
            if (outError) {
                QString description = QStringLiteral("<%1").arg(colorElement.name());
                for (const platform::XmlElement::Attribute &attribute : colorElement.attributes())
                    description += QStringLiteral(" %1=\"%2\"").arg(attribute.name, attribute.value);
                description += QStringLiteral("/>");
                *outError = platform::Error(kInvalidColorDomain, kInvalidColorCode, kInvalidColorDomain,
                                            {{QStringLiteral("error"), description}});
            }
            // The loop goes on after a bad colour, so with several of them outError describes the
            // last.
            continue;
        }
        colors.append(Color::colorWithXMLElement(colorElement));
    }

    // After a colour that could not be made the default colours stay and
    // that error is the one told.
    if (colorFailed)
        return result;
    // Two colours with three locations is an error, and the default stops stay. None of either is
    // accepted silently, also with the default stops. The type and angle already read are kept in
    // both cases.
    if (colors.size() == locations.size()) {
        if (!colors.isEmpty())
            result.m_gradient = Gradient(colors, locations);
    } else if (outError) {
        *outError = platform::Error(kCountMismatchDomain, kCountMismatchCode, kCountMismatchDomain);
    }
    return result;
}

platform::XmlElement KVRGradient::XMLElement() const
{
    double angle;
    Gradient gradient;
    uint64_t type;
    {
        // Takes a consistent copy and releases the lock before the XML is built.
        std::lock_guard lock(m_lock);
        angle = m_angle;
        gradient = m_gradient;
        type = m_gradientType;
    }
    platform::XmlElement element(type == Radial ? kRadialElementName : kLinearElementName);
    // The angle is written for everything but Radial, matching the reader, which looks for it on
    // linear elements only.
    if (type != Radial)
        element.setAttribute(kAngleKey, QString::asprintf("%f", angle));
    platform::XmlElement locations(kLocationsName);
    platform::XmlElement colors(kColorsName);
    // Each stop adds one location and one colour, so the counts agree when the element is read
    // back. "%f" keeps six decimals: 1/3 is written as 0.333333.
    for (const Gradient::Stop &stop : gradient.stops()) {
        platform::XmlElement location(kLocationName);
        location.setAttribute(kValueName, QString::asprintf("%f", stop.location));
        locations.appendChild(location);
        colors.appendChild(stop.color.XMLElement());
    }
    element.appendChild(locations);
    element.appendChild(colors);
    return element;
}
