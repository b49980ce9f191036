#include "platform/XmlDocument.h"

#include "platform/AtomicFile.h"
#include "platform/XmlTree.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <memory>

namespace platform {

namespace {

struct FreeParser {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

XmlDocument failRead(XmlError *error, XmlError value, const QString &source = QString())
{
    if (error) {
        if (!source.isEmpty())
            value.setSource(source);
        *error = value;
    }
    return {};
}

// Collects the parser's errors through the context (never through libxml2's
// thread-global handlers, which another thread may be using).
void parserError(void *context, xmlError *error)
{
    auto *parser = static_cast<xmlParserCtxt *>(context);
    XmlTree::collectError(parser->_private, error);
}

constexpr qint64 kMaxEntityText = 4ll * 1024 * 1024;

} // namespace

XmlDocument XmlDocument::fromData(const QByteArray &data, XmlError *error, const XmlReadOptions &options)
{
    XmlTree::initialize();
    const qint64 limit = qMin<qint64>(options.maxBytes, INT_MAX);
    if (data.size() > limit)
        return failRead(error, XmlError(QStringLiteral("The document is larger than %1 bytes").arg(limit)));
    if (data.isEmpty())
        return failRead(error, XmlError(QStringLiteral("The document is empty")));

    std::unique_ptr<xmlParserCtxt, FreeParser> parser(xmlNewParserCtxt());
    if (!parser)
        return failRead(error, XmlError(QStringLiteral("Out of memory")));
    QList<XmlError> errors;
    parser->_private = &errors;
    parser->sax->serror = parserError;

    // NONET: nothing is fetched. Without NOENT, DTDLOAD, DTDATTR and DTDVALID
    // no external entity or DTD is ever loaded, and without HUGE the
    // parser's own limits on depth, text size and entity amplification hold.
    int flags = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
    if (options.recover)
        flags |= XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlTree::DocPtr doc(xmlCtxtReadMemory(parser.get(), data.constData(), int(data.size()),
                                          nullptr, nullptr, flags));
    const bool wellFormed = parser->wellFormed != 0;
    if (!doc || (!wellFormed && !options.recover)) {
        XmlError first = errors.isEmpty() ? XmlError(QStringLiteral("The document is not well-formed XML"))
                                          : errors.first();
        return failRead(error, first);
    }
    // Entities in our files are at most a few words; a budget of a few
    // megabytes leaves room and stops amplification early.
    const XmlTree::Limits limits{options.maxDepth, qMin<qint64>(limit, kMaxEntityText)};
    XmlError conversionError;
    XmlElement root = XmlTree::fromLibxml(doc.get(), limits, &conversionError);
    if (root.isNull())
        return failRead(error, conversionError);
    return XmlDocument(root);
}

XmlDocument XmlDocument::fromFile(const QString &path, XmlError *error, const XmlReadOptions &options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failRead(error, XmlError(QStringLiteral("The file couldn\u2019t be opened: %1").arg(file.errorString())), path);
    const qint64 limit = qMin<qint64>(options.maxBytes, INT_MAX);
    if (file.size() > limit)
        return failRead(error, XmlError(QStringLiteral("The file is larger than %1 bytes").arg(limit)), path);
    // Read one byte over the limit so that a file still growing is caught too.
    const QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return failRead(error, XmlError(QStringLiteral("The file couldn\u2019t be read: %1").arg(file.errorString())), path);
    XmlError parseError;
    XmlDocument document = fromData(data, &parseError, options);
    if (document.isNull())
        return failRead(error, parseError, path);
    return document;
}

QByteArray XmlDocument::toData(XmlError *error) const
{
    if (m_root.isNull()) {
        if (error)
            *error = XmlError(QStringLiteral("The document has no root element"));
        return {};
    }
    XmlTree::DocPtr doc = XmlTree::toLibxml(m_root, error);
    if (!doc)
        return {};
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
    if (!buffer) {
        if (error)
            *error = XmlError(QStringLiteral("The document couldn\u2019t be written"));
        return {};
    }
    QByteArray out(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);
    return out;
}

bool XmlDocument::save(const QString &path, XmlError *error) const
{
    XmlError writeError;
    const QByteArray data = toData(&writeError);
    if (data.isEmpty()) {
        if (error) {
            writeError.setSource(path);
            *error = writeError;
        }
        return false;
    }
    QString message;
    if (!AtomicFile::write(path, data, &message)) {
        if (error)
            *error = XmlError(message);
        return false;
    }
    return true;
}

} // namespace platform
