#pragma once

#include <QString>
#include <QStringList>

// The English texts of the message keys that reach the user (alerts, the
// log window, status labels, the technical log's shown lines): one table,
// so that no key is ever shown in place of its text.
//
// Threads: any; the table is constant.
class LocalizedStrings
{
public:
    // The text of `key`; a key missing from the table answers itself and
    // says so once on the console, so that the omission is seen in testing.
    static QString localizedString(const char *key);
    // Every key of the table.
    static QStringList keys();
    // Whether a text reads as a code name rather than words for a person:
    // one word with an inner capital or an underscore ("KVREngineMessage...",
    // "no_output").
    static bool looksLikeIdentifier(const QString &text);
};
