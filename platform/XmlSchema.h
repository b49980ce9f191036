#pragma once

#include "platform/Error.h"
#include "platform/XmlDocument.h"
#include "platform/XmlError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace platform {

// A compiled W3C XML Schema (XSD) that documents are validated against.
//
// Schemas are our own resources. Loading one never touches the network:
// includes and imports are read from local files only. A document is always
// validated against the schema it is given, whatever schema location the
// document itself names.
//
// Thread-safe: one loaded schema may validate documents on several threads at
// once. Copies share the compiled schema.
class XmlSchema
{
public:
    // The null schema.
    XmlSchema() = default;

    bool isNull() const { return !m_schema; }

    // Fails with XmlError::InvalidSchema (the schema's own parse or compile
    // error) or ReadFailed. Relative includes resolve against the file's folder.
    static Result<XmlSchema> fromFile(const QString &path);
    // Relative includes resolve against the current folder.
    static Result<XmlSchema> fromData(const QByteArray &data);

    // Every problem found, in document order; an empty list means the
    // document is valid. Lines are those of the file the document was read
    // from (0 for elements built in memory). A null schema or document gives
    // one error.
    QList<XmlError> validate(const XmlDocument &document) const;

    // validate() as one error: null when the document is valid; otherwise
    // XmlError::NotValid whose description lists every problem, one a line
    // (information "Problems": the list of descriptions).
    Error check(const XmlDocument &document) const;

private:
    std::shared_ptr<void> m_schema; // xmlSchema
};

} // namespace platform
