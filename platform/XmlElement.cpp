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
            return isText == other.isText && (isText ? text == other.text : element == other.element);
        }
    };

    QString name;
    int line = 0;
    QList<XmlElement::Attribute> attributes;
    QList<Node> content;
};

namespace {

const XmlElement::Attribute *findIn(const QList<XmlElement::Attribute> &list, const QString &name)
{
    for (const auto &entry : list) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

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
    setAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QLatin1String("xmlns:") + prefix, uri);
}

QString XmlElement::text() const
{
    QString out;
    if (!d)
        return out;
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
    for (const auto &node : d->content) {
        if (node.isText)
            out += node.text;
    }
    return out;
}

void XmlElement::setText(const QString &text)
{
    if (!d)
        d = new XmlElementData;
    d->content.clear();
    appendText(text);
}

void XmlElement::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    if (!d)
        d = new XmlElementData;
    // Adjacent text is one node, as a parser would give it.
    if (!d->content.isEmpty() && d->content.last().isText) {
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

QList<XmlElement> XmlElement::childElements(const QString &name) const
{
    QList<XmlElement> out;
    if (!d)
        return out;
    for (const auto &node : d->content) {
        if (!node.isText && node.element.name() == name)
            out.append(node.element);
    }
    return out;
}

XmlElement XmlElement::firstChildElement(const QString &name) const
{
    if (!d)
        return {};
    for (const auto &node : d->content) {
        if (!node.isText && node.element.name() == name)
            return node.element;
    }
    return {};
}

std::optional<QString> XmlElement::childText(const QString &name) const
{
    const XmlElement child = firstChildElement(name);
    if (child.isNull())
        return std::nullopt;
    return child.text();
}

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
    return int(d->content.removeIf([&](const XmlElementData::Node &node) {
        return !node.isText && node.element.name() == name;
    }));
}

void XmlElement::removeAllContent()
{
    if (d)
        d->content.clear();
}

bool XmlElement::operator==(const XmlElement &other) const
{
    if (d == other.d)
        return true;
    if (!d || !other.d)
        return false;
    if (d->name != other.d->name || d->attributes.size() != other.d->attributes.size()
        || d->content != other.d->content)
        return false;
    // Attribute order carries no meaning in XML (a parser gives namespace
    // declarations first, whatever the file's order).
    for (const auto &attribute : d->attributes) {
        const Attribute *match = findIn(other.d->attributes, attribute.name);
        if (!match || match->value != attribute.value)
            return false;
    }
    return true;
}

int XmlElement::nodeCount() const
{
    return d ? int(d->content.size()) : 0;
}

bool XmlElement::nodeIsText(int index) const
{
    return d->content.at(index).isText;
}

const QString &XmlElement::nodeText(int index) const
{
    return d->content.at(index).text;
}

const XmlElement &XmlElement::nodeElement(int index) const
{
    return d->content.at(index).element;
}

} // namespace platform
