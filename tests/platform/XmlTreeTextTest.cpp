// Documents are written straight from our tree; what comes out must be what
// libxml2 writes for the same tree, byte for byte, and the same trees must be
// refused. Checked against libxml2 itself on generated trees that reach every
// rule: namespaces, escapes, characters XML cannot hold, mixed content, empty
// elements, deep nesting.

#include <gtest/gtest.h>

#include "platform/XmlTree.h"

#include <libxml/xmlsave.h>

#include <cstdint>
#include <functional>

using platform::XmlElement;
using platform::XmlError;
using platform::XmlTree;

namespace {

// What libxml2 writes for the tree (the way documents were written before).
QByteArray throughLibxml(const XmlElement &root, XmlError *error)
{
    XmlTree::DocPtr doc = XmlTree::toLibxml(root, error);
    if (!doc)
        return {};
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
    QByteArray out(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);
    return out;
}

// A small deterministic generator of trees.
class Trees
{
public:
    explicit Trees(uint32_t seed) : m_state(seed) {}

    XmlElement tree()
    {
        XmlElement root(QStringLiteral("root"));
        root.setNamespace(QStringLiteral("a"), QStringLiteral("urn:a"));
        if (pick(2))
            root.setNamespace(QString(), text(4));
        fill(root, 0);
        return root;
    }

private:
    uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    int pick(int n) { return int(next() % uint32_t(n)); }

    // Text from characters that need escaping, that XML cannot hold, that
    // take several bytes, white space, and plain letters.
    QString text(int length)
    {
        static const char16_t kCharacters[] = {
            u'a', u'Z', u' ', u'&', u'<', u'>', u'"', u'\'', u'\t', u'\n', u'\r', 0x01, 0x1F, 0x7F, 0xE9,
            0x20AC, 0xFFFE, 0xFFFF, 0xD800, 0xDC00, u'x', u'9', u';', u']',
        };
        QString out;
        for (int i = 0; i < length; ++i) {
            if (pick(12) == 0) {
                out += QChar(char16_t(0xD83C)); // a whole pair: one character off the basic plane
                out += QChar(char16_t(0xDFAC));
                continue;
            }
            out += QChar(kCharacters[pick(int(std::size(kCharacters)))]);
        }
        return out;
    }

    QString name()
    {
        static const char *kNames[] = {"item", "a:item", "xml:lang", "name", "x-y.z", "_u", "caf\u00e9"};
        return QString::fromUtf8(kNames[pick(int(std::size(kNames)))]);
    }

    void fill(XmlElement &element, int depth)
    {
        for (int i = pick(3); i > 0; --i)
            element.setAttribute(pick(4) == 0 ? QStringLiteral("xml:space") : name(), text(pick(6)));
        if (depth == 2 && pick(2))
            element.setNamespace(QStringLiteral("b"), text(3));
        const int children = depth > 34 ? 0 : (depth > 4 && pick(3) != 0 ? 1 : pick(4));
        for (int i = 0; i < children; ++i) {
            switch (pick(depth > 4 ? 6 : 3)) {
            case 0:
                element.appendText(text(1 + pick(8)));
                break;
            default: {
                XmlElement child(name());
                fill(child, depth + 1);
                element.appendChild(child);
                break;
            }
            }
        }
    }

    uint32_t m_state;
};

} // namespace

// Elements nested deeper than libxml2 indents (30 levels), one holding text.
XmlElement deepTree()
{
    XmlElement leaf(QStringLiteral("leaf"), QStringLiteral("end"));
    for (int depth = 0; depth < 40; ++depth) {
        XmlElement parent(QStringLiteral("level"));
        parent.appendChild(leaf);
        parent.appendChild(XmlElement(QStringLiteral("empty")));
        leaf = parent;
    }
    return leaf;
}

