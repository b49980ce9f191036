/*
 * Extracts the readable text of HTML by letting libxml2 build a tree and walking it in document
 * order. The walk gathers UTF-8 bytes and adds spaces freely around line-breaking elements,
 * relying on the final simplified() to collapse them.
 */
#include "platform/HtmlText.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <QByteArray>

#include <climits>
#include <memory>

namespace platform {

namespace {

// Lets unique_ptr free the whole tree on each way out of the function.
struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

// Elements that break a line: their text is kept apart from its neighbours'.
bool breaksLine(const xmlNode *node)
{
    if (node->type != XML_ELEMENT_NODE || !node->name)
        return false;
    static const char *const names[] = {"br", "p", "div", "li", "tr", "td", "th", "h1", "h2", "h3", "h4",
                                        "h5", "h6", "blockquote", "pre", "ul", "ol", "table", "hr", "dd", "dt"};
    for (const char *name : names) {
        if (qstricmp(reinterpret_cast<const char *>(node->name), name) == 0)
            return true;
    }
    return false;
}

// Such an element is still visited, but the walk does not go down into its children.
bool isHidden(const xmlNode *node)
{
    if (node->type != XML_ELEMENT_NODE || !node->name)
        return false;
    const char *name = reinterpret_cast<const char *>(node->name);
    return qstricmp(name, "script") == 0 || qstricmp(name, "style") == 0;
}

} // namespace

QString plainTextFromHtml(const QString &html, qint64 maxBytes)
{
    QByteArray data = html.toUtf8();
    // htmlReadMemory() takes its length as an int, so the limit is capped at INT_MAX whatever the
    // caller allows.
    if (data.size() > qMin<qint64>(maxBytes, INT_MAX))
        data.truncate(qMin<qint64>(maxBytes, INT_MAX));
    if (data.trimmed().isEmpty())
        return QString();

    const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS;
    // The bytes come from toUtf8(), so the encoding is named here rather than left to a charset
    // the markup may declare.
    std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8", options));
    // Without a tree the input is returned with any markup still in it.
    if (!doc)
        return QString::fromUtf8(data).simplified();

    // Walked without recursion: nesting depth is the input's to choose.
    QByteArray text;
    xmlNode *node = doc->children;
    while (node) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                text += reinterpret_cast<const char *>(node->content);
        }
        if (breaksLine(node))
            text += ' ';
        if (node->children && node->type == XML_ELEMENT_NODE && !isHidden(node)) {
            node = node->children;
            continue;
        }
        // With no way down, climb until a node has a next sibling. Leaving a breaking element adds
        // a space, so a paragraph "a" followed by plain text "b" gives "a b", not "ab".
        while (node && !node->next) {
            node = node->parent;
            // Top-level nodes have the document as their parent; reaching it ends the walk.
            if (node == reinterpret_cast<xmlNode *>(doc.get()))
                node = nullptr;
            else if (node && breaksLine(node))
                text += ' ';
        }
        if (node)
            node = node->next;
    }
    return QString::fromUtf8(text).simplified();
}

} // namespace platform
