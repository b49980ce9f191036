// Documents without a document type are read straight from the parser's
// events; what comes out must be the tree read through libxml2's tree, line
// numbers included, for every construct the parser can hand over, and the
// same documents must be refused for the same reasons.

#include <gtest/gtest.h>

#include "platform/XmlDocument.h"
#include "platform/XmlTree.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstdint>
#include <string>

using platform::XmlDocument;
using platform::XmlElement;
using platform::XmlError;
using platform::XmlReadOptions;
using platform::XmlTree;

namespace {

constexpr int kFlags = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
const XmlTree::Limits kLimits{128, 4 * 1024 * 1024};

// The tree as read through libxml2's tree.
XmlElement throughLibxmlTree(const QByteArray &text)
{
    XmlTree::DocPtr doc(xmlReadMemory(text.constData(), int(text.size()), nullptr, nullptr, kFlags | XML_PARSE_NOERROR));
    if (!doc)
        return {};
    XmlError error;
    return XmlTree::fromLibxml(doc.get(), kLimits, &error);
}

XmlElement straight(const QByteArray &text, XmlTree::StreamOutcome *outcome = nullptr)
{
    QList<XmlError> errors;
    XmlElement root;
    XmlError error;
    const XmlTree::StreamOutcome result = XmlTree::readWithoutTree(text, kFlags, kLimits, &errors, &root, &error);
    if (outcome)
        *outcome = result;
    return root;
}

// Equal trees with equal line numbers, element by element; the first
// difference described. Past line 65535 libxml2's tree keeps no line for an
// element (it answers a neighbour's), so lines are compared below it only.
std::string difference(const XmlElement &a, const XmlElement &b, const std::string &path = "/")
{
    if (a != b)
        return "trees differ at " + path;
    if (a.isNull())
        return {};
    if (a.lineNumber() != b.lineNumber() && b.lineNumber() < 65535)
        return path + a.name().toStdString() + ": line " + std::to_string(a.lineNumber()) + " against "
               + std::to_string(b.lineNumber());
    const QList<XmlElement> left = a.childElements();
    const QList<XmlElement> right = b.childElements();
    for (qsizetype i = 0; i < left.size(); ++i) {
        const std::string found = difference(left[i], right[i], path + a.name().toStdString() + "/");
        if (!found.empty())
            return found;
    }
    return {};
}

// Random documents from the constructs that reach the reading rules: blank
// and other text around elements, comments and processing instructions
// between text, CDATA, references in text and attributes, attribute values
// with white space, namespaces, xml:space, characters of several bytes, CR LF.
class Documents
{
public:
    explicit Documents(uint32_t seed) : m_state(seed) {}

    QByteArray document()
    {
        std::string out = pick(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
        if (pick(3) == 0)
            out += "<!-- before -->\n";
        out += "<root xmlns:a=\"urn:a\"";
        if (pick(2))
            out += " xmlns=\"urn:default\"";
        out += ">";
        content(out, 0);
        out += "</root>\n";
        return QByteArray::fromStdString(out);
    }

private:
    uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    int pick(int n) { return int(next() % uint32_t(n)); }

    std::string text()
    {
        static const char *kPieces[] = {
            " ", "\n", "\n    ", "\t", "\r\n", "word", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#38;",
            "&#x26;", "&#10;", "&#x20AC;", "caf\xc3\xa9", "\xc2\xa0", "]", "a b",
        };
        std::string out;
        for (int i = pick(4); i >= 0; --i)
            out += kPieces[pick(int(std::size(kPieces)))];
        return out;
    }

    std::string attributeValue()
    {
        std::string value = text();
        for (char &c : value) {
            if (c == '"')
                c = '\''; // plain quotes would end the value
        }
        return value;
    }

    void element(std::string &out, int depth)
    {
        static const char *kNames[] = {"item", "a:item", "name", "x-y.z"};
        const std::string name = kNames[pick(int(std::size(kNames)))];
        out += "<" + name;
        const int attributes = pick(4);
        static const char *kAttributes[] = {"v", "a:v", "xml:space", "xml:lang"};
        bool used[4] = {};
        for (int i = 0; i < attributes; ++i) {
            const int which = pick(4);
            if (used[which])
                continue;
            used[which] = true;
            const std::string value = which == 2 ? (pick(2) ? "preserve" : "default") : attributeValue();
            out += std::string(" ") + kAttributes[which] + "=\"" + value + "\"";
        }
        if (pick(3) == 0 || depth > 5) {
            out += "/>";
            return;
        }
        out += ">";
        content(out, depth + 1);
        out += "</" + name + ">";
    }

    void content(std::string &out, int depth)
    {
        for (int i = pick(6); i > 0; --i) {
            switch (pick(8)) {
            case 0:
            case 1:
            case 2:
                element(out, depth);
                break;
            case 3:
            case 4:
                out += text();
                break;
            case 5:
                out += "<!-- note -->";
                break;
            case 6:
                out += "<?pi data?>";
                break;
            default:
                out += pick(2) ? "<![CDATA[  ]]>" : "<![CDATA[ <raw> & ]]>";
                break;
            }
        }
    }

    uint32_t m_state;
};

} // namespace

TEST(XmlStreamReading, DocumentsReadStraightAreTheTreeReadThroughLibxml2)
{
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        const QByteArray text = Documents(seed).document();
        XmlTree::StreamOutcome outcome = XmlTree::StreamOutcome::NotWellFormed;
        const XmlElement read = straight(text, &outcome);
        ASSERT_EQ(outcome, XmlTree::StreamOutcome::Read) << "seed " << seed << "\n" << text.toStdString();
        const XmlElement expected = throughLibxmlTree(text);
        ASSERT_FALSE(expected.isNull()) << "seed " << seed;
        const std::string found = difference(read, expected);
        ASSERT_TRUE(found.empty()) << "seed " << seed << ": " << found << "\n" << text.toStdString();
    }
}

