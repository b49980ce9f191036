#pragma once

#include "playlist/ServiceSlot.h"

#include <QDateTime>
#include <QString>

// Dates as the playlist files store them, in the application's one formatter.
class FileDateService : public ServiceSlot<FileDateService>
{
public:
    virtual ~FileDateService() = default;

    // The date as text in the pattern "yyyy-MM-dd HH:mm:ss", local time; the
    // empty text for an invalid date. Any thread.
    virtual QString XMLStringWithDate(const QDateTime &date) const = 0;
    // The date a text in that pattern stands for (local time); an invalid
    // date when the text does not fit. Any thread.
    virtual QDateTime dateWithXMLString(const QString &text) const = 0;
};
