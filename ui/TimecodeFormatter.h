#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"

#include <QString>
#include <QTextCharFormat>
#include <QVariant>

// Timecode text of a number of seconds at a frame rate ("HH:MM:SS:FF", ";"
// before the frames under drop frame), and typed timecode back into seconds.
// The clip inspector's panes make their own.
//
// Threads: any, as long as the settings are not changed while another thread
// formats.
class TimecodeFormatter
{
public:
    TimecodeFormatter(double framesPerSecond = 25, bool dropFrame = false);

    // The timecode of a number of seconds; empty for anything else.
    QString stringForObjectValue(const QVariant &object) const;
    // The seconds read from the text; always true.
    bool getObjectValue(QVariant *object, const QString &string, QString *errorDescription = nullptr) const;
    // The timecode with its leading '0' and ':' characters at alpha 0.1; an
    // all-zero timecode keeps its last four characters undimmed.
    AttributedString attributedStringWithSeconds(const QTextCharFormat &defaultAttributes, double seconds) const;

    double framesPerSecond() const { return m_framesPerSecond; }
    void setFramesPerSecond(double framesPerSecond) { m_framesPerSecond = framesPerSecond; }
    bool dropFrame() const { return m_dropFrame; }
    void setDropFrame(bool dropFrame) { m_dropFrame = dropFrame; }

private:
    double m_framesPerSecond;
    bool m_dropFrame;
};