TEST(XmlStreamReading, TextInManyPiecesAndLinesPastTheParsersShortCountsReadTheSame)
{
    // Text longer than the parser hands over at once, and elements beyond
    // line 65535, where libxml2's tree keeps line numbers elsewhere.
    std::string long_text(100000, 'x');
    for (std::size_t i = 0; i < long_text.size(); i += 997)
        long_text[i] = '\n';
    std::string document = "<root>\n<first>" + long_text + "</first>\n";
    for (int line = 0; line < 70000; ++line)
        document += "<line n=\"" + std::to_string(line) + "\"/>\n";
    document += "<last>&amp;end</last></root>\n";
    const QByteArray text = QByteArray::fromStdString(document);
    const XmlElement read = straight(text);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(difference(read, throughLibxmlTree(text)), std::string());
    // Read straight, an element's line is its own, also past 65535.
    const int lastLine = int(std::count(document.begin(), document.begin() + std::ptrdiff_t(document.find("<last>")), '\n')) + 1;
    EXPECT_EQ(read.firstChildElement(QStringLiteral("last")).lineNumber(), lastLine);
}

// Short texts and attribute values are shared as they are read: thousands of
// values, repeated and not, of every length around the longest shared one,
// each read back as written.
TEST(XmlStreamReading, ManyShortValuesRepeatedOrNotReadBackEachAsWritten)
{
    std::string document = "<root>";
    for (int i = 0; i < 6000; ++i) {
        const std::string value = std::to_string(i % 3 == 0 ? i % 7 : i) + std::string(std::size_t(i % 31), 'v');
        document += "<value n=\"" + value + "\">" + value + "</value>";
    }
    document += "</root>";
    const QByteArray text = QByteArray::fromStdString(document);
    const XmlElement read = straight(text);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(difference(read, throughLibxmlTree(text)), std::string());
    const QList<XmlElement> values = read.childElements(QStringLiteral("value"));
    ASSERT_EQ(values.size(), 6000);
    for (int i = 0; i < 6000; ++i) {
        const QString value = QString::number(i % 3 == 0 ? i % 7 : i) + QString(i % 31, QLatin1Char('v'));
        ASSERT_EQ(values[i].text(), value) << i;
        ASSERT_EQ(values[i].attribute(QStringLiteral("n")), value) << i;
    }
}

TEST(XmlStreamReading, RefusalsAreThoseOfReadingThroughLibxml2sTree)
{
    // The same document read straight, and through libxml2's tree (a
    // document type declaration sends it that way).
    const auto both = [](const QByteArray &body, const XmlReadOptions &options) {
        const QByteArray declaration = "<?xml version=\"1.0\"?>";
        return std::pair{XmlDocument::fromData(declaration + body, options),
                         XmlDocument::fromData(declaration + "<!DOCTYPE root>" + body, options)};
    };
    XmlReadOptions shallow;
    shallow.maxDepth = 3;
    const struct {
        const char *name;
        QByteArray body;
        XmlReadOptions options;
        XmlError::Code code;
    } cases[] = {
        {"unclosed element", "\n<root>\n<a>\n</root>\n", {}, XmlError::NotWellFormed},
        {"undefined entity", "\n<root>\n&nothing;\n</root>\n", {}, XmlError::NotWellFormed},
        {"too deep", "\n<root>\n<a>\n<b>\n<c/>\n</b>\n</a>\n</root>\n", shallow, XmlError::LimitExceeded},
        {"too deep and broken later", "\n<root>\n<a>\n<b>\n<c/>\n</b>\n</a>\n</wrong>\n", shallow,
         XmlError::NotWellFormed},
    };
    for (const auto &c : cases) {
        const auto [straightRead, treeRead] = both(c.body, c.options);
        ASSERT_FALSE(straightRead) << c.name;
        ASSERT_FALSE(treeRead) << c.name;
        EXPECT_EQ(straightRead.error().code(), c.code) << c.name;
        EXPECT_EQ(treeRead.error().code(), c.code) << c.name;
        EXPECT_EQ(straightRead.error().description(), treeRead.error().description()) << c.name;
    }
    // A document type sends the document through libxml2's tree, where its
    // entities are expanded.
    const auto withEntity =
        XmlDocument::fromData("<!DOCTYPE root [<!ENTITY e \"expanded\">]><root>&e;</root>");
    ASSERT_TRUE(withEntity) << withEntity.error().toString().toStdString();
    EXPECT_EQ(withEntity->rootElement().text(), QStringLiteral("expanded"));
}
