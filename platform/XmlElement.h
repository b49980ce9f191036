#pragma once

#include <QList>
#include <QSharedDataPointer>
#include <QString>

#include <optional>

namespace platform {

class XmlElementData;

// One element of an XML document: its qualified name (prefixes are kept as
// written: "xsi:noNamespaceSchemaLocation"), its attributes in the order they
// were read or set, and its content: child elements and text, in document
// order. Namespace declarations are attributes named "xmlns" or
// "xmlns:<prefix>", as they appear in the file.
//
// A value type with implicit sharing: copies are cheap, and changing a copy
// never changes the element it was copied from. So a child is built whole and
// then appended to its parent, and a changed child is put back with
// replaceChildElement(). Comments, processing instructions and the DOCTYPE
// are not kept.
//
// Not thread-safe for concurrent changes of one instance; distinct copies may
// be used on different threads.
class XmlElement
{
public:
    struct Attribute {
        QString name;
        QString value;
        bool operator==(const Attribute &other) const = default;
    };

    // The null element: what a look-up answers when nothing is found.
    XmlElement();
    // An element with that name and no content. The name may be empty while
    // the element is being built (a base writer leaves naming to its caller);
    // a document holding an unnamed element cannot be written.
    explicit XmlElement(const QString &name);
    // An element holding one text node.
    XmlElement(const QString &name, const QString &text);
    XmlElement(const XmlElement &other);
    XmlElement(XmlElement &&other) noexcept;
    XmlElement &operator=(const XmlElement &other);
    XmlElement &operator=(XmlElement &&other) noexcept;
    ~XmlElement();

    bool isNull() const;

    QString name() const;
    void setName(const QString &name);

    // Line of the start tag in the document it was read from; 0 when the
    // element was built in memory.
    int lineNumber() const;

    // --- Attributes ---------------------------------------------------------
    bool hasAttribute(const QString &name) const;
    // The attribute's value; defaultValue when there is none.
    QString attribute(const QString &name, const QString &defaultValue = QString()) const;
    std::optional<QString> attributeValue(const QString &name) const;
    // Replaces the value of an existing attribute in place, else appends one.
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(const QString &name);
    QList<Attribute> attributes() const;

    // Declares a namespace on this element: the attribute "xmlns:<prefix>"
    // ("xmlns" for the empty prefix, the default namespace).
    void setNamespace(const QString &prefix, const QString &uri);

    // --- Content -------------------------------------------------------------
    // All text inside the element, its descendants' included, in document order.
    QString text() const;
    // Only the text directly inside the element, not its children's.
    QString ownText() const;
    // Replaces the whole content with one text node (none for empty text).
    void setText(const QString &text);
    void appendText(const QString &text);

    void appendChild(const XmlElement &child);
    // Appends a child element holding one text node.
    void appendChild(const QString &name, const QString &text);

    bool hasChildElements() const;
    QList<XmlElement> childElements() const;
    QList<XmlElement> childElements(const QString &name) const;
    // The first child element with that name; the null element when none.
    XmlElement firstChildElement(const QString &name) const;
    // The text of the first child element with that name; nullopt when there
    // is no such child (an empty child answers an empty text).
    std::optional<QString> childText(const QString &name) const;

    // Replaces the index-th child element (counting elements only) by another.
    // Answers false when there is no such child.
    bool replaceChildElement(int index, const XmlElement &child);
    // Removes every child element with that name; answers how many went.
    int removeChildElements(const QString &name);
    void removeAllContent();

    // Deep comparison of names, attributes (in any order) and content; line
    // numbers are not compared.
    bool operator==(const XmlElement &other) const;
    bool operator!=(const XmlElement &other) const { return !(*this == other); }

private:
    friend class XmlTree;
    void setLineNumber(int line);
    // Content access for the tree converter.
    int nodeCount() const;
    bool nodeIsText(int index) const;
    const QString &nodeText(int index) const;
    const XmlElement &nodeElement(int index) const;
    // The name and attributes in place (the writer reads them for every
    // element of a large document); empty for the null element.
    const QString &nameInPlace() const;
    const QList<Attribute> &attributesInPlace() const;

    QSharedDataPointer<XmlElementData> d;
};

} // namespace platform