// Hundreds of names, each first met inside the one before it: the writer's
// table of names grows while an element's name is still to be closed.
XmlElement manyNamesTree()
{
    XmlElement inner(QStringLiteral("n0"));
    for (int i = 1; i < 300; ++i) {
        XmlElement outer(QStringLiteral("n%1").arg(i));
        outer.setAttribute(QStringLiteral("a%1").arg(i), QStringLiteral("v"));
        outer.appendChild(inner);
        inner = outer;
    }
    return inner;
}

TEST(XmlTree, TextOfATreeIsWhatLibxml2WritesForIt)
{
    for (uint32_t seed = 0; seed <= 400; ++seed) {
        const XmlElement root = seed == 0 ? deepTree() : seed == 1 ? manyNamesTree() : Trees(seed).tree();
        XmlError libxmlError;
        const QByteArray expected = throughLibxml(root, &libxmlError);
        XmlError ourError;
        const QByteArray written = XmlTree::toText(root, &ourError);
        ASSERT_FALSE(expected.isEmpty()) << "seed " << seed << ": " << libxmlError.message().toStdString();
        ASSERT_EQ(written.toStdString(), expected.toStdString()) << "seed " << seed;
    }
}

TEST(XmlTree, TextRefusesTheTreesLibxml2Refuses)
{
    const auto with = [](const std::function<void(XmlElement &)> &change) {
        XmlElement root(QStringLiteral("root"));
        XmlElement child(QStringLiteral("child"));
        change(child);
        root.appendChild(child);
        return root;
    };
    const struct {
        const char *name;
        XmlElement tree;
    } cases[] = {
        {"unnamed element", with([](XmlElement &e) { e.appendChild(XmlElement(QString())); })},
        {"invalid element name", with([](XmlElement &e) { e.setName(QStringLiteral("1st")); })},
        {"invalid attribute name", with([](XmlElement &e) { e.setAttribute(QStringLiteral("a b"), QString()); })},
        {"undeclared element prefix", with([](XmlElement &e) { e.setName(QStringLiteral("p:child")); })},
        {"undeclared attribute prefix", with([](XmlElement &e) { e.setAttribute(QStringLiteral("p:a"), QString()); })},
        {"prefix declared on a sibling",
         with([](XmlElement &e) {
             XmlElement sibling(QStringLiteral("s"));
             sibling.setNamespace(QStringLiteral("p"), QStringLiteral("urn:p"));
             e.appendChild(sibling);
             e.appendChild(XmlElement(QStringLiteral("p:late")));
         })},
        {"declaring xmlns", with([](XmlElement &e) { e.setNamespace(QStringLiteral("xmlns"), QStringLiteral("u")); })},
        {"declaring xml", with([](XmlElement &e) { e.setNamespace(QStringLiteral("xml"), QStringLiteral("u")); })},
        {"invalid prefix", with([](XmlElement &e) { e.setNamespace(QStringLiteral("1p"), QStringLiteral("u")); })},
        {"default declared twice",
         with([](XmlElement &e) {
             e.setAttribute(QStringLiteral("xmlns"), QStringLiteral("u"));
             e.setAttribute(QStringLiteral("xmlns:"), QStringLiteral("v"));
         })},
    };
    for (const auto &c : cases) {
        XmlError libxmlError;
        XmlError ourError;
        EXPECT_TRUE(throughLibxml(c.tree, &libxmlError).isEmpty()) << c.name;
        EXPECT_TRUE(XmlTree::toText(c.tree, &ourError).isNull()) << c.name;
        EXPECT_EQ(ourError.message(), libxmlError.message()) << c.name;
    }
    // A prefix declared on an ancestor is in force; "xml" always is.
    XmlElement fine = with([](XmlElement &e) {
        e.setNamespace(QStringLiteral("p"), QStringLiteral("urn:p"));
        XmlElement inner(QStringLiteral("p:inner"));
        inner.setAttribute(QStringLiteral("xml:lang"), QStringLiteral("en"));
        e.appendChild(inner);
    });
    XmlError error;
    EXPECT_EQ(XmlTree::toText(fine, &error).toStdString(), throughLibxml(fine, &error).toStdString());
}
