/*
 * Implements an XML element as a handle on shared data holding its name, attributes and content in
 * document order. A default-made handle is null: reads on it give empty results, and most writes
 * create the data first. Content has two forms, a lone text in soleText or a node list, and
 * readers take an empty list as the sign to look at soleText. Methods that change content must
 * therefore keep the two from being filled at once. The index-based accessors at the end hide this
 * difference from code that walks the nodes.
 */
#include "platform/XmlElement.h"

namespace platform {

class XmlElementData : public QSharedData
{
public:
    struct Node {
        bool isText = false;
        QString text;        // when isText
        XmlElement element;  // otherwise
        bool operator==(const Node &other) const
        {
            // Compares the member that isText selects; the other one is unused.
            return isText == other.isText && (isText ? text == other.text : element == other.element);
        }
    };

    QString name;
    // Left out of operator==, so elements that differ in nothing but their line are equal.
    int line = 0;
    QList<XmlElement::Attribute> attributes;
    // The content in document order. Most elements hold one text and
    // nothing else: that text is kept in soleText with content empty, which
    // saves a list per element of a large document (read or written, its
    // elements are made and freed by the hundred thousand). Text nodes are
    // never empty, so an empty soleText means there is none.
    QList<Node> content;
    QString soleText;

    // The sole text moved into the list, before anything joins it.
    void spreadSoleText()
    {
        if (soleText.isEmpty())
            return;
        Node node;
        node.isText = true;
        node.text = std::move(soleText);
        // A moved-from string has no promised value, and an empty soleText is what says there is
        // none, so it is reset explicitly.
        soleText = QString();
        content.append(std::move(node));
    }
    // One text node left in the list goes back to soleText, so that equal
    // contents have one form.
    void gatherSoleText()
    {
        // A single node that is an element stays in the list: soleText can stand for text alone.
        if (content.size() == 1 && content.first().isText) {
            soleText = std::move(content.first().text);
            content.clear();
        }
    }
};

} // namespace platform

// Moved by copying its bytes when a list of them grows: a QString and an
// element handle don't mind where they live.
Q_DECLARE_TYPEINFO(platform::XmlElementData::Node, Q_RELOCATABLE_TYPE);

