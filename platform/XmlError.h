#pragma once

#include "platform/Error.h"

#include <QString>

namespace platform {

// One problem found in an XML document: a parse error, a limit that was hit,
// a validation failure or a write failure, with the place in the document
// where it was found (line and column are 0 when unknown).
//
// A value type; safe to copy between threads.
class XmlError
{
public:
    // Domain and codes of the platform::Error values the XML classes answer.
    // The information holds "Line", "Column" and "Path" where known.
    static inline const QString kDomain = QStringLiteral("platform.Xml");
    enum Code {
        ReadFailed = 1,    // the file could not be read
        NotWellFormed = 2, // not XML, or no root element
        LimitExceeded = 3, // over the size, depth or entity budget
        WriteFailed = 4,   // the tree cannot be written, or the file not saved
        InvalidSchema = 5, // a schema that cannot be loaded
        NotValid = 6,      // a document that its schema rejects
        DocumentType = 7,  // a document type declaration where the reader refuses one
    };

    XmlError() = default;
    explicit XmlError(QString message, int line = 0, int column = 0);

    bool isNull() const { return m_message.isEmpty(); }

    QString message() const { return m_message; }
    int line() const { return m_line; }
    int column() const { return m_column; }

    // The file or resource the document came from; empty for data.
    QString source() const { return m_source; }
    void setSource(const QString &source) { m_source = source; }

    // "<source>: line 3, column 7: <message>" with the known parts only.
    QString description() const;

    // This problem as an error of the XML domain with the code.
    Error toError(Code code) const;

    bool operator==(const XmlError &other) const = default;

private:
    QString m_message;
    int m_line = 0;
    int m_column = 0;
    QString m_source;
};

} // namespace platform
