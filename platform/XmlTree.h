#pragma once

#include "platform/XmlElement.h"
#include "platform/XmlError.h"

#include <QByteArray>
#include <QList>

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>

namespace platform {

// The bridge between our element tree and libxml2's, used by XmlDocument and
// XmlSchema only. Nothing outside these classes sees a libxml2 type.
//
// Thread-safe: every function works on the trees it is given; initialize()
// sets up the library once per process.
class XmlTree
{
public:
    struct FreeDoc {
        void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
    };
    using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

    struct Limits {
        int maxDepth = 0;             // deepest element nesting accepted
        qint64 maxEntityText = 0;     // characters that entity references may add
    };

    // Initialises libxml2 once and installs an external-entity loader that
    // refuses anything but local files, so that no XML or schema read by
    // this process ever reaches the network.
    static void initialize();

    // A libxml2 document for root, with namespaces resolved (for schema
    // validation) and the line numbers of a read tree kept (for messages).
    // Text and attribute values lose the characters XML 1.0 cannot hold.
    // Null with *error set when a name is not a valid XML name or a prefix
    // is not declared.
    static DocPtr toLibxml(const XmlElement &root, XmlError *error);

    // The document of root as UTF-8 text, byte for byte what libxml2 writes
    // for toLibxml(root) (xmlDocDumpFormatMemoryEnc, "UTF-8", formatted),
    // refused in the same cases, but written straight from our tree: a
    // playlist of thousands of clips is saved without building libxml2's
    // tree first. A null array with *error set when the tree cannot be
    // written.
    static QByteArray toText(const XmlElement &root, XmlError *error);

    // Our tree for a parsed document's root element. Entity references to
    // internal entities are expanded within the limits; external entities
    // were never loaded and contribute nothing. White-space-only text between
    // child elements is dropped unless xml:space="preserve" is in force.
    static XmlElement fromLibxml(xmlDoc *doc, const Limits &limits, XmlError *error);

    // How reading a document without libxml2's tree went.
    enum class StreamOutcome {
        Read,            // *root is the document's root element
        HasDocumentType, // not read: read it through libxml2's tree (fromLibxml)
        NotWellFormed,   // errors hold the parser's errors
        LimitExceeded,   // *error says which
    };
    // Our tree for the document, read straight from libxml2's parser with
    // the flags (as fromLibxml would give it from libxml2's tree of the same
    // document), when it has no document type declaration. The parser's
    // errors go to errors as collectError() puts them.
    static StreamOutcome readWithoutTree(const QByteArray &data, int flags, const Limits &limits,
                                         QList<XmlError> *errors, XmlElement *root, XmlError *error);

    // Appends libxml2's structured errors of level "error" and above to the
    // QList<XmlError> given as user data; warnings are dropped.
    static void collectError(void *errors, xmlError *error);
    static XmlError toXmlError(const xmlError *error);

    // While it lives, libxml2 errors raised on this thread without a context
    // of ours (schema includes, I/O) go to errors instead of standard error.
    class ErrorScope
    {
    public:
        explicit ErrorScope(QList<XmlError> *errors);
        ~ErrorScope();
        ErrorScope(const ErrorScope &) = delete;
        ErrorScope &operator=(const ErrorScope &) = delete;

    private:
        xmlStructuredErrorFunc m_previousHandler;
        void *m_previousContext;
    };

    // Removes the characters that XML 1.0 documents cannot contain.
    static QString xmlSafe(const QString &text);

private:
    class Builder;
    class OpenElement;
    class Reader;
    class StreamReader;
    class Writer;
};

} // namespace platform
