#pragma once

#include <QColor>
#include <QString>
#include <QVariantMap>

#include <array>

namespace platform {
class XmlElement;
}

// A colour with the colour space it was made in. QColor has no notion of
// calibrated, device and generic RGB, but stored colours and equality tests
// tell them apart, so the space travels with the components.
//
// Components are doubles, normally from 0 to 1. A value type; any thread.
class Color
{
public:
    enum class Space {
        CalibratedRGB,   // RGB in the calibrated space; what stored colours read as
        DeviceRGB,       // RGB of the output device (QColor's own)
        GenericRGB,      // the generic RGB space colours are converted to
        CalibratedWhite, // grey levels
        DeviceWhite,
    };

    // Opaque black, calibrated RGB.
    Color() = default;

    static Color calibratedRGB(double red, double green, double blue, double alpha = 1.0);
    static Color deviceRGB(double red, double green, double blue, double alpha = 1.0);
    static Color genericRGB(double red, double green, double blue, double alpha = 1.0);
    static Color calibratedWhite(double white, double alpha = 1.0);
    static Color deviceWhite(double white, double alpha = 1.0);
    // A QColor as device RGB.
    static Color fromQColor(const QColor &color);

    // The fallback of colours that can't be read: calibrated white 2/3.
    static Color lightGrayColor();

    Space colorSpace() const { return m_space; }
    QString colorSpaceName() const;
    // Colour components without alpha: 3 for RGB spaces, 1 for white spaces.
    int numberOfColorComponents() const;
    double component(int index) const { return m_components[static_cast<size_t>(index)]; }
    double alphaComponent() const { return m_alpha; }
    bool isRGB() const;

    // For drawing; white spaces give a grey.
    QColor toQColor() const;

    Color colorWithAlphaComponent(double alpha) const;

    // Same space, same number of components, every component and the alpha
    // exactly equal.
    bool isEqualToColor(const Color &other) const;
    friend bool operator==(const Color &a, const Color &b) { return a.isEqualToColor(b); }

    // The colour itself when it is calibrated or device RGB; otherwise its
    // components in generic RGB (a grey w becomes w, w, w).
    Color rgbaColor() const;

    // "colorRGBA" dictionaries: calibrated RGB from "red", "green", "blue"
    // and "alpha" (0 to 255, each / 255); an alpha that is missing or 0 reads
    // as opaque. "dataColor" dictionaries: the plain colour (RGB or white
    // components) in the keyed archive under "colorData". Any other
    // dictionary (no or unknown "type", an archive of anything else) gives
    // lightGrayColor() with a console message.
    static Color colorFromDictionary(const QVariantMap &dictionary);
    // The "colorRGBA" form of rgbaColor(): components * 255, truncated, as
    // unsigned integers.
    QVariantMap myDictionaryRepresentation() const;

    // An opaque calibrated RGB colour with each component from 0 to 254/255.
    static Color randomColor();

    // Calibrated RGB from the attributes "red", "green", "blue" and "alpha"
    // of an element (0 to 255, each / 255, read leniently as numbers; a
    // missing attribute reads 0, so a missing alpha is fully transparent).
    static Color colorWithXMLElement(const platform::XmlElement &element);
    // A new element "color" with the attributes "red", "green", "blue" and
    // "alpha" from rgbaColor(), components * 255 truncated, as decimal
    // integers.
    platform::XmlElement XMLElement() const;

private:
    Color(Space space, double c0, double c1, double c2, double alpha);

    Space m_space = Space::CalibratedRGB;
    std::array<double, 3> m_components{0.0, 0.0, 0.0};
    double m_alpha = 1.0;
};
