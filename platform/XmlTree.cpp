#include "platform/XmlTree.h"

#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/xmlIO.h>
#include <libxml/entities.h>
#include <libxml/dict.h>
#include <libxml/SAX2.h>

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <utility>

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

class XmlTree::Writer
{
public:
    bool write(const XmlElement &root, XmlError *error)
    {
        append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        if (!element(root, 0, true, error))
            return false;
        append("\n");
        return true;
    }

    // The text written: the buffer cut to its length, not copied.
    QByteArray text()
    {
        m_out.truncate(m_length);
        return std::move(m_out);
    }

private:
    // A name as written, checked once however many elements bear it.
    struct Name {
        QByteArray bytes;  // UTF-8, prefix included
        QByteArray prefix; // empty: none
        bool valid = false; // a qualified name
    };

    // Names are mostly the same few strings shared by every element that
    // bears them: they are looked up by where their characters are (which
    // stays put while the tree is written), and by their text when new.
    const Name &nameOf(const QString &name)
    {
        const std::pair<const QChar *, qsizetype> where{name.constData(), name.size()};
        if (const auto found = m_byPlace.constFind(where); found != m_byPlace.cend())
            return **found;
        const Name *known = m_names.value(name);
        if (!known) {
            const QByteArray bytes = name.toUtf8();
            known = &m_store.emplace_back(Name{bytes, splitName(name).prefix, xmlValidateQName(xc(bytes), 0) == 0});
            m_names.insert(name, known);
        }
        m_byPlace.insert(where, known);
        return *known;
    }

    // Whether the prefix is declared on an open element (or is "xml", which
    // always is), as libxml2 looks it up.
    bool declared(const QByteArray &prefix) const
    {
        if (prefix == "xml")
            return true;
        return std::find(m_declared.begin(), m_declared.end(), prefix) != m_declared.end();
    }

    // Mirrors libxml2's formatted dump of the element as the Builder would
    // make it: namespace declarations first, then the other attributes; an
    // element without content as <name/>; children on lines of their own,
    // indented two spaces a level (at most 30 levels), unless the element
    // holds text, whose content is then written as it stands.
    bool element(const XmlElement &element, int level, bool format, XmlError *error)
    {
        const QString &name = element.nameInPlace();
        if (name.isEmpty())
            return fail(error, QStringLiteral("An element has no name"), element);
        const Name &own = nameOf(name);
        if (!own.valid)
            return fail(error, QStringLiteral("\"%1\" is not a valid element name").arg(name), element);
        const std::size_t scope = m_declared.size();
        const QList<XmlElement::Attribute> &attributes = element.attributesInPlace();

        append("<");
        append(own.bytes);
        for (const auto &attribute : attributes) {
            if (!isNamespaceDeclaration(attribute.name))
                continue;
            const QName declaration = splitName(attribute.name);
            const QByteArray prefix = declaration.prefix.isEmpty() ? QByteArray() : declaration.local;
            if (!prefix.isEmpty() && (prefix == "xml" || prefix == "xmlns" || xmlValidateNCName(xc(prefix), 0) != 0))
                return fail(error, QStringLiteral("\"%1\" is not a valid namespace declaration").arg(attribute.name), element);
            if (std::find(m_declared.begin() + std::ptrdiff_t(scope), m_declared.end(), prefix) != m_declared.end())
                return fail(error, QStringLiteral("Namespace \"%1\" is declared twice").arg(attribute.name), element);
            m_declared.push_back(prefix);
            if (prefix.isEmpty()) {
                append(" xmlns=");
            } else {
                append(" xmlns:");
                append(prefix);
                append("=");
            }
            quoted(xmlSafe(attribute.value).toUtf8());
        }
        if (!own.prefix.isEmpty() && !declared(own.prefix))
            return fail(error, QStringLiteral("The prefix of \"%1\" is not declared").arg(name), element);
        for (const auto &attribute : attributes) {
            if (isNamespaceDeclaration(attribute.name))
                continue;
            const Name &attributeName = nameOf(attribute.name);
            if (!attributeName.valid)
                return fail(error, QStringLiteral("\"%1\" is not a valid attribute name").arg(attribute.name), element);
            if (!attributeName.prefix.isEmpty() && !declared(attributeName.prefix))
                return fail(error, QStringLiteral("The prefix of \"%1\" is not declared").arg(attribute.name), element);
            append(" ");
            append(attributeName.bytes);
            append("=\"");
            escaped(attribute.value, true);
            append("\"");
        }

        const int nodes = element.nodeCount();
        if (nodes == 0) {
            append("/>");
            m_declared.resize(scope);
            return true;
        }
        append(">");
        bool childFormat = format;
        for (int i = 0; i < nodes && childFormat; ++i)
            childFormat = !element.nodeIsText(i);
        if (childFormat)
            append("\n");
        for (int i = 0; i < nodes; ++i) {
            if (element.nodeIsText(i)) {
                escaped(element.nodeText(i), false);
                continue;
            }
            if (childFormat)
                indent(level + 1);
            if (!this->element(element.nodeElement(i), level + 1, childFormat, error))
                return false;
            if (childFormat)
                append("\n");
        }
        if (childFormat)
            indent(level);
        append("</");
        append(own.bytes);
        append(">");
        m_declared.resize(scope);
        return true;
    }

