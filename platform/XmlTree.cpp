#include "platform/XmlTree.h"

#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/xmlIO.h>
#include <libxml/entities.h>

#include <QUrl>

#include <mutex>

namespace platform {

namespace {

const char *toChars(const xmlChar *text)
{
    return reinterpret_cast<const char *>(text);
}

QString fromXmlChars(const xmlChar *text)
{
    return text ? QString::fromUtf8(toChars(text)) : QString();
}

// Only local files are opened: a URL with a scheme other than "file" (http,
// ftp, ...) is refused before libxml2's own loader could fetch it.
xmlParserInputPtr localOnlyEntityLoader(const char *url, const char *id, xmlParserCtxtPtr context)
{
    if (url) {
        const QString scheme = QUrl(QString::fromUtf8(url)).scheme().toLower();
        if (!scheme.isEmpty() && scheme != QLatin1String("file"))
            return nullptr; // the caller reports that the resource failed to load
    }
    return xmlNoNetExternalEntityLoader(url, id, context);
}

// Qualified name split at the first colon.
struct QName {
    QByteArray prefix;
    QByteArray local;
};

QName splitName(const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    const int colon = bytes.indexOf(':');
    if (colon < 0)
        return {QByteArray(), bytes};
    return {bytes.left(colon), bytes.mid(colon + 1)};
}

bool isNamespaceDeclaration(const QString &name)
{
    return name == QLatin1String("xmlns") || name.startsWith(QLatin1String("xmlns:"));
}

const xmlChar *xc(const QByteArray &bytes)
{
    return reinterpret_cast<const xmlChar *>(bytes.constData());
}

} // namespace

class XmlTree::Builder
{
public:
    explicit Builder(xmlDoc *doc) : m_doc(doc) {}

    xmlNode *build(const XmlElement &element, xmlNode *parent, XmlError *error)
    {
        const QString name = element.name();
        if (name.isEmpty())
            return fail(error, QStringLiteral("An element has no name"), element);
        if (xmlValidateQName(reinterpret_cast<const xmlChar *>(name.toUtf8().constData()), 0) != 0)
            return fail(error, QStringLiteral("\"%1\" is not a valid element name").arg(name), element);

        const QName qname = splitName(name);
        xmlNode *node = xmlNewDocNode(m_doc, nullptr, xc(qname.local), nullptr);
        if (!node)
            return fail(error, QStringLiteral("Out of memory"), element);
        if (element.lineNumber() > 0)
            node->line = static_cast<unsigned short>(qMin(element.lineNumber(), 65535));
        if (parent)
            xmlAddChild(parent, node);
        else
            xmlDocSetRootElement(m_doc, node);

        const QList<XmlElement::Attribute> attributes = element.attributes();
        // Declarations first: the element's own name and attributes may use them.
        for (const auto &attribute : attributes) {
            if (!isNamespaceDeclaration(attribute.name))
                continue;
            const QName declared = splitName(attribute.name);
            const QByteArray prefix = declared.prefix.isEmpty() ? QByteArray() : declared.local;
            if (!prefix.isEmpty() && (prefix == "xml" || prefix == "xmlns"
                                      || xmlValidateNCName(xc(prefix), 0) != 0))
                return fail(error, QStringLiteral("\"%1\" is not a valid namespace declaration").arg(attribute.name), element);
            const QByteArray uri = xmlSafe(attribute.value).toUtf8();
            if (!xmlNewNs(node, xc(uri), prefix.isEmpty() ? nullptr : xc(prefix)))
                return fail(error, QStringLiteral("Namespace \"%1\" is declared twice").arg(attribute.name), element);
        }
        if (!qname.prefix.isEmpty()) {
            xmlNs *ns = xmlSearchNs(m_doc, node, xc(qname.prefix));
            if (!ns)
                return fail(error, QStringLiteral("The prefix of \"%1\" is not declared").arg(name), element);
            xmlSetNs(node, ns);
        } else if (xmlNs *ns = xmlSearchNs(m_doc, node, nullptr)) {
            xmlSetNs(node, ns);
        }
        for (const auto &attribute : attributes) {
            if (isNamespaceDeclaration(attribute.name))
                continue;
            if (xmlValidateQName(xc(attribute.name.toUtf8()), 0) != 0)
                return fail(error, QStringLiteral("\"%1\" is not a valid attribute name").arg(attribute.name), element);
            const QName aname = splitName(attribute.name);
            xmlNs *ns = nullptr;
            if (!aname.prefix.isEmpty()) {
                ns = xmlSearchNs(m_doc, node, xc(aname.prefix));
                if (!ns)
                    return fail(error, QStringLiteral("The prefix of \"%1\" is not declared").arg(attribute.name), element);
            }
            const QByteArray value = xmlSafe(attribute.value).toUtf8();
            if (!xmlNewNsProp(node, ns, xc(aname.local), xc(value)))
                return fail(error, QStringLiteral("Attribute \"%1\" cannot be set").arg(attribute.name), element);
        }
        for (int i = 0; i < element.nodeCount(); ++i) {
            if (element.nodeIsText(i)) {
                const QByteArray text = xmlSafe(element.nodeText(i)).toUtf8();
                xmlNode *textNode = xmlNewDocTextLen(m_doc, xc(text), text.size());
                if (!textNode)
                    return fail(error, QStringLiteral("Out of memory"), element);
                xmlAddChild(node, textNode);
            } else if (!build(element.nodeElement(i), node, error)) {
                return nullptr;
            }
        }
        return node;
    }

private:
    static xmlNode *fail(XmlError *error, const QString &message, const XmlElement &element)
    {
        if (error)
            *error = XmlError(message, element.lineNumber());
        return nullptr;
    }

