#pragma once

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

// Field order of a video format. A format is interlaced whenever its field
// dominance is not progressive, so an unknown order counts as interlaced.
enum KVRFieldDominance : int32_t {
    KVRFieldDominanceUnknown = 0,
    KVRFieldDominanceLowerFieldFirst = 1,
    KVRFieldDominanceUpperFieldFirst = 2,
    KVRFieldDominanceProgressive = 3,
};

// What the rest of the system accepts wherever a video format is passed: our
// own KVRDisplayMode and the format objects of the device plug-ins both answer
// it. The last three members are optional: a device format that has no guide
// rectangles or anamorphic width answers nothing for them.
class KVRDeviceDisplayMode
{
public:
    virtual ~KVRDeviceDisplayMode() = default;

    virtual QString name() const = 0;
    // Length of one frame in time-scale units.
    virtual int64_t frameDuration() const = 0;
    // Units per second.
    virtual int64_t timeScale() const = 0;
    // Stored picture size in pixels and lines.
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // One of KVRFieldDominance.
    virtual int32_t fieldDominance() const = 0;

    virtual std::optional<QRectF> safeAreaRect() const { return std::nullopt; }
    virtual std::optional<QRectF> titleAreaRect() const { return std::nullopt; }
    // Width at which the picture is shown (anamorphic formats).
    virtual std::optional<int32_t> displayWidth() const { return std::nullopt; }
};