    // Room for n more bytes at the end of what is written; the buffer grows
    // by doubling (realloc moves large buffers without copying them).
    char *room(qsizetype n)
    {
        if (m_length + n > m_out.size())
            m_out.resize(std::max(m_length + n, std::max<qsizetype>(2 * m_out.size(), 64 * 1024)));
        return m_out.data() + m_length;
    }
    void append(const char *bytes, qsizetype n)
    {
        std::memcpy(room(n), bytes, std::size_t(n));
        m_length += n;
    }
    template <std::size_t N>
    void append(const char (&literal)[N]) { append(literal, qsizetype(N - 1)); }
    void append(const QByteArray &bytes) { append(bytes.constData(), bytes.size()); }

    void indent(int level)
    {
        const qsizetype n = 2 * std::min(level, 30);
        std::memset(room(n), ' ', std::size_t(n));
        m_length += n;
    }

    // A namespace name in quotes, unescaped: in double quotes, or in single
    // ones when it holds a double quote, or with &quot; when it holds both.
    void quoted(const QByteArray &value)
    {
        if (value.contains('"') && !value.contains('\'')) {
            append("'");
            append(value);
            append("'");
            return;
        }
        QByteArray escapedValue = value;
        escapedValue.replace("\"", "&quot;");
        append("\"");
        append(escapedValue);
        append("\"");
    }

