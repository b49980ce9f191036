/*
 * Converts between seconds and timecode text through VideoFormat, passing the stored frame rate
 * and drop-frame flag both ways. The attributed form builds on the plain text and only changes the
 * colour of its leading part.
 */
#include "ui/TimecodeFormatter.h"

#include "KVRIOLib/Utilities/VideoFormat.h"

#include <QColor>

TimecodeFormatter::TimecodeFormatter(double framesPerSecond, bool dropFrame)
    : m_framesPerSecond(framesPerSecond), m_dropFrame(dropFrame)
{
}

QString TimecodeFormatter::stringForObjectValue(const QVariant &object) const
{
    bool isNumber = false;
    const double seconds = object.toDouble(&isNumber);
    // QVariant would also convert a numeric string such as "12", so strings are refused by type.
    if (!isNumber || object.metaType().id() == QMetaType::QString)
        return QString();
    return VideoFormat::timeCodeStringWithSeconds(seconds, m_framesPerSecond, m_dropFrame);
}

bool TimecodeFormatter::getObjectValue(QVariant *object, const QString &string, QString *) const
{
    // A null object is allowed; the text is then not read.
    if (object)
        *object = VideoFormat::durationInSecondsWithString(string, m_framesPerSecond, m_dropFrame);
    return true;
}

AttributedString TimecodeFormatter::attributedStringWithSeconds(const QTextCharFormat &defaultAttributes,
                                                                double seconds) const
{
    const QString text = stringForObjectValue(seconds);
    AttributedString result(text, defaultAttributes);
    int count = 0;
    // "00:00:12:05" gives 6, stopping at the '1'; a ';' stops the count too.
    while (count < text.size() && (text.at(count) == u'0' || text.at(count) == u':'))
        ++count;
    // "00:00:00:00" has 11 characters, so 7 are dimmed and "0:00" stays. The max() keeps an empty
    // text at 0.
    if (count == text.size())
        count = std::max(0, static_cast<int>(text.size()) - 4);
    if (count > 0) {
        QTextCharFormat dim = defaultAttributes;
        QColor color = defaultAttributes.foreground().color();
        color.setAlphaF(0.1f);
        dim.setForeground(color);
        result.setAttributes(dim, 0, count);
    }
    return result;
}
