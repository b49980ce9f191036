#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCoreGraphicsUtil.h"
#include "KVRIOLib/graphics/KVRGradient.h"
#include "KVRIOLib/graphics/ItemStroke.h"
#include "platform/Observer.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>

class QPainter;

// A graphic item drawn on the CPU into its texture: a rectangle, a rounded
// rectangle, an ellipse or a regular polygon, filled with nothing, a colour
// or a gradient, and stroked with a width, cap, join and an optional dash
// pattern. It is the "shape" element of a graphics project.
//
// The item only describes the shape and installs a drawing block; the base's
// per-frame path runs that block on a global queue whenever the item is
// marked for redrawing (setNeedsDisplay) and uploads the bitmap.
//
// Drawing model: user units are bitmap pixels; the model's y axis runs up,
// so a linear gradient's angle 90 points to the top of the item as the
// output shows it (the bitmap's first rows). A dash pattern is in user
// units; a stroke width of 0 draws the thinnest line the device renders
// (Qt's one-pixel cosmetic pen).
//
// Threads: edited on the main thread. The drawing properties are guarded by
// m_shapeLock: the drawing block takes a snapshot of them first and draws
// from it, so an edit made meanwhile shows at the next redraw. The fill
// gradient guards its own values. Observers are called on the thread that
// made the change.
class KVRShapeItem : public KVRCGItem, public ItemStroke, private platform::Observer
{
public:
    enum ShapeType : uint64_t {
        Rectangle = 0x8020,
        RoundedRectangle = 0x10020,
        Ellipse = 0x20020,
        RegularPolygon = 0x20021, // stored as "rectangle"
    };
    enum FillType : uint64_t {
        FillNone = 0,
        FillColor = 1,
        FillLinearGradient = 2,
        FillRadialGradient = 3,
    };

    static inline const QString kElementName = QStringLiteral("shape");
    static inline const QString kFillTypeDefaultKey = QStringLiteral("KVRShapeFillType");
    static inline const QString kFillColorDefaultKey = QStringLiteral("KVRShapeFillColor");
    static inline const QString kFillGradientDefaultKey = QStringLiteral("KVRShapeFillGradient");
    static inline const QString kStrokeColorDefaultKey = QStringLiteral("KVRShapeStrokeColor");

    explicit KVRShapeItem(ConstructionKey key);
    ~KVRShapeItem() override;

    // Registers the four item defaults (absent ones only).
    static void registerDefaults();

    // --- Text forms ---------------------------------------------------------------------
    // "clearColor" reads as none, "color", "linearGradient", "radialGradient";
    // anything else: colour, with "No type for fillTypeString: %@".
    static uint64_t fillTypeFromString(const QString &text);
    // None and colour are written "color"; an unknown value "color" with
    // "No String fro fill type: %lu".
    static QString stringFromFillType(uint64_t type);
    // "rectangle", "roundedRectangle", "ellipse"; anything else a
    // rectangle with "Invalid ShapeType: %@".
    static uint64_t shapeTypeFromString(const QString &text);
    // A polygon and unknown values are written "rectangle" with "No String
    // for shape type: %lu".
    static QString stringFromShapeType(uint64_t type);
    // The application image names of a shape type ("ShapeRectangleOffState"
    // ...); empty for a type without icons of its own.
    static QString iconNameForShapeType(uint64_t type, bool selected);