    // Text or an attribute value as UTF-8, escaped as libxml2 escapes it,
    // without the characters XML 1.0 cannot hold (as xmlSafe).
    void escaped(const QString &text, bool attribute)
    {
        const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype n = text.size();
        char *out = room(6 * n); // "&quot;" is the longest a code unit becomes
        const char *start = out;
        const auto put = [&out](const char *s) {
            while (*s)
                *out++ = *s++;
        };
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = p[i];
            if (u < 0x80) {
                switch (u) {
                case '&': put("&amp;"); break;
                case '<': put("&lt;"); break;
                case '>': put("&gt;"); break;
                case '\r': put("&#13;"); break;
                case '"':
                    if (attribute)
                        put("&quot;");
                    else
                        *out++ = '"';
                    break;
                case '\n':
                    if (attribute)
                        put("&#10;");
                    else
                        *out++ = '\n';
                    break;
                case '\t':
                    if (attribute)
                        put("&#9;");
                    else
                        *out++ = '\t';
                    break;
                default:
                    if (u >= 0x20)
                        *out++ = char(u);
                    break;
                }
            } else if (u < 0x800) {
                *out++ = char(0xC0 | (u >> 6));
                *out++ = char(0x80 | (u & 0x3F));
            } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                const char32_t c = QChar::surrogateToUcs4(u, p[++i]);
                *out++ = char(0xF0 | (c >> 18));
                *out++ = char(0x80 | ((c >> 12) & 0x3F));
                *out++ = char(0x80 | ((c >> 6) & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (!QChar::isSurrogate(u) && u != 0xFFFE && u != 0xFFFF) {
                *out++ = char(0xE0 | (u >> 12));
                *out++ = char(0x80 | ((u >> 6) & 0x3F));
                *out++ = char(0x80 | (u & 0x3F));
            }
        }
        m_length += out - start;
    }

    static bool fail(XmlError *error, const QString &message, const XmlElement &element)
    {
        if (error)
            *error = XmlError(message, element.lineNumber());
        return false;
    }

    QByteArray m_out; // written bytes up to m_length, room after
    qsizetype m_length = 0;
    std::deque<Name> m_store; // where names stay while the tables grow
    QHash<QString, const Name *> m_names;
    QHash<std::pair<const QChar *, qsizetype>, const Name *> m_byPlace;
    std::vector<QByteArray> m_declared; // prefixes declared on the open elements ("" the default)
};

namespace {

// Short texts read, shared: a large document repeats the same few values
// ("false", "0", "normal") in element after element, and each made afresh
// would be one more block to allocate and free per element. One slot per
// hash of the bytes; a text replaces the one in its slot.
class ShortTexts
{
public:
    QString text(const char *utf8, std::size_t length)
    {
        if (length > kLongest)
            return QString::fromUtf8(utf8, qsizetype(length));
        uint32_t hash = 2166136261u; // FNV-1a
        for (std::size_t i = 0; i < length; ++i)
            hash = (hash ^ uint8_t(utf8[i])) * 16777619u;
        Slot &slot = m_slots[hash % kSlots];
        if (!slot.used || slot.length != length || std::memcmp(slot.bytes, utf8, length) != 0) {
            slot.used = true;
            slot.length = length;
            std::memcpy(slot.bytes, utf8, length);
            slot.text = QString::fromUtf8(utf8, qsizetype(length));
        }
        return slot.text;
    }

private:
    static constexpr std::size_t kLongest = 24;
    static constexpr std::size_t kSlots = 509;
    struct Slot {
        bool used = false;
        std::size_t length = 0;
        char bytes[kLongest];
        QString text;
    };
    std::array<Slot, kSlots> m_slots{};
};

} // namespace

// An element being read, from libxml2's tree or straight from the parser:
// its content joins it under one rule for text. Blank text between child
// elements is dropped when the element is closed, so most of it is never
// made: blank text after a child is skipped, blank text before the first one
// waits to see whether a child follows. Blank text joining other text stays,
// and all of it stays under xml:space="preserve".
class XmlTree::OpenElement
{
public:
    OpenElement(XmlElement element, bool preserveSpace)
        : m_element(std::move(element)), m_preserveSpace(preserveSpace)
    {
    }

    XmlElement &element() { return m_element; }
    bool preserveSpace() const { return m_preserveSpace; }
    void setPreserveSpace(bool preserve) { m_preserveSpace = preserve; }

    // One text node (or CDATA section) of the element, as UTF-8.
    void addText(const char *text, std::size_t length, ShortTexts *shortTexts = nullptr)
    {
        const int count = m_element.nodeCount();
        const bool afterText = count > 0 && m_element.nodeIsText(count - 1);
        if (!m_preserveSpace && !afterText && isBlank(text, length)) {
            if (count > 0)
                return; // after a child element
            if (!m_hasPendingBlank) {
                m_pendingBlank.assign(text, length);
                m_hasPendingBlank = true;
                return;
            }
        }
        flushPendingBlank();
        m_element.appendText(shortTexts ? shortTexts->text(text, length) : QString::fromUtf8(text, qsizetype(length)));
    }
    // Text already made (an entity's), joining the content as it stands.
    void addMadeText(const QString &text)
    {
        flushPendingBlank();
        m_element.appendText(text);
    }
    void addChild(const XmlElement &child)
    {
        m_hasPendingBlank = false;
        m_element.appendChild(child);
    }
    // The content as read so far, nothing held back.
    void finishContent() { flushPendingBlank(); }
    // The element as read: blank text between its children dropped.
    XmlElement close()
    {
        flushPendingBlank();
        if (!m_preserveSpace && m_element.hasChildElements())
            dropBlankText();
        return m_element;
    }

private:
    // Only XML white space (what trimming drops from parsed text).
    static bool isBlank(const char *text, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
                return false;
        }
        return true;
    }

    void flushPendingBlank()
    {
        if (!m_hasPendingBlank)
            return;
        m_hasPendingBlank = false;
        m_element.appendText(QString::fromUtf8(m_pendingBlank.data(), qsizetype(m_pendingBlank.size())));
    }