    xmlDoc *m_doc;
};

class XmlTree::Reader
{
public:
    Reader(xmlDoc *doc, const XmlTree::Limits &limits) : m_doc(doc), m_limits(limits) {}

    XmlElement element(xmlNode *node, int depth, bool preserveSpace, XmlError *error)
    {
        if (depth > m_limits.maxDepth) {
            fail(error, QStringLiteral("Elements are nested deeper than %1 levels").arg(m_limits.maxDepth),
                 int(xmlGetLineNo(node)));
            return {};
        }
        XmlElement result(qualified(node->ns, node->name));
        result.setLineNumber(int(xmlGetLineNo(node)));
        for (xmlNs *ns = node->nsDef; ns; ns = ns->next)
            result.setNamespace(fromXmlChars(ns->prefix), fromXmlChars(ns->href));
        for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
            XmlElement value;
            if (!content(attr->children, value, depth, true, 0, error))
                return {};
            const QString name = qualified(attr->ns, attr->name);
            result.setAttribute(name, value.text());
            if (name == QLatin1String("xml:space"))
                preserveSpace = value.text() == QLatin1String("preserve");
        }
        if (!content(node->children, result, depth, preserveSpace, 0, error))
            return {};
        if (!preserveSpace && result.hasChildElements())
            dropBlankText(result);
        return result;
    }

private:
    // Appends the nodes of list (and what internal entity references stand
    // for) to into.
    bool content(xmlNode *list, XmlElement &into, int depth, bool preserveSpace, int entityDepth,
                 XmlError *error)
    {
        for (xmlNode *node = list; node; node = node->next) {
            switch (node->type) {
            case XML_ELEMENT_NODE: {
                XmlElement child = element(node, depth + 1, preserveSpace, error);
                if (child.isNull())
                    return false;
                into.appendChild(child);
                break;
            }
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                into.appendText(fromXmlChars(node->content));
                break;
            case XML_ENTITY_REF_NODE: {
                xmlEntity *entity = xmlGetDocEntity(m_doc, node->name);
                // External entities are never loaded; their references stay empty.
                if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY)
                    break;
                if (entityDepth >= 16) {
                    fail(error, QStringLiteral("Entity references are nested too deeply"), int(xmlGetLineNo(node)));
                    return false;
                }
                XmlElement expansion(QString{});
                if (!content(entity->children, expansion, depth, preserveSpace, entityDepth + 1, error))
                    return false;
                if (!spend(expansion, node, error))
                    return false;
                for (int i = 0; i < expansion.nodeCount(); ++i) {
                    if (expansion.nodeIsText(i))
                        into.appendText(expansion.nodeText(i));
                    else
                        into.appendChild(expansion.nodeElement(i));
                }
                break;
            }
            default: // comments, processing instructions, DTD nodes
                break;
            }
        }
        return true;
    }

    // Entities can multiply text far beyond the size of the input; their
    // expansion is charged against a budget.
    bool spend(const XmlElement &expansion, xmlNode *node, XmlError *error)
    {
        m_entityText += expansion.text().size() + 16 * expansion.childElements().size();
        if (m_entityText > m_limits.maxEntityText) {
            fail(error, QStringLiteral("Entity references expand to more text than allowed"), int(xmlGetLineNo(node)));
            return false;
        }
        return true;
    }

    static void dropBlankText(XmlElement &element)
    {
        XmlElement kept(element.name());
        kept.setLineNumber(element.lineNumber());
        for (const auto &attribute : element.attributes())
            kept.setAttribute(attribute.name, attribute.value);
        for (int i = 0; i < element.nodeCount(); ++i) {
            if (!element.nodeIsText(i))
                kept.appendChild(element.nodeElement(i));
            else if (!element.nodeText(i).trimmed().isEmpty())
                kept.appendText(element.nodeText(i));
        }
        element = kept;
    }

    static QString qualified(xmlNs *ns, const xmlChar *name)
    {
        const QString local = fromXmlChars(name);
        if (ns && ns->prefix)
            return fromXmlChars(ns->prefix) + QLatin1Char(':') + local;
        return local;
    }

    static void fail(XmlError *error, const QString &message, int line)
    {
        if (error)
            *error = XmlError(message, line > 0 ? line : 0);
    }

    xmlDoc *m_doc;
    XmlTree::Limits m_limits;
    qint64 m_entityText = 0;
};

