#include "platform/XmlSchema.h"

#include "platform/XmlTree.h"

#include <QFile>
#include <QStringList>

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

Error failLoad(XmlError::Code code, XmlError problem, const QString &source)
{
    if (!source.isEmpty() && problem.source().isEmpty())
        problem.setSource(source);
    return problem.toError(code);
}

} // namespace

Result<XmlSchema> XmlSchema::fromFile(const QString &path)
{
    XmlTree::initialize();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failLoad(XmlError::ReadFailed, XmlError(QStringLiteral("The schema couldn\u2019t be opened: %1").arg(file.errorString())), path);
    if (file.size() > kMaxSchemaBytes)
        return failLoad(XmlError::LimitExceeded, XmlError(QStringLiteral("The schema is larger than %1 bytes").arg(kMaxSchemaBytes)), path);
    file.close();

    std::unique_ptr<xmlSchemaParserCtxt, FreeParser> parser(
        xmlSchemaNewParserCtxt(QFile::encodeName(path).constData()));
    if (!parser)
        return failLoad(XmlError::ReadFailed, XmlError(QStringLiteral("Out of memory.")), path);
    QList<XmlError> errors;
    xmlSchemaSetParserStructuredErrors(parser.get(), XmlTree::collectError, &errors);
    XmlTree::ErrorScope scope(&errors);
    xmlSchema *schema = xmlSchemaParse(parser.get());
    if (!schema) {
        return failLoad(XmlError::InvalidSchema, errors.isEmpty() ? XmlError(QStringLiteral("The schema couldn\u2019t be read"))
                                                : errors.first(), path);
    }
    XmlSchema result;
    result.m_schema = std::shared_ptr<void>(schema, [](void *s) { xmlSchemaFree(static_cast<xmlSchema *>(s)); });
    return Result<XmlSchema>(result);
}

Result<XmlSchema> XmlSchema::fromData(const QByteArray &data)
{
    XmlTree::initialize();
    if (data.size() > kMaxSchemaBytes)
        return failLoad(XmlError::LimitExceeded, XmlError(QStringLiteral("The schema is larger than %1 bytes").arg(kMaxSchemaBytes)), {});
    std::unique_ptr<xmlSchemaParserCtxt, FreeParser> parser(
        xmlSchemaNewMemParserCtxt(data.constData(), int(data.size())));
    if (!parser)
        return failLoad(XmlError::ReadFailed, XmlError(QStringLiteral("Out of memory.")), {});
    QList<XmlError> errors;
    xmlSchemaSetParserStructuredErrors(parser.get(), XmlTree::collectError, &errors);
    XmlTree::ErrorScope scope(&errors);
    xmlSchema *schema = xmlSchemaParse(parser.get());
    if (!schema) {
        return failLoad(XmlError::InvalidSchema, errors.isEmpty() ? XmlError(QStringLiteral("The schema couldn\u2019t be read"))
                                                : errors.first(), {});
    }
    XmlSchema result;
    result.m_schema = std::shared_ptr<void>(schema, [](void *s) { xmlSchemaFree(static_cast<xmlSchema *>(s)); });
    return Result<XmlSchema>(result);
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
    XmlTree::ErrorScope scope(&errors);
    const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
    if (result != 0 && errors.isEmpty()) {
        errors.append(result > 0 ? XmlError(QStringLiteral("The document is not valid"))
                                 : XmlError(QStringLiteral("The document couldn\u2019t be validated (internal error %1)").arg(result)));
    }
    return errors;
}

Error XmlSchema::check(const XmlDocument &document) const
{
    const QList<XmlError> problems = validate(document);
    if (problems.isEmpty())
        return {};
    QStringList descriptions;
    for (const XmlError &problem : problems)
        descriptions.append(problem.description());
    QVariantMap information{{QStringLiteral("Problems"), descriptions}};
    if (problems.first().line() > 0)
        information.insert(QStringLiteral("Line"), problems.first().line());
    return Error(XmlError::kDomain, XmlError::NotValid, descriptions.join(QLatin1Char('\n')), information);
}

} // namespace platform