    void dropBlankText()
    {
        bool anyBlank = false;
        for (int i = 0; i < m_element.nodeCount() && !anyBlank; ++i)
            anyBlank = m_element.nodeIsText(i) && m_element.nodeText(i).trimmed().isEmpty();
        if (!anyBlank)
            return;
        XmlElement kept(m_element.name());
        kept.setLineNumber(m_element.lineNumber());
        for (const auto &attribute : m_element.attributes())
            kept.setAttribute(attribute.name, attribute.value);
        for (int i = 0; i < m_element.nodeCount(); ++i) {
            if (!m_element.nodeIsText(i))
                kept.appendChild(m_element.nodeElement(i));
            else if (!m_element.nodeText(i).trimmed().isEmpty())
                kept.appendText(m_element.nodeText(i));
        }
        m_element = kept;
    }

    XmlElement m_element;
    bool m_preserveSpace = false;
    bool m_hasPendingBlank = false;
    std::string m_pendingBlank;
};

namespace {

// Names are interned in the parser's dictionary: each is made into a QString
// once and shared by every element and attribute that bears it.
class NameCache
{
public:
    explicit NameCache(xmlDict *dict) : m_dict(dict) {}

    QString qualified(const xmlChar *prefix, const xmlChar *name)
    {
        const bool interned = m_dict && xmlDictOwns(m_dict, name) == 1 && (!prefix || xmlDictOwns(m_dict, prefix) == 1);
        if (interned) {
            if (const auto found = m_names.constFind({prefix, name}); found != m_names.cend())
                return *found;
        }
        const QString local = fromXmlChars(name);
        const QString qualifiedName = prefix ? fromXmlChars(prefix) + QLatin1Char(':') + local : local;
        if (interned)
            m_names.insert({prefix, name}, qualifiedName);
        return qualifiedName;
    }

private:
    xmlDict *m_dict;
    QHash<std::pair<const xmlChar *, const xmlChar *>, QString> m_names; // by prefix and local name
};

QString depthMessage(int maxDepth)
{
    return QStringLiteral("Elements are nested deeper than %1 levels").arg(maxDepth);
}

} // namespace

class XmlTree::Reader
{
public:
    Reader(xmlDoc *doc, const XmlTree::Limits &limits) : m_doc(doc), m_limits(limits), m_names(doc->dict) {}

    XmlElement element(xmlNode *node, int depth, bool preserveSpace, XmlError *error)
    {
        if (depth > m_limits.maxDepth) {
            fail(error, depthMessage(m_limits.maxDepth), int(xmlGetLineNo(node)));
            return {};
        }
        OpenElement open(XmlElement(m_names.qualified(node->ns ? node->ns->prefix : nullptr, node->name)),
                         preserveSpace);
        XmlElement &result = open.element();
        result.setLineNumber(int(xmlGetLineNo(node)));
        for (xmlNs *ns = node->nsDef; ns; ns = ns->next)
            result.setNamespace(fromXmlChars(ns->prefix), fromXmlChars(ns->href));
        for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
            QString value;
            if (attr->children && !attr->children->next && attr->children->type == XML_TEXT_NODE) {
                value = fromXmlChars(attr->children->content); // the usual value: one text
            } else {
                OpenElement holder(XmlElement(), true);
                if (!content(attr->children, holder, depth, 0, error))
                    return {};
                holder.finishContent();
                value = holder.element().text();
            }
            const QString name = m_names.qualified(attr->ns ? attr->ns->prefix : nullptr, attr->name);
            if (name == QLatin1String("xml:space"))
                open.setPreserveSpace(value == QLatin1String("preserve"));
            result.setAttribute(name, value);
        }
        if (!content(node->children, open, depth, 0, error))
            return {};
        return open.close();
    }

