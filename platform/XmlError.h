#pragma once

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

    bool operator==(const XmlError &other) const = default;

private:
    QString m_message;
    int m_line = 0;
    int m_column = 0;
    QString m_source;
};

} // namespace platform