    // --- Properties (main thread) ---------------------------------------------------------
    uint64_t shapeType() const;
    void setShapeType(uint64_t type); // stored only
    Color strokeColor() const override;
    // Stores the RGBA form and redraws, only when it differs.
    void setStrokeColor(const Color &color) override;
    uint64_t fillType() const;
    void setFillType(uint64_t type); // stored only
    Color fillColor() const override;
    // Stores the RGBA form when it differs; always redraws.
    void setFillColor(const Color &color) override;
    // The item's own gradient, observed for its whole life; never null.
    std::shared_ptr<KVRGradient> fillGradient() const;
    // Stored only; the item keeps observing the gradient it holds.
    void setFillGradient(std::shared_ptr<KVRGradient> gradient);
    // Kept, never drawn.
    QImage fillImage() const;
    void setFillImage(const QImage &image);
    double strokeWidth() const override;
    void setStrokeWidth(double width) override;
    double cornerRadius() const;
    // Nothing when equal; a radius above 0 makes the shape a rounded
    // rectangle; redraws.
    void setCornerRadius(double radius);
    uint32_t polygonSideCount() const;
    void setPolygonSideCount(uint32_t count); // stored only
    int32_t lineCap() const override;
    void setLineCap(int32_t cap) override;
    int32_t lineJoin() const override;
    void setLineJoin(int32_t join) override;
    bool useStrokePattern() const override;
    void setUseStrokePattern(bool use) override;
    KVRCoreGraphicsUtil::Pattern linePattern() const override;
    uint64_t dashCount() const override;
    void setDashCount(uint64_t count); // stored only
    double linePatternDash1() const override;
    double linePatternGap1() const override;
    double linePatternDash2() const override;
    double linePatternGap2() const override;
    double linePatternDash3() const override;
    double linePatternGap3() const override;
    // Each stores its value and sets the dash count to 2, 2, 3, 4, 5, 6.
    void setLinePatternDash1(double value) override;
    void setLinePatternGap1(double value) override;
    void setLinePatternDash2(double value) override;
    void setLinePatternGap2(double value) override;
    void setLinePatternDash3(double value) override;
    void setLinePatternGap3(double value) override;
    // With a pattern, the text of all six values; without, "0".
    QString strokePatternString() const override;
    // Parses into the pattern and count; the pattern is used when the count
    // is above 0; redraws.
    void setStrokePatternString(const QString &text) override;

    // Origin (0, 0) and the frame's size, inset on every side by half the
    // stroke width.
    QRectF rect() const;
    // Raises the base's texture request.
    void setNeedsDisplay() { setShouldUpdateTexture(true); }

    // Redraws when the width or height changed.
    void setFrameAnchorPoint(const QRectF &rect, const QPointF &anchorPoint) override;

    // Keys starting "linePatternDash", "linePatternGap", "cornerRadius" or
    // "strokeWidth" become 0 (true); others change nothing (false).
    bool setNilValueForKey(const QString &key);

    // --- Overrides ---------------------------------------------------------------------------
    QString defaultDisplayName() const override { return QStringLiteral("Shape Item"); }
    QString CGItemTypeKey() const override { return kElementName; }
    platform::XmlElement XMLElement() const override;
    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString &key) const override;
    QImage iconImage() const override;
    QImage selectedIconImage() const override;

    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // What one drawing uses, taken whole under the lock.
    struct DrawingState
    {
        QSizeF size;
        uint64_t shapeType = Rectangle;
        uint64_t fillType = FillColor;
        Color fillColor;
        Color strokeColor;
        double gradientAngle = 0.0;
        Gradient gradient;
        double strokeWidth = 0.0;
        double cornerRadius = 0.0;
        uint32_t polygonSideCount = 3;
        int32_t lineCap = 0;
        int32_t lineJoin = 0;
        KVRCoreGraphicsUtil::Pattern linePattern{};
        uint64_t dashCount = 0;
        bool useStrokePattern = false;
    };
    DrawingState drawingState() const;
    // Draws the state into a painter over a y-down bitmap of the state's
    // size. Any thread.
    static void drawShape(QPainter &painter, const DrawingState &state);

protected:
    void init() override;
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override;

private:
    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;
    // Stores under the lock, announces and optionally redraws.
    template <typename T>
    void setShapeValue(const QString &key, T &field, const T &value, bool redraw);
    void setPatternValue(int index, const QString &key, double value, uint64_t count);

    mutable std::mutex m_shapeLock; // guards the fields below
    uint64_t m_shapeType = Rectangle;
    Color m_strokeColor;
    uint64_t m_fillType = FillColor;
    Color m_fillColor;
    std::shared_ptr<KVRGradient> m_fillGradient;
    QImage m_fillImage;
    double m_strokeWidth = 0.0;
    double m_cornerRadius = 25.0;
    uint32_t m_polygonSideCount = 3;
    int32_t m_lineCap = 0;
    int32_t m_lineJoin = 0;
    KVRCoreGraphicsUtil::Pattern m_linePattern{};
    uint64_t m_dashCount = 0;
    bool m_useStrokePattern = false;
};