private:
    // Adds the nodes of list (and what internal entity references stand
    // for) to into.
    bool content(xmlNode *list, OpenElement &into, int depth, int entityDepth, XmlError *error)
    {
        for (xmlNode *node = list; node; node = node->next) {
            switch (node->type) {
            case XML_ELEMENT_NODE: {
                XmlElement child = element(node, depth + 1, into.preserveSpace(), error);
                if (child.isNull())
                    return false;
                into.addChild(child);
                break;
            }
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE: {
                const char *text = toChars(node->content);
                into.addText(text ? text : "", text ? std::strlen(text) : 0);
                break;
            }
            case XML_ENTITY_REF_NODE: {
                xmlEntity *entity = xmlGetDocEntity(m_doc, node->name);
                // External entities are never loaded; their references stay empty.
                if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY)
                    break;
                if (entityDepth >= 16) {
                    fail(error, QStringLiteral("Entity references are nested too deeply"), int(xmlGetLineNo(node)));
                    return false;
                }
                OpenElement expansion(XmlElement(QString{}), into.preserveSpace());
                if (!content(entity->children, expansion, depth, entityDepth + 1, error))
                    return false;
                expansion.finishContent();
                const XmlElement &expanded = expansion.element();
                if (!spend(expanded, node, error))
                    return false;
                for (int i = 0; i < expanded.nodeCount(); ++i) {
                    if (expanded.nodeIsText(i))
                        into.addMadeText(expanded.nodeText(i));
                    else
                        into.addChild(expanded.nodeElement(i));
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

    static void fail(XmlError *error, const QString &message, int line)
    {
        if (error)
            *error = XmlError(message, line > 0 ? line : 0);
    }

    xmlDoc *m_doc;
    XmlTree::Limits m_limits;
    qint64 m_entityText = 0;
    NameCache m_names;
};

// Reads a document straight from the parser's events into our tree, under
// the Reader's rules, without libxml2's tree in between (which costs more to
// make and free than the parsing itself). Only for documents without a
// document type declaration: a DOCTYPE may declare entities, which the
// Reader expands from libxml2's tree; on meeting one the parser is stopped
// and the caller reads the document the other way.
class XmlTree::StreamReader
{
public:
    StreamReader(const Limits &limits, QList<XmlError> *errors) : m_limits(limits), m_errors(errors) {}

    StreamOutcome read(const QByteArray &data, int flags, XmlElement *root, XmlError *error)
    {
        std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt *)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
        if (!parser) {
            *error = XmlError(QStringLiteral("Out of memory."));
            return StreamOutcome::NotWellFormed;
        }
        xmlSAXHandler *sax = parser->sax;
        std::memset(sax, 0, sizeof *sax);
        sax->initialized = XML_SAX2_MAGIC;
        sax->startElementNs = startElement;
        sax->endElementNs = endElement;
        sax->characters = characters;
        sax->ignorableWhitespace = characters;
        sax->cdataBlock = cdata;
        sax->comment = boundary;
        sax->processingInstruction = instruction;
        sax->reference = reference;
        sax->internalSubset = documentType;
        sax->serror = parserError;
        parser->_private = this;
        m_parser = parser.get();
        m_names = std::make_unique<NameCache>(parser->dict);
        xmlDocPtr doc = xmlCtxtReadMemory(parser.get(), data.constData(), int(data.size()), nullptr, nullptr, flags);
        xmlFreeDoc(doc); // none is made: no handler starts one
        if (m_hasDocumentType)
            return StreamOutcome::HasDocumentType;
        if (!parser->wellFormed)
            return StreamOutcome::NotWellFormed;
        if (m_depthError) {
            *error = *m_depthError;
            return StreamOutcome::LimitExceeded;
        }
        if (m_root.isNull()) {
            *error = XmlError(QStringLiteral("The document has no root element"));
            return StreamOutcome::NotWellFormed;
        }
        *root = m_root;
        return StreamOutcome::Read;
    }

private:
    static StreamReader &of(void *context)
    {
        return *static_cast<StreamReader *>(static_cast<xmlParserCtxt *>(context)->_private);
    }

    // Once something is refused the rest is parsed, for the parser's own
    // verdict, but not built.
    bool building() const { return !m_depthError && !m_hasDocumentType; }

    // The text node gathered from the parser's pieces joins the element.
    // Text nodes end where libxml2's tree ends them: at elements, comments,
    // processing instructions and references, and where text meets a CDATA
    // section (CDATA sections next to each other are one node).
    void gather(const xmlChar *text, int length, bool cdata)
    {
        if (m_hasText && m_textIsCData != cdata)
            endTextNode();
        m_text.append(toChars(text), std::size_t(length));
        m_hasText = true;
        m_textIsCData = cdata;
    }

    void endTextNode()
    {
        if (!m_hasText)
            return;
        m_hasText = false;
        if (!m_open.empty())
            m_open.back().addText(m_text.data(), m_text.size(), m_shortTexts.get());
        m_text.clear();
    }

    static void startElement(void *context, const xmlChar *localName, const xmlChar *prefix, const xmlChar *,
                             int namespaceCount, const xmlChar **namespaces, int attributeCount, int,
                             const xmlChar **attributes)
    {
        StreamReader &reader = of(context);
        if (!reader.building()) {
            return;
        }
        reader.endTextNode();
        const int line = xmlSAX2GetLineNumber(context);
        if (int(reader.m_open.size()) + 1 > reader.m_limits.maxDepth) {
            reader.m_depthError = XmlError(depthMessage(reader.m_limits.maxDepth), line > 0 ? line : 0);
            return;
        }
        const bool inherited = !reader.m_open.empty() && reader.m_open.back().preserveSpace();
        OpenElement open(XmlElement(reader.m_names->qualified(prefix, localName)), inherited);
        XmlElement &element = open.element();
        element.setLineNumber(line);
        for (int i = 0; i < namespaceCount; ++i)
            element.setNamespace(fromXmlChars(namespaces[2 * i]), fromXmlChars(namespaces[2 * i + 1]));
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar **attribute = attributes + 5 * i; // local name, prefix, URI, value, value end
            const QString name = reader.m_names->qualified(attribute[1], attribute[0]);
            const QString value = reader.attributeValue(attribute[3], attribute[4]);
            if (name == QLatin1String("xml:space"))
                open.setPreserveSpace(value == QLatin1String("preserve"));
            element.setAttribute(name, value);
        }
        reader.m_open.push_back(std::move(open));
    }

    static void endElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        StreamReader &reader = of(context);
        if (!reader.building() || reader.m_open.empty())
            return;
        reader.endTextNode();
        const XmlElement done = reader.m_open.back().close();
        reader.m_open.pop_back();
        if (reader.m_open.empty())
            reader.m_root = done;
        else
            reader.m_open.back().addChild(done);
    }

    static void characters(void *context, const xmlChar *text, int length)
    {
        StreamReader &reader = of(context);
        if (reader.building() && !reader.m_open.empty())
            reader.gather(text, length, false);
    }

    static void cdata(void *context, const xmlChar *text, int length)
    {
        StreamReader &reader = of(context);
        if (reader.building() && !reader.m_open.empty())
            reader.gather(text, length, true);
    }

    static void boundary(void *context, const xmlChar *) { of(context).endTextNode(); }
    static void instruction(void *context, const xmlChar *, const xmlChar *) { of(context).endTextNode(); }
    static void reference(void *context, const xmlChar *) { of(context).endTextNode(); }

    static void documentType(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        StreamReader &reader = of(context);
        reader.m_hasDocumentType = true;
        xmlStopParser(reader.m_parser);
    }

    static void parserError(void *context, xmlError *error)
    {
        StreamReader &reader = of(context);
        if (!reader.m_hasDocumentType)
            XmlTree::collectError(reader.m_errors, error);
    }

    // An attribute's value as the parser hands it to the tree builder, which
    // reads it once more for references: it writes an ampersand (from
    // "&amp;" or a character reference) as "&#38;", and decodes nothing else.
    QString attributeValue(const xmlChar *value, const xmlChar *end)
    {
        const char *begin = toChars(value);
        const qsizetype length = qsizetype(end - value);
        if (!std::memchr(begin, '&', std::size_t(length)))
            return m_shortTexts->text(begin, std::size_t(length));
        QString text = QString::fromUtf8(begin, length);
        text.replace(QLatin1String("&#38;"), QLatin1String("&"));
        return text;
    }

    Limits m_limits;
    QList<XmlError> *m_errors;
    xmlParserCtxt *m_parser = nullptr;
    std::unique_ptr<NameCache> m_names;
    std::unique_ptr<ShortTexts> m_shortTexts = std::make_unique<ShortTexts>();
    std::vector<OpenElement> m_open;
    std::string m_text; // the text node being gathered
    bool m_hasText = false;
    bool m_textIsCData = false;
    bool m_hasDocumentType = false;
    std::optional<XmlError> m_depthError;
    XmlElement m_root;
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

QByteArray XmlTree::toText(const XmlElement &root, XmlError *error)
{
    initialize();
    Writer writer;
    if (!writer.write(root, error))
        return {};
    return writer.text();
}

XmlTree::StreamOutcome XmlTree::readWithoutTree(const QByteArray &data, int flags, const Limits &limits,
                                                  QList<XmlError> *errors, XmlElement *root, XmlError *error)
{
    initialize();
    StreamReader reader(limits, errors);
    return reader.read(data, flags, root, error);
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
