#pragma once

#include "KVRIOLib/graphics/KVRCGImageItem.h"

#include <array>
#include <optional>

// An image item that shows the time of day on a dial with three hands
// ("analogClock" in a project file). Its image is a 2 x 2 atlas, in
// texture coordinates (s, t from 0 to 1, t = 0 the image's top row):
// s 0-0.5, t 0-0.5 the dial; s 0.5-1, t 0-0.5 the hour hand; s 0.5-1,
// t 0.5-1 the minute hand; s 0-0.5, t 0.5-1 the second hand. Each hand
// points to twelve in its quadrant with its pivot at the quadrant's
// centre. Every frame the same quad is drawn four times over the whole
// item: the dial, then each hand turned about the item's centre (the
// anchor point: setFrame keeps it there). Only the item's translation
// takes part; its scaling, turning and flips do not. An image that is not
// such an atlas draws whatever its quadrants hold.
//
// The hour, minute and second are those of platform::Clock in the local
// time zone, taken at the first drawing and again whenever the clock has
// moved by a second or more since (in either direction: a clock set back
// refreshes at once); between refreshes the second hand advances with the
// time elapsed since they were taken.
//
// Threads: prepared and drawn on the rendering queue holding the item's GL
// context. The date components and their time stamp are touched only by
// render (and handAngles, which render calls); read them only while no
// rendering runs.
class KVRAnalogClockItem : public KVRCGImageItem
{
public:
    static inline const QString kElementName = QStringLiteral("analogClock");

    struct DateComponents
    {
        int hour = 0; // 0-23
        int minute = 0;
        int second = 0;
        friend bool operator==(const DateComponents &, const DateComponents &) = default;
    };
    // Degrees; positive turns counter-clockwise in the output's upward
    // coordinates, so the hands run clockwise with negative angles.
    struct HandAngles
    {
        double hour = 0.0;
        double minute = 0.0;
        double second = 0.0;
    };
    // Drawing 0 dial, 1 hour, 2 minute, 3 second hand: the texture
    // coordinates of the quad's four vertices in the item's vertex order
    // (top-left, top-right, bottom-right, bottom-left).
    using DrawingTexCoords = std::array<KVRTextureCoordinate, 4>;
    static const std::array<DrawingTexCoords, 4> &drawingTexCoords();

    explicit KVRAnalogClockItem(ConstructionKey key) : KVRCGImageItem(key) {}

    // setFrameAnchorPoint with the rectangle and its centre.
    void setFrame(const QRectF &rect) override;

    // The hour, minute and second of now. Rendering thread.
    void updateDateComponents();
    // Nothing before the first drawing.
    std::optional<DateComponents> dateComponents() const { return m_dateComponents; }
    // Seconds since 2001-01-01 UTC of the components; 0 before the first
    // drawing.
    double timeStamp() const { return m_timeStamp; }

    // Refreshes the components when the clock has moved by a second or
    // more since they were taken, then answers the three angles for now.
    // Rendering thread.
    HandAngles handAngles();
    // The angles of the components with e seconds past them.
    static HandAngles handAnglesFor(const DateComponents &components, double elapsed);

    // The dial and the three hands, with the item's shader, opacity, blend
    // factors and blend equation; the base's set-up before and tear-down
    // after, also when nothing is drawn.
    void render(KVRGraphicContext &context) override;

    // The image item's element under the name "analogClock".
    platform::XmlElement XMLElement() const override;
    QString CGItemTypeKey() const override { return kElementName; }
    // The application images "ClockItemOffState" and "ClockItemOnState".
    QImage iconImage() const override;
    QImage selectedIconImage() const override;

protected:
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRAnalogClockItem>(ConstructionKey{});
    }

private:
    void takeDateComponents(const QDateTime &now);

    // --- Rendering thread ----------------------------------------------------------
    std::optional<DateComponents> m_dateComponents;
    double m_timeStamp = 0.0;
};
