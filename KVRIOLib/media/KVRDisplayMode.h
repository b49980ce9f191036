#pragma once

#include "KVRIOLib/media/KVRDeviceDisplayMode.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One video format: size, frame duration and time scale, field order and the
// two guide rectangles (safe area, title area) the compositor draws. The class
// also holds the catalogue of the formats the system knows.
//
// Catalogue entries are shared by every thread for the life of the process and
// are handed out const: nobody may change the catalogue through an entry. An
// owner that needs to adjust a format (display width, guides) makes its own.
//
// Thread contract: the identity fields never change after construction;
// displayWidth and the two rectangles may be read and written from any thread
// (each rectangle is read and replaced whole).
class KVRDisplayMode : public KVRDeviceDisplayMode
{
public:
    using Ptr = std::shared_ptr<const KVRDisplayMode>;

    // A null name stores the generated name (generateName()). The rectangles
    // and frameRate() are derived once, here, from displayWidth and height.
    KVRDisplayMode(const QString &name, int64_t frameDuration, int64_t timeScale, int32_t width,
                   int32_t displayWidth, int32_t height, int32_t fieldDominance);
    // The same with the display width equal to the width.
    KVRDisplayMode(const QString &name, int64_t frameDuration, int64_t timeScale, int32_t width,
                   int32_t height, int32_t fieldDominance);

    KVRDisplayMode(const KVRDisplayMode &) = delete;
    KVRDisplayMode &operator=(const KVRDisplayMode &) = delete;

    QString name() const override { return m_name; }
    int64_t frameDuration() const override { return m_frameDuration; }
    int64_t timeScale() const override { return m_timeScale; }
    int32_t width() const override { return m_width; }
    int32_t height() const override { return m_height; }
    int32_t fieldDominance() const override { return m_fieldDominance; }

    std::optional<int32_t> displayWidth() const override { return m_displayWidth.load(); }
    std::optional<QRectF> safeAreaRect() const override;
    std::optional<QRectF> titleAreaRect() const override;

    // Changing the display width does not recompute the guide rectangles.
    void setDisplayWidth(int32_t displayWidth) { m_displayWidth.store(displayWidth); }
    void setSafeAreaRect(const QRectF &rect);
    void setTitleAreaRect(const QRectF &rect);

    // Frames (not fields) per second: timeScale / frameDuration.
    double frameRate() const { return m_frameRate; }

    // True unless the format is progressive (an unknown order is interlaced).
    bool interlaced() const { return m_fieldDominance != KVRFieldDominanceProgressive; }

    // The name a format gets when it is created without one: "1080i 59.94",
    // "720p 23.98", "4096 x 2160p 50", "NTSC", "PAL".
    QString generateName() const;

    // Same size, display width, time scale, frame duration and field
    // dominance; the names do not count.
    bool isEqualTo(const KVRDisplayMode &other) const;
    // The same comparison without the display width.
    bool isEqualToDeviceDisplayMode(const KVRDeviceDisplayMode &other) const;

    // --- The catalogue. Built once, on first use, from any thread; read-only
    // afterwards.

    // The 42 known formats, in catalogue order.
    static const QList<Ptr> &displayModesArray();
    // The same, keyed by name.
    static const QHash<QString, Ptr> &displayModesDictionary();

    // The entry named by the "KVRDefaultVideoMode" setting, or "1080i 59.94"
    // when it is absent. A stored name that is not in the catalogue gives a new
    // format equal to "1080i 59.94". Never fails.
    static Ptr defaultDisplayMode();

    // First entry in catalogue order with this size and display width, a frame
    // rate within 0.001 of framesPerSeconds (frames, not fields: 1080i 59.94 is
    // found with 29.97) and the same interlacing. When none matches, "Invalid
    // Display Mode" goes to the console and the default format is returned.
    static Ptr displayModeWithWidth(int32_t width, int32_t displayWidth, int32_t height,
                                    double framesPerSeconds, bool isInterlaced);
    // The entry with exactly this name; the default format (and the console
    // line) when there is none.
    static Ptr displayModeWithName(const QString &name);

    // "Unknown Field Order", "Lower Field First", "Upper Field First",
    // anything else "Progressive".
    static QString descriptionFromFieldDominance(int32_t fieldDominance);
    // One line for the logs: name, size, frame rate and field order.
    static QString descriptionForDisplayMode(const KVRDeviceDisplayMode &mode);
    // Display text of a four-character pixel format; empty for unknown codes.
    static QString stringFromBufferFormat(uint32_t bufferFormat);

private:
    QString m_name;
    const int64_t m_frameDuration;
    const int64_t m_timeScale;
    const int32_t m_width;
    std::atomic<int32_t> m_displayWidth;
    const int32_t m_height;
    const int32_t m_fieldDominance;
    const double m_frameRate;

    mutable std::mutex m_rectMutex; // guards the two rectangles
    QRectF m_safeAreaRect;
    QRectF m_titleAreaRect;
};
