#include "platform/XmlDocument.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/XmlTree.h"

#include <QFile>

#include <libxml/parser.h>

#include <climits>
#include <memory>

namespace platform {

namespace {

struct FreeParser {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

Error failure(XmlError::Code code, XmlError problem, const QString &source = QString())
{
    if (!source.isEmpty())
        problem.setSource(source);
    return problem.toError(code);
}

// What one parse gathers through its context (never through libxml2's
// thread-global handlers, which another thread may be using).
struct ParseState {
    QList<XmlError> errors;
    XmlError documentType; // set when a refused declaration was met
};

void parserError(void *context, xmlError *error)
{
    auto *parser = static_cast<xmlParserCtxt *>(context);
    XmlTree::collectError(&static_cast<ParseState *>(parser->_private)->errors, error);
}

// "<!DOCTYPE" met where none is allowed: stop before its subset is read.
void refuseDocumentType(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
    auto *parser = static_cast<xmlParserCtxt *>(context);
    static_cast<ParseState *>(parser->_private)->documentType =
        XmlError(QStringLiteral("The document declares a document type."), parser->input ? parser->input->line : 0);
    xmlStopParser(parser);
}

constexpr qint64 kMaxEntityText = 4ll * 1024 * 1024;

Result<XmlDocument> parseData(const QByteArray &data, const XmlReadOptions &options, const QString &source)
{
    XmlTree::initialize();
    const qint64 limit = qMin<qint64>(options.maxBytes, INT_MAX);
    if (data.size() > limit)
        return failure(XmlError::LimitExceeded, XmlError(QStringLiteral("The document is larger than %1 bytes.").arg(limit)), source);
    if (data.isEmpty())
        return failure(XmlError::NotWellFormed, XmlError(QStringLiteral("The document is empty.")), source);

    std::unique_ptr<xmlParserCtxt, FreeParser> parser(xmlNewParserCtxt());
    if (!parser)
        return failure(XmlError::ReadFailed, XmlError(QStringLiteral("Out of memory.")), source);
    ParseState state;
    QList<XmlError> &errors = state.errors;
    parser->_private = &state;
    parser->sax->serror = parserError;
    if (options.refuseDocumentType)
        parser->sax->internalSubset = refuseDocumentType;
    XmlTree::ErrorScope scope(&errors);

    // NONET: nothing is fetched. Without NOENT, DTDLOAD, DTDATTR and DTDVALID
    // no external entity or DTD is ever loaded, and without HUGE the
    // parser's own limits on depth, text size and entity amplification hold.
    int flags = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
    if (options.recover)
        flags |= XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Entities in our files are at most a few words; a budget of a few
    // megabytes leaves room and stops amplification early.
    const XmlTree::Limits limits{options.maxDepth, qMin<qint64>(limit, kMaxEntityText)};

    // Strict reading of a document without a document type goes straight
    // into our tree; the others are read through libxml2's tree.
    if (!options.recover) {
        XmlElement root;
        XmlError streamError;
        switch (XmlTree::readWithoutTree(data, flags, limits, &errors, &root, &streamError)) {
        case XmlTree::StreamOutcome::Read:
            return XmlDocument(root);
        case XmlTree::StreamOutcome::NotWellFormed:
            return failure(XmlError::NotWellFormed,
                           errors.isEmpty() ? (streamError.message().isEmpty()
                                                   ? XmlError(QStringLiteral("The document is not well-formed XML."))
                                                   : streamError)
                                            : errors.first(),
                           source);
        case XmlTree::StreamOutcome::LimitExceeded:
            return failure(XmlError::LimitExceeded, streamError, source);
        case XmlTree::StreamOutcome::HasDocumentType:
            errors.clear();
            break;
        }
    }
    XmlTree::DocPtr doc(xmlCtxtReadMemory(parser.get(), data.constData(), int(data.size()),
                                          nullptr, nullptr, flags));
    if (options.refuseDocumentType && state.documentType.isNull() && doc && (doc->intSubset || doc->extSubset))
        state.documentType = XmlError(QStringLiteral("The document declares a document type."));
    if (!state.documentType.isNull())
        return failure(XmlError::DocumentType, state.documentType, source);
    const bool wellFormed = parser->wellFormed != 0;
    if (!doc || (!wellFormed && !options.recover)) {
        XmlError first = errors.isEmpty() ? XmlError(QStringLiteral("The document is not well-formed XML."))
                                          : errors.first();
        return failure(XmlError::NotWellFormed, first, source);
    }
    XmlError conversionError;
    XmlElement root = XmlTree::fromLibxml(doc.get(), limits, &conversionError);
    if (root.isNull()) {
        const bool limitHit = xmlDocGetRootElement(doc.get()) != nullptr;
        return failure(limitHit ? XmlError::LimitExceeded : XmlError::NotWellFormed, conversionError, source);
    }
    return XmlDocument(root);
}

} // namespace

Result<XmlDocument> XmlDocument::fromData(const QByteArray &data, const XmlReadOptions &options)
{
    return parseData(data, options, QString());
}

Result<XmlDocument> XmlDocument::fromFile(const QString &path, const XmlReadOptions &options)
{
    QFile file(path);
    QString why;
    if (!RegularFile::open(&file, &why))
        return failure(XmlError::ReadFailed, XmlError(QStringLiteral("The file couldn\u2019t be opened: %1").arg(why)), path);
    const qint64 limit = qMin<qint64>(options.maxBytes, INT_MAX);
    if (file.size() > limit)
        return failure(XmlError::LimitExceeded, XmlError(QStringLiteral("The file is larger than %1 bytes.").arg(limit)), path);
    // One byte over the limit is read so that a file still growing is caught too.
    const QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(XmlError::ReadFailed, XmlError(QStringLiteral("The file couldn\u2019t be read: %1.").arg(file.errorString())), path);
    return parseData(data, options, path);
}

Result<QByteArray> XmlDocument::toData() const
{
    if (m_root.isNull())
        return failure(XmlError::WriteFailed, XmlError(QStringLiteral("The document has no root element.")));
    XmlError buildError;
    QByteArray text = XmlTree::toText(m_root, &buildError);
    if (text.isNull())
        return failure(XmlError::WriteFailed, buildError);
    return text;
}

Error XmlDocument::save(const QString &path) const
{
    const Result<QByteArray> data = toData();
    if (!data) {
        QVariantMap information = data.error().information();
        information.insert(QStringLiteral("Path"), path);
        return Error(data.error().domain(), data.error().code(),
                     QStringLiteral("The file \u201C%1\u201D couldn\u2019t be saved: %2").arg(path, data.error().description()),
                     information);
    }
    QString message;
    if (!AtomicFile::write(path, *data, &message))
        return Error(XmlError::kDomain, XmlError::WriteFailed, message, {{QStringLiteral("Path"), path}});
    return {};
}

} // namespace platform