namespace platform {

namespace {

// The pointer leads into the list and holds until the list changes; nullptr when no entry has the
// name.
const XmlElement::Attribute *findIn(const QList<XmlElement::Attribute> &list, const QString &name)
{
    for (const auto &entry : list) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// A known name keeps its position and gets the new value; a new one goes to the end. Names thus
// stay unique, which operator== relies on.
void setIn(QList<XmlElement::Attribute> &list, const QString &name, const QString &value)
{
    for (auto &entry : list) {
        if (entry.name == name) {
            entry.value = value;
            return;
        }
    }
    list.append({name, value});
}

void removeFrom(QList<XmlElement::Attribute> &list, const QString &name)
{
    list.removeIf([&](const XmlElement::Attribute &entry) { return entry.name == name; });
}

} // namespace

XmlElement::XmlElement() = default;

// Even an empty name gives an element that isn't null, because the data is allocated regardless.
// appendChild() uses this for null children.
XmlElement::XmlElement(const QString &name) : d(new XmlElementData)
{
    d->name = name;
}

XmlElement::XmlElement(const QString &name, const QString &text) : XmlElement(name)
{
    setText(text);
}

XmlElement::XmlElement(const XmlElement &other) = default;
XmlElement::XmlElement(XmlElement &&other) noexcept = default;
XmlElement &XmlElement::operator=(const XmlElement &other) = default;
XmlElement &XmlElement::operator=(XmlElement &&other) noexcept = default;
XmlElement::~XmlElement() = default;

bool XmlElement::isNull() const
{
    return !d;
}

QString XmlElement::name() const
{
    return d ? d->name : QString();
}

void XmlElement::setName(const QString &name)
{
    if (!d)
        d = new XmlElementData;
    d->name = name;
}

int XmlElement::lineNumber() const
{
    return d ? d->line : 0;
}

void XmlElement::setLineNumber(int line)
{
    if (!d)
        d = new XmlElementData;
    d->line = line;
}

bool XmlElement::hasAttribute(const QString &name) const
{
    return d && findIn(d->attributes, name);
}

// An absent attribute gives defaultValue, so it can look the same as one that holds that value;
// attributeValue() tells the two apart.
QString XmlElement::attribute(const QString &name, const QString &defaultValue) const
{
    const Attribute *found = d ? findIn(d->attributes, name) : nullptr;
    return found ? found->value : defaultValue;
}

std::optional<QString> XmlElement::attributeValue(const QString &name) const
{
    const Attribute *found = d ? findIn(d->attributes, name) : nullptr;
    if (!found)
        return std::nullopt;
    return found->value;
}

void XmlElement::setAttribute(const QString &name, const QString &value)
{
    if (!d)
        d = new XmlElementData;
    setIn(d->attributes, name, value);
}

void XmlElement::removeAttribute(const QString &name)
{
    if (d && findIn(d->attributes, name))
        removeFrom(d->attributes, name);
}

QList<XmlElement::Attribute> XmlElement::attributes() const
{
    return d ? d->attributes : QList<Attribute>();
}

void XmlElement::setNamespace(const QString &prefix, const QString &uri)
{
    // A declaration is kept as an ordinary attribute: prefix "" becomes "xmlns", prefix "a"
    // becomes "xmlns:a". Declaring a prefix again replaces its URI, and attributes() lists
    // declarations with the rest.
    setAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QLatin1String("xmlns:") + prefix, uri);
}

QString XmlElement::text() const
{
    QString out;
    if (!d)
        return out;
    // Most elements hold one text: shared, not copied.
    if (d->content.isEmpty())
        return d->soleText;
    // Walks the content depth first in document order: for "a", a child holding "b", then "c", the
    // result is "abc", where ownText() gives "ac".
    for (const auto &node : d->content) {
        if (node.isText)
            out += node.text;
        else
            out += node.element.text();
    }
    return out;
}

QString XmlElement::ownText() const
{
    QString out;
    if (!d)
        return out;
    if (d->content.isEmpty())
        return d->soleText;
    for (const auto &node : d->content) {
        if (node.isText)
            out += node.text;
    }
    return out;
}

// Replaces the whole content, child elements included. An empty text leaves the element without
// content, but a null element still becomes a real one.
void XmlElement::setText(const QString &text)
{
    if (!d)
        d = new XmlElementData;
    d->content.clear();
    d->soleText = QString();
    appendText(text);
}

void XmlElement::appendText(const QString &text)
{
    // Returns before the data is created: appending nothing to a null element leaves it null and
    // adds no empty text node.
    if (text.isEmpty())
        return;
    if (!d)
        d = new XmlElementData;
    // No list in use: the text starts or extends soleText, and the element stays in its compact
    // form.
    if (d->content.isEmpty()) {
        if (d->soleText.isEmpty())
            d->soleText = text; // shared, not copied
        else
            d->soleText += text;
        return;
    }
    // Adjacent text is one node, as a parser would give it.
    if (d->content.last().isText) {
        d->content.last().text += text;
        return;
    }
    XmlElementData::Node node;
    node.isText = true;
    node.text = text;
    d->content.append(std::move(node));
}

void XmlElement::appendChild(const XmlElement &child)
{
    if (!d)
        d = new XmlElementData;
    // Without this, earlier text would vanish from view, since soleText isn't read once the list
    // has entries. With "a" held, adding a child gives the list "a", child, and an empty soleText.
    d->spreadSoleText();
    XmlElementData::Node node;
    node.element = child.isNull() ? XmlElement(QString()) : child;
    d->content.append(std::move(node));
}

void XmlElement::appendChild(const QString &name, const QString &text)
{
    appendChild(XmlElement(name, text));
}

bool XmlElement::hasChildElements() const
{
    if (!d)
        return false;
    // An element holding one text has an empty list, so the loop ends at once with the right
    // answer.
    for (const auto &node : d->content) {
        if (!node.isText)
            return true;
    }
    return false;
}

QList<XmlElement> XmlElement::childElements() const
{
    QList<XmlElement> out;
    if (!d)
        return out;
    for (const auto &node : d->content) {
        if (!node.isText)
            out.append(node.element);
    }
    return out;
}

// Child elements are never null (appendChild names a null child ""): their
// names are compared in place, not copied out.
QList<XmlElement> XmlElement::childElements(const QString &name) const
{
    QList<XmlElement> out;
    if (!d)
        return out;
    for (const auto &node : d->content) {
        // The isText test has to come first: a text node's element is null and has no data to read
        // a name from.
        if (!node.isText && node.element.d->name == name)
            out.append(node.element);
    }
    return out;
}

// Looks at direct children alone and takes the first in document order; a null element means no
// match.
XmlElement XmlElement::firstChildElement(const QString &name) const
{
    if (!d)
        return {};
    for (const auto &node : d->content) {
        if (!node.isText && node.element.d->name == name)
            return node.element;
    }
    return {};
}

// An absent child gives nullopt, while a child without content gives an empty string. The text
// includes that of the child's own descendants.
std::optional<QString> XmlElement::childText(const QString &name) const
{
    if (!d)
        return std::nullopt;
    for (const auto &node : d->content) {
        if (!node.isText && node.element.d->name == name)
            return node.element.text();
    }
    return std::nullopt;
}

// The index counts elements and skips text: in the content "a", b, "c", d, index 1 means d, at
// list position 3. A null child is refused because the searches by name read each child's data
// unchecked.
bool XmlElement::replaceChildElement(int index, const XmlElement &child)
{
    if (!d || index < 0 || child.isNull())
        return false;
    int seen = 0;
    for (qsizetype i = 0; i < d->content.size(); ++i) {
        if (d->content.at(i).isText)
            continue;
        if (seen++ == index) {
            d->content[i].element = child;
            return true;
        }
    }
    return false;
}

int XmlElement::removeChildElements(const QString &name)
{
    if (!d)
        return 0;
    const int removed = int(d->content.removeIf([&](const XmlElementData::Node &node) {
        return !node.isText && node.element.d->name == name;
    }));
    // Removing the child from "a", child leaves one text in the list; it goes back to soleText so
    // that the element equals one built with setText("a").
    d->gatherSoleText();
    return removed;
}

// The name, the attributes and the line number stay.
void XmlElement::removeAllContent()
{
    if (d) {
        d->content.clear();
        d->soleText = QString();
    }
}

bool XmlElement::operator==(const XmlElement &other) const
{
    // Handles on the same data are equal without a walk through the tree, and so are two null
    // ones.
    if (d == other.d)
        return true;
    if (!d || !other.d)
        return false;
    // Child elements are compared in order and in depth through Node's operator==. Texts can be
    // compared form by form because a lone text is kept in soleText, not as a list of one.
    if (d->name != other.d->name || d->attributes.size() != other.d->attributes.size()
        || d->content != other.d->content || d->soleText != other.d->soleText)
        return false;
    // Attribute order carries no meaning in XML (a parser gives namespace
    // declarations first, whatever the file's order).
    for (const auto &attribute : d->attributes) {
        // Looking up one way is enough: the counts are equal and names are unique, so if each
        // attribute here has its match, the other side has none left over.
        const Attribute *match = findIn(other.d->attributes, attribute.name);
        if (!match || match->value != attribute.value)
            return false;
    }
    return true;
}

// A sole text counts as one node, so a caller can loop from 0 to nodeCount() - 1 without knowing
// which form the content has.
int XmlElement::nodeCount() const
{
    if (!d)
        return 0;
    return d->content.isEmpty() ? (d->soleText.isEmpty() ? 0 : 1) : int(d->content.size());
}

// This and the next two accessors don't check for a null element or a bad index; the caller keeps
// the index below nodeCount(), which is 0 for a null element.
bool XmlElement::nodeIsText(int index) const
{
    return d->content.isEmpty() || d->content.at(index).isText;
}

const QString &XmlElement::nodeText(int index) const
{
    return d->content.isEmpty() ? d->soleText : d->content.at(index).text;
}

// For indexes where nodeIsText() is false; with a sole text the list is empty and there is no
// entry to return.
const XmlElement &XmlElement::nodeElement(int index) const
{
    return d->content.at(index).element;
}

const QString &XmlElement::nameInPlace() const
{
    // A static empty value gives a null element something lasting to refer to. Otherwise the
    // reference leads into the element's data, so it must not outlive that data.
    static const QString none;
    return d ? d->name : none;
}

const QList<XmlElement::Attribute> &XmlElement::attributesInPlace() const
{
    static const QList<Attribute> none;
    return d ? d->attributes : none;
}

} // namespace platform
