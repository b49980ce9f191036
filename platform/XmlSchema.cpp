#include "platform/XmlSchema.h"

#include "platform/XmlTree.h"

#include <QFile>

#include <libxml/xmlschemas.h>

#include <climits>

namespace platform {

namespace {

struct FreeParser {
    void operator()(xmlSchemaParserCtxt *context) const { xmlSchemaFreeParserCtxt(context); }
};
struct FreeValidator {
    void operator()(xmlSchemaValidCtxt *context) const { xmlSchemaFreeValidCtxt(context); }
};

// Schemas are small; anything near this is not one of ours.
constexpr qint64 kMaxSchemaBytes = 16ll * 1024 * 1024;

XmlSchema failLoad(XmlError *error, XmlError value, const QString &source)
{
    if (error) {
        if (!source.isEmpty() && value.source().isEmpty())
            value.setSource(source);
        *error = value;
    }
    return {};
}

} // namespace

XmlSchema XmlSchema::fromFile(const QString &path, XmlError *error)
{
    XmlTree::initialize();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failLoad(error, XmlError(QStringLiteral("The schema couldn\u2019t be opened: %1").arg(file.errorString())), path);
    if (file.size() > kMaxSchemaBytes)
        return failLoad(error, XmlError(QStringLiteral("The schema is larger than %1 bytes").arg(kMaxSchemaBytes)), path);
    file.close();

    std::unique_ptr<xmlSchemaParserCtxt, FreeParser> parser(
        xmlSchemaNewParserCtxt(QFile::encodeName(path).constData()));
    if (!parser)
        return failLoad(error, XmlError(QStringLiteral("Out of memory")), path);
    QList<XmlError> errors;
    xmlSchemaSetParserStructuredErrors(parser.get(), XmlTree::collectError, &errors);
    xmlSchema *schema = xmlSchemaParse(parser.get());
    if (!schema) {
        return failLoad(error, errors.isEmpty() ? XmlError(QStringLiteral("The schema couldn\u2019t be read"))
                                                : errors.first(), path);
    }
    XmlSchema result;
    result.m_schema = std::shared_ptr<void>(schema, [](void *s) { xmlSchemaFree(static_cast<xmlSchema *>(s)); });
    return result;
}

XmlSchema XmlSchema::fromData(const QByteArray &data, XmlError *error)
{
    XmlTree::initialize();
    if (data.size() > kMaxSchemaBytes)
        return failLoad(error, XmlError(QStringLiteral("The schema is larger than %1 bytes").arg(kMaxSchemaBytes)), {});
    std::unique_ptr<xmlSchemaParserCtxt, FreeParser> parser(
        xmlSchemaNewMemParserCtxt(data.constData(), int(data.size())));
    if (!parser)
        return failLoad(error, XmlError(QStringLiteral("Out of memory")), {});
    QList<XmlError> errors;
    xmlSchemaSetParserStructuredErrors(parser.get(), XmlTree::collectError, &errors);
    xmlSchema *schema = xmlSchemaParse(parser.get());
    if (!schema) {
        return failLoad(error, errors.isEmpty() ? XmlError(QStringLiteral("The schema couldn\u2019t be read"))
                                                : errors.first(), {});
    }
    XmlSchema result;
    result.m_schema = std::shared_ptr<void>(schema, [](void *s) { xmlSchemaFree(static_cast<xmlSchema *>(s)); });
    return result;
}

QList<XmlError> XmlSchema::validate(const XmlDocument &document) const
{
    if (!m_schema)
        return {XmlError(QStringLiteral("No schema to validate against"))};
    if (document.isNull())
        return {XmlError(QStringLiteral("The document has no root element"))};
    XmlError buildError;
    XmlTree::DocPtr doc = XmlTree::toLibxml(document.rootElement(), &buildError);
    if (!doc)
        return {buildError};

    std::unique_ptr<xmlSchemaValidCtxt, FreeValidator> validator(
        xmlSchemaNewValidCtxt(static_cast<xmlSchema *>(m_schema.get())));
    if (!validator)
        return {XmlError(QStringLiteral("Out of memory"))};
    QList<XmlError> errors;
    xmlSchemaSetValidStructuredErrors(validator.get(), XmlTree::collectError, &errors);
    const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
    if (result != 0 && errors.isEmpty()) {
        errors.append(result > 0 ? XmlError(QStringLiteral("The document is not valid"))
                                 : XmlError(QStringLiteral("The document couldn\u2019t be validated (internal error %1)").arg(result)));
    }
    return errors;
}

} // namespace platform
