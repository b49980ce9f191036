#pragma once

#include "platform/Error.h"
#include "platform/XmlElement.h"
#include "platform/XmlError.h"

#include <QByteArray>
#include <QString>

namespace platform {

// Limits and modes of reading an XML document.
struct XmlReadOptions {
    static constexpr qint64 kDefaultMaxBytes = 128ll * 1024 * 1024;
    static constexpr int kDefaultMaxDepth = 128;

    // Larger input is refused before it is parsed.
    qint64 maxBytes = kDefaultMaxBytes;
    // Deeper element nesting is refused.
    int maxDepth = kDefaultMaxDepth;
    // Tidy reading: repairs what the parser can (unclosed elements, stray
    // '&') instead of failing; for probing a file's kind.
    bool recover = false;
    // Refuses a document that declares a document type, whatever its
    // encoding (XmlError::DocumentType): the parser stops at the declaration,
    // before any entity in it is declared or read. For files that never
    // carry one.
    bool refuseDocumentType = false;
};

// An XML document: reading with the protections outside input needs, and
// writing in the form our files use.
//
// Reading never touches the network, never loads a DTD and never expands
// external entities: a reference to one reads as nothing. Internal entities
// are expanded within a budget, so a document of nested entities ("billion
// laughs") fails with an error instead of exhausting memory. Input size and
// element depth are limited.
//
// Writing gives UTF-8 with the declaration <?xml version="1.0"
// encoding="UTF-8"?>, indented two spaces per level, elements in the order
// they were appended. Characters that XML 1.0 cannot hold are left out of
// text and attribute values.
//
// A value type (the root is implicitly shared). Reading and writing distinct
// documents may run on any threads at once.
class XmlDocument
{
public:
    // The null document (no root).
    XmlDocument() = default;
    explicit XmlDocument(const XmlElement &root) : m_root(root) {}

    bool isNull() const { return m_root.isNull(); }

    XmlElement rootElement() const { return m_root; }
    void setRootElement(const XmlElement &root) { m_root = root; }

    // Fails (XmlError::kDomain) when the data is not well-formed, has no
    // root element or is over a limit; the error's "Line" and "Column" point
    // into data.
    static Result<XmlDocument> fromData(const QByteArray &data,
                                        const XmlReadOptions &options = XmlReadOptions());
    // As fromData(); the error's "Path" is the file's.
    static Result<XmlDocument> fromFile(const QString &path,
                                        const XmlReadOptions &options = XmlReadOptions());

    // The document as pretty-printed UTF-8. Fails when the tree cannot be
    // written: no root, an unnamed element, an invalid name, an undeclared
    // prefix.
    Result<QByteArray> toData() const;

    // Writes toData() to path atomically (AtomicFile): on any failure the
    // previous file is left as it was.
    Error save(const QString &path) const;

private:
    XmlElement m_root;
};

} // namespace platform