void XmlTree::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(localOnlyEntityLoader);
    });
}

XmlTree::DocPtr XmlTree::toLibxml(const XmlElement &root, XmlError *error)
{
    initialize();
    DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    if (!doc) {
        if (error)
            *error = XmlError(QStringLiteral("Out of memory"));
        return {};
    }
    doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar *>("UTF-8"));
    Builder builder(doc.get());
    if (!builder.build(root, nullptr, error))
        return {};
    return doc;
}

XmlElement XmlTree::fromLibxml(xmlDoc *doc, const Limits &limits, XmlError *error)
{
    xmlNode *root = xmlDocGetRootElement(doc);
    if (!root) {
        if (error)
            *error = XmlError(QStringLiteral("The document has no root element"));
        return {};
    }
    Reader reader(doc, limits);
    return reader.element(root, 1, false, error);
}

void XmlTree::collectError(void *errors, xmlError *error)
{
    if (!errors || !error || error->level < XML_ERR_ERROR)
        return;
    auto *list = static_cast<QList<XmlError> *>(errors);
    // A runaway document can raise a great many; the first ones tell the story.
    if (list->size() < 1000)
        list->append(toXmlError(error));
}

XmlError XmlTree::toXmlError(const xmlError *error)
{
    if (!error)
        return {};
    QString message = error->message ? QString::fromUtf8(error->message).trimmed()
                                     : QStringLiteral("Unknown XML error %1").arg(error->code);
    return XmlError(message, qMax(error->line, 0), qMax(error->int2, 0));
}

// libxml2's handler variables are per thread in its threaded build.
XmlTree::ErrorScope::ErrorScope(QList<XmlError> *errors)
    : m_previousHandler(xmlStructuredError), m_previousContext(xmlStructuredErrorContext)
{
    xmlSetStructuredErrorFunc(errors, collectError);
}

XmlTree::ErrorScope::~ErrorScope()
{
    xmlSetStructuredErrorFunc(m_previousContext, m_previousHandler);
}

QString XmlTree::xmlSafe(const QString &text)
{
    // Fast path: most text holds nothing to remove.
    bool clean = true;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF
            || c.isSurrogate()) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF
            || c.isSurrogate())
            continue;
        out += c;
    }
    return out;
}

} // namespace platform
