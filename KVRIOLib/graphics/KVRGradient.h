#pragma once

#include "KVRIOLib/Utilities/Gradient.h"
#include "platform/Error.h"
#include "platform/Observable.h"
#include "platform/XmlElement.h"

#include <QPointF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <mutex>

// The gradient of graphic items: the colour stops of a Gradient, a type
// (linear or radial), an angle for linear gradients (degrees, the drawing
// model's y axis up: 90 points to the top of the shape as shown) and a
// centre point. A shape item holds one as its fill gradient and redraws
// whenever "gradientAppearance" changes; gradient editors set it through
// the accessors below.
//
// Stored forms: a dictionary (item defaults) and an element
// "linearGradient" / "radialGradient" (project files).
//
// Creation reads the item defaults "gradientType", "KVRGradientAngle" and
// "CoreGraphicGradientDescription", which it registers first.
//
// Threads: the properties are read and replaced whole under a lock, so a
// drawing queue may read them while the main thread edits. Observers are
// called on the thread that made the change.
class KVRGradient : public platform::Observable
{
public:
    enum GradientType : uint64_t {
        Linear = 0,
        Radial = 1,
    };

    static inline const QString kAngleKey = QStringLiteral("angle");
    static inline const QString kGradientKey = QStringLiteral("gradient");
    static inline const QString kCenterPointKey = QStringLiteral("centerPoint");
    static inline const QString kIsLinearKey = QStringLiteral("isLinear");
    static inline const QString kGradientTypeKey = QStringLiteral("gradientType");
    // Has no value of its own; changes with the four keys above it.
    static inline const QString kGradientAppearanceKey = QStringLiteral("gradientAppearance");

    // Dictionary form and item-default keys.
    static inline const QString kDescriptionKey = QStringLiteral("CoreGraphicGradientDescription");
    static inline const QString kDefaultAngleKey = QStringLiteral("KVRGradientAngle");

    static inline const QString kLinearElementName = QStringLiteral("linearGradient");
    static inline const QString kRadialElementName = QStringLiteral("radialGradient");

    // Error domains of the element reader; the domain is the message.
    static inline const QString kInvalidTypeDomain = QStringLiteral("Invalid Gradient Type");
    static constexpr int kInvalidTypeCode = 0;
    static inline const QString kInvalidColorDomain = QStringLiteral("Invalid Color Element");
    static constexpr int kInvalidColorCode = 1;
    static inline const QString kCountMismatchDomain =
        QStringLiteral("Gradient location count must be the same as gradient colors count");
    static constexpr int kCountMismatchCode = 3;

    // init: the item defaults.
    KVRGradient();
    // init, then "angle", "CoreGraphicGradientDescription" and
    // "gradientType" from the dictionary (a missing angle or description
    // keeps the default; a missing type text reads as linear with the
    // invalid-type message).
    explicit KVRGradient(const QVariantMap &dictionary);
    // Copies keep the values, not the observers.
    KVRGradient(const KVRGradient &other);
    KVRGradient &operator=(const KVRGradient &) = delete;

    // The element reader: starts from init; the reader's errors go to
    // *outError (when given) and the object is returned in every case.
    static KVRGradient initWithXMLElement(const platform::XmlElement &element, platform::Error *outError);
    platform::XmlElement XMLElement() const;

    QVariantMap dictionaryRepresentation() const;

    // From (0, 113, 181) / 255 to (42, 73, 115) / 255, both opaque.
    static Gradient defaultGradient();

    // Registers the three item defaults (fills in absent ones only).
    static void registerDefaults();

    // "linearGradient" / "radialGradient"; any other value: an empty text
    // and the console message "%i is an invalid gradient type".
    static QString stringFromGradientType(uint64_t type);
    // The two words; any other text: linear, with the console message
    // "%@ is an invalid gradient type".
    static uint64_t gradientTypeFromString(const QString &text);

    // Copies the other's angle, stops, centre and type through the setters,
    // so this object's observers hear of it.
    void clone(const KVRGradient &other);

    double angle() const;
    void setAngle(double angle);
    Gradient gradient() const;
    void setGradient(const Gradient &gradient);
    QPointF centerPoint() const;
    void setCenterPoint(const QPointF &point);
    uint64_t gradientType() const;
    // Announces "gradientType" and "isLinear".
    void setGradientType(uint64_t type);
    bool isLinear() const { return gradientType() == Linear; }
    void setIsLinear(bool isLinear) { setGradientType(isLinear ? Linear : Radial); }

    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

private:
    void init();

    mutable std::mutex m_lock; // guards the fields below
    double m_angle = 0.0;
    Gradient m_gradient;
    QPointF m_centerPoint;
    uint64_t m_gradientType = Linear;
};

