#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/Utilities/CharacterSet.h"
#include "KVRIOLib/Utilities/Color.h"

#include <QString>
#include <QTextCharFormat>
#include <QVariant>

#include <mutex>
#include <optional>

// Display formats of KVRTimeFormatter (stored values).
enum KVRTimeFormatterFormat : int32_t {
    KVRTimeFormatClock = 0,          // [-]HH:MM:SS; typed H:M:S or digits
    KVRTimeFormatMinutesTenths = 1,  // [-]MM:SS.s (minutes not wrapped at the hour)
    KVRTimeFormatClockTenths = 2,    // [-]HH:MM:SS.s
    KVRTimeFormatTimecode = 3,       // HH:MM:SS:FF (";" under drop frame), no sign; typed H:M:S:F or digits
    KVRTimeFormatHoursMinutes = 4,   // [-]HH:MM; typed H:M or digits
};

// Turns durations and positions in seconds into the texts of the playlist
// window, the clip inspector and the time readouts, and typed text back into
// seconds.
//
// Values outside [minForStringValue, maxForStringValue] show substitute texts;
// leading zero fields can be drawn lighter, and the last 30 s of a count-down
// orange and the last 10 s red.
//
// Threads: meant for the main thread. The object-valued settings (limits,
// substitute texts) are read and replaced whole under a lock, so the shared
// formatter can also format from another thread while the main thread
// reconfigures it; the plain settings are changed on the main thread only.
class KVRTimeFormatter
{
public:
    KVRTimeFormatter();
    KVRTimeFormatter(const KVRTimeFormatter &) = delete;
    KVRTimeFormatter &operator=(const KVRTimeFormatter &) = delete;

    // The one shared formatter, in format 0, made on the first call.
    static KVRTimeFormatter &sharedTimeFormatter();

    // The text of a value: a text is answered unchanged; a number (seconds)
    // is formatted by format().
    QString stringForObjectValue(const QVariant &object) const;

    // The same text in the default format, its leading zero fields dimmed
    // (make0Lighter) and, for a count-down (makeCountDownColor), its last
    // three characters coloured.
    AttributedString attributedStringForObjectValue(const QVariant &object,
                                                    const QTextCharFormat &defaultAttributes) const;

    // Reads typed text into seconds (formats 0, 3 and 4; others give 0 and
    // false). Text that doesn't match the format's pattern is read digit by
    // digit; text without digits reads 0. The result is held within
    // minimum()/maximum(). errorDescription is never set.
    bool getObjectValue(QVariant *object, const QString &string, QString *errorDescription = nullptr) const;
    double doubleValueFromString(const QString &string, QString *errorDescription = nullptr) const;

    static QString stringRemovingCharactersFromCharacterSet(const CharacterSet &set, const QString &string);
    static QString stringKeepingCharactersFromCharacterSet(const CharacterSet &set, const QString &string);

    // Plain settings.
    int32_t format() const { return m_format; }
    void setFormat(int32_t format) { m_format = format; }
    bool dropFrame() const { return m_dropFrame; }
    void setDropFrame(bool dropFrame) { m_dropFrame = dropFrame; }
    double framesPerSeconds() const { return m_framesPerSeconds; }
    void setFramesPerSeconds(double framesPerSeconds) { m_framesPerSeconds = framesPerSeconds; }
    bool make0Lighter() const { return m_make0Lighter; }
    void setMake0Lighter(bool make0Lighter) { m_make0Lighter = make0Lighter; }
    bool makeCountDownColor() const { return m_makeCountDownColor; }
    void setMakeCountDownColor(bool makeCountDownColor) { m_makeCountDownColor = makeCountDownColor; }
    bool allowMoreThan24Hours() const { return m_allowMoreThan24Hours; }
    void setAllowMoreThan24Hours(bool allow) { m_allowMoreThan24Hours = allow; }

    // Object settings (nothing = not set).
    std::optional<double> maxForStringValue() const;
    void setMaxForStringValue(std::optional<double> value);
    std::optional<double> minForStringValue() const;
    void setMinForStringValue(std::optional<double> value);
    std::optional<double> maximum() const;
    void setMaximum(std::optional<double> value);
    std::optional<double> minimum() const;
    void setMinimum(std::optional<double> value);
    QString aboveMaxString() const;
    void setAboveMaxString(const QString &text);
    QString belowMinString() const;
    void setBelowMinString(const QString &text);

    // Colours of the count-down (green and gray are for the callers' use).
    Color greenColor() const { return m_greenColor; }
    Color redColor() const { return m_redColor; }
    Color orangeColor() const { return m_orangeColor; }
    Color grayColor() const { return m_grayColor; }

private:
    void setupInit();

    int32_t m_format = KVRTimeFormatClockTenths;
    bool m_dropFrame = true;
    double m_framesPerSeconds = 30000.0 / 1001.0;
    bool m_make0Lighter = true;
    bool m_makeCountDownColor = false;
    bool m_allowMoreThan24Hours = true;

    mutable std::mutex m_lock; // guards the object settings below
    std::optional<double> m_maxForStringValue;
    std::optional<double> m_minForStringValue;
    QString m_aboveMaxString;
    QString m_belowMinString;
    std::optional<double> m_maximum;
    std::optional<double> m_minimum;

    Color m_greenColor;
    Color m_redColor;
    Color m_orangeColor;
    Color m_grayColor;
};
