#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace platform {

// Property lists, XML and binary, read into and written from QVariant values.
//
//   property list   QVariant
//   dict            QVariantMap (written also from QVariantHash)
//   array           QVariantList (written also from QStringList)
//   string          QString
//   integer         qint64; quint64 for values above INT64_MAX
//                   (written from any integer type)
//   real            double (written also from float)
//   true / false    bool
//   date            QDateTime in UTC, millisecond resolution
//   data            QByteArray
//   uid             PropertyList::Uid (keyed archives; an XML dict whose only
//                   key is "CF$UID" reads as one)
//
// Reading detects the format. Outside input is held to limits: size, nesting
// depth and object count, and a binary list whose objects refer to one
// another in a loop, or so often that it would unfold into millions of
// values, is refused before it is decoded, as is a binary list with a text
// or key holding a NUL character (which libplist cannot hold, and on which
// it would abort the process). Malformed content is an error, never a
// partial or guessed value. XML property lists are read with our XML
// reader (no DTD, no entities, no network); binary ones and all writing go
// through libplist.
//
// Dates: the XML form holds whole seconds (fractions are dropped when
// writing it); the binary form keeps fractions. Dates are written from
// 1932-12-13 to 2069-01-19 only (libplist keeps the seconds from 2001 in 32
// bits); outside that range writing fails rather than store a wrong date.
//
// All functions are thread-safe.
class PropertyList
{
public:
    static inline const QString kDomain = QStringLiteral("platform.PropertyList");
    enum Code {
        ReadFailed = 1,       // the file could not be read
        Malformed = 2,        // not a property list, truncated or inconsistent
        LimitExceeded = 3,    // over the size, depth or object budget
        UnsupportedValue = 4, // a value that has no property-list form
        WriteFailed = 5,      // the file could not be written
    };

    enum class Format { Xml, Binary };

    // Refused above these.
    static constexpr qint64 kMaxBytes = 32ll * 1024 * 1024;
    static constexpr int kMaxDepth = 200;            // nested arrays and dicts
    static constexpr qint64 kMaxObjects = 2000000;   // values once unfolded

    // A keyed archive's object reference.
    struct Uid {
        quint64 value = 0;
        bool operator==(const Uid &other) const = default;
    };

    // The value of the property list in data; *format tells which form it was.
    static Result<QVariant> fromData(const QByteArray &data, Format *format = nullptr);
    // As fromData(); the error names the file.
    static Result<QVariant> readFile(const QString &path, Format *format = nullptr);

    // The property list of value in the format. UnsupportedValue names the
    // place of the offending value ("root", "root.Clip 0.Actions[2]").
    static Result<QByteArray> toData(const QVariant &value, Format format);

    // Writes toData() to path: atomically (AtomicFile: a failure leaves the
    // previous file whole) or, when atomically is false, over the file in place.
    static Error writeFile(const QString &path, const QVariant &value, Format format,
                           bool atomically = true);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::PropertyList::Uid)
