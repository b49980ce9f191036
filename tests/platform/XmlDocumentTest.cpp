/*
 * Exercises XML reading and writing end to end. Most tests build an XmlElement tree or a byte
 * string, pass it through XmlDocument::fromData, fromFile or toData, and check either the
 * resulting tree or the domain, code, position and text of the error. Results are tested as
 * booleans before they are opened, with ASSERT where later lines depend on the value. Beyond round
 * trips, the cases pin down limits on size, depth and entity expansion, and check that parsing
 * pulls in neither local files nor network resources. Tests that need files write them into
 * temporary folders through one shared helper.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/XmlDocument.h"
#include "platform/XmlValue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QUrl>

using platform::XmlDocument;
using platform::XmlElement;
using platform::XmlError;
using platform::XmlReadOptions;

namespace {

// Used both to build declarations and to compare them, so it must match the literal URI that the
// write test looks for in the output bytes.
const QString kSchemaInstance = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// ASSERT macros need a function returning void, and a failure here leaves only this helper, not
// the calling test. The file closes when the object goes out of scope, so the bytes are on disk
// before the caller opens the path for reading.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// A playlist-shaped document: root attributes with a schema location,
// children in a fixed order, flags, numbers, text to be kept exactly.
XmlElement samplePlaylist()
{
    XmlElement root(QStringLiteral("playlistDocument"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("3.2"));
    // The prefix has to be declared on the tree itself, because the writer refuses an element with
    // an xsi: attribute and no matching declaration.
    root.setAttribute(QStringLiteral("xmlns:xsi"), kSchemaInstance);
    root.setAttribute(QStringLiteral("xsi:noNamespaceSchemaLocation"),
                      QStringLiteral("http://schemas.example.invalid/XSDs/VanteloVideoSchema30.xsd"));
    XmlElement settings(QStringLiteral("settings"));
    settings.appendChild(QStringLiteral("loop"), platform::XmlValue::fromBool(true));
    settings.appendChild(QStringLiteral("chain"), platform::XmlValue::fromBool(false));
    // Has neither text nor children, so it covers the short form: the output is expected to be
    // <playerUniqueID/> rather than a start and end tag.
    settings.appendChild(XmlElement(QStringLiteral("playerUniqueID")));
    XmlElement rectangle(QStringLiteral("windowRectangle"));
    rectangle.setAttribute(QStringLiteral("x"), platform::XmlValue::fromDouble(10, 1));
    // The second argument is the number of decimals. 640.25 is exactly representable in binary, so
    // one decimal is a true tie, and the expected text is 640.2, not 640.3; 10 becomes 10.0.
    rectangle.setAttribute(QStringLiteral("width"), platform::XmlValue::fromDouble(640.25, 1));
    settings.appendChild(rectangle);
    root.appendChild(settings);

    XmlElement item(QStringLiteral("playlistItem"));
    // Each part can be lost on the way: outer spaces by trimming, quotes and angle brackets by
    // poor escaping, and the carriage return because an XML parser turns a literal CR LF into a
    // single LF. The value survives only if the CR is written as a character reference.
    XmlElement name(QStringLiteral("displayName"), QStringLiteral("  News & \"Weather\" <late> \r\nend  "));
    // The xml prefix is built into XML, so unlike xsi it needs no declaration.
    name.setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    item.appendChild(name);
    item.appendChild(QStringLiteral("durationInSeconds"), platform::XmlValue::fromDouble(12.5, 6));
    // Text made only of blanks must survive when it is an element's whole content, although blanks
    // used as indentation between elements are discarded on reading.
    item.appendChild(QStringLiteral("videoCodecDescription"), QStringLiteral("   "));
    XmlElement actions(QStringLiteral("actions"));
    XmlElement action(QStringLiteral("action"));
    // Parsers turn a literal tab or newline inside an attribute into a space, so the writer has to
    // emit character references for this value to come back unchanged.
    action.setAttribute(QStringLiteral("name"), QStringLiteral("GPI\tout\n2"));
    action.setAttribute(QStringLiteral("time"), platform::XmlValue::fromDouble(1.5, 6));
    actions.appendChild(action);
    item.appendChild(actions);
    // The last character lies above U+FFFF, so QString holds it as two surrogates. The writer must
    // keep such a pair while dropping a lone surrogate, which a later test covers.
    item.appendChild(QStringLiteral("metadata"), QString::fromUtf8("Caf\u00e9 \U0001F3AC"));
    root.appendChild(item);
    return root;
}

} // namespace

// Checks the exact layout first, then parses the same bytes again and compares trees. Both halves
// matter: layout alone would not reveal lost whitespace, and equality alone would not reveal
// changed indentation or number formatting.
TEST(XmlDocument, WritesDeclarationIndentationAndChildOrderAndReadsBackEqual)
{
    const XmlElement root = samplePlaylist();
    const auto data = XmlDocument(root).toData();
    ASSERT_TRUE(data) << data.error().toString().toStdString();

    // The index is zero-based, so value(2) is the third line of output. Unlike operator[], value()
    // gives an empty array past the end, so output that is too short fails an expectation instead
    // of stopping the program.
    const QList<QByteArray> lines = data->split('\n');
    EXPECT_EQ(lines.value(0), QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    EXPECT_TRUE(lines.value(1).startsWith("<playlistDocument "));
    EXPECT_EQ(lines.value(2), QByteArray("  <settings>"));
    EXPECT_EQ(lines.value(3), QByteArray("    <loop>true</loop>"));
    EXPECT_EQ(lines.value(4), QByteArray("    <chain>false</chain>"));
    EXPECT_EQ(lines.value(5), QByteArray("    <playerUniqueID/>"));
    EXPECT_EQ(lines.value(6), QByteArray(R"(    <windowRectangle x="10.0" width="640.2"/>)"));
    EXPECT_TRUE(data->contains(R"(xsi:noNamespaceSchemaLocation="http://schemas.example.invalid/XSDs/VanteloVideoSchema30.xsd")"));
    EXPECT_TRUE(data->contains(R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"));

    const auto back = XmlDocument::fromData(*data);
    ASSERT_TRUE(back) << back.error().toString().toStdString();
    // The tree read back carries line numbers that a tree built in memory cannot know, so equality
    // must not depend on them.
    EXPECT_EQ(back->rootElement(), root);

    const XmlElement item = back->rootElement().firstChildElement(QStringLiteral("playlistItem"));
    EXPECT_EQ(item.childText(QStringLiteral("displayName")), QStringLiteral("  News & \"Weather\" <late> \r\nend  "));
    EXPECT_EQ(item.childText(QStringLiteral("videoCodecDescription")), QStringLiteral("   "));
    EXPECT_EQ(item.firstChildElement(QStringLiteral("actions")).firstChildElement(QStringLiteral("action"))
                  .attribute(QStringLiteral("name")),
              QStringLiteral("GPI\tout\n2"));
    EXPECT_EQ(item.childText(QStringLiteral("metadata")), QString::fromUtf8("Caf\u00e9 \U0001F3AC"));
    // Counted from 1 in the written bytes: declaration 1, root 2, settings 3, its four children 4
    // to 7, the closing settings tag 8, then playlistItem on 9.
    EXPECT_EQ(item.lineNumber(), 9);
}

// Covers decoding, look-up rules and the difference between empty and absent content, using one
// hand-written document whose line breaks also serve the line number check.
TEST(XmlDocument, ReadsElementsAttributesAndTextTheWayReadersLookThemUp)
{
    // The byte 0xE9 is é in ISO-8859-1 but not valid UTF-8 here, so reading succeeds only if the
    // declared encoding is honoured. The literal is split around it because raw strings do not
    // process escapes.
    const QByteArray data = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<root version="3.1.7">
  <!-- a comment is not content -->
  <flag>TRUE</flag>
  <flag>false</flag>
  <empty></empty>
  <mixed>a<b>b</b><![CDATA[<c>]]>&amp;&#65;</mixed>
  <size width="720.00" height="576.00"/>
  <caf)" "\xe9" R"(>x</caf)" "\xe9" R"(>
</root>)";
    const auto document = XmlDocument::fromData(data);
    ASSERT_TRUE(document) << document.error().toString().toStdString();
    const XmlElement root = document->rootElement();

    EXPECT_EQ(root.name(), QStringLiteral("root"));
    EXPECT_EQ(root.attribute(QStringLiteral("version")), QStringLiteral("3.1.7"));
    EXPECT_FALSE(root.hasAttribute(QStringLiteral("missing")));
    EXPECT_EQ(root.attribute(QStringLiteral("missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    // Of several elements with one name, look-ups answer the first.
    EXPECT_EQ(root.childText(QStringLiteral("flag")), QStringLiteral("TRUE"));
    EXPECT_EQ(root.childElements(QStringLiteral("flag")).size(), 2);
    // An empty element is text "", an absent one is no text at all.
    ASSERT_TRUE(root.childText(QStringLiteral("empty")).has_value());
    EXPECT_TRUE(root.childText(QStringLiteral("empty"))->isEmpty());
    EXPECT_FALSE(root.childText(QStringLiteral("absent")).has_value());
    EXPECT_TRUE(root.firstChildElement(QStringLiteral("absent")).isNull());
    // childText gathers text from descendants too, so the b inside <b> is included. ownText on the
    // next line leaves it out and goes from "ab<c>&A" to "a<c>&A". CDATA and references count as
    // ordinary text in both.
    EXPECT_EQ(root.childText(QStringLiteral("mixed")), QStringLiteral("ab<c>&A"));
    EXPECT_EQ(root.firstChildElement(QStringLiteral("mixed")).ownText(), QStringLiteral("a<c>&A"));
    const XmlElement size = root.firstChildElement(QStringLiteral("size"));
    // The attribute holds "720.00", so toInt must accept a decimal form and not just plain digits.
    EXPECT_EQ(platform::XmlValue::toInt(size.attribute(QStringLiteral("width"))), 720);
    EXPECT_EQ(size.lineNumber(), 8);
    EXPECT_EQ(root.childText(QString::fromUtf8("caf\u00e9")), QStringLiteral("x"));
    // Comments and blank text between elements are not children.
    EXPECT_EQ(root.childElements().size(), 6);
    EXPECT_TRUE(root.ownText().isEmpty());
}

// Runs a table of malformed inputs, each of which must give the same domain and code, a
// description that is not empty and, where a line is given, a matching position in both the
// information map and the description.
TEST(XmlDocument, MalformedDataGivesTheParserErrorWithLineAndColumn)
{
    struct Case {
        QByteArray data;
        int line;
        XmlError::Code code;
    };
    const Case cases[] = {
        {"<a>\n<b>\n</a>", 3, XmlError::NotWellFormed},
        {"<a>", 1, XmlError::NotWellFormed},
        {"not xml at all", 1, XmlError::NotWellFormed},
        {"<a>&undefined;</a>", 1, XmlError::NotWellFormed},
        {"<a x='1' x='2'/>", 1, XmlError::NotWellFormed},
        {"", 0, XmlError::NotWellFormed},
        {"<a><b/></a><c/>", 1, XmlError::NotWellFormed},
    };
    for (const Case &c : cases) {
        const auto document = XmlDocument::fromData(c.data);
        ASSERT_FALSE(document) << c.data.constData();
        EXPECT_EQ(document.error().domain(), XmlError::kDomain);
        EXPECT_EQ(document.error().code(), c.code) << c.data.constData();
        EXPECT_FALSE(document.error().description().isEmpty());
        if (c.line > 0) {
            EXPECT_EQ(document.error().information().value(QStringLiteral("Line")).toInt(), c.line) << c.data.constData();
            EXPECT_TRUE(document.error().description().contains(QStringLiteral("line %1").arg(c.line)))
                << document.error().description().toStdString();
        }
    }
}

// Uses one input for both modes: settings is never closed, so strict reading must refuse it and
// recovery must accept it. Only the root name is checked afterwards, which leaves the exact shape
// of the repaired tree open.
TEST(XmlDocument, TidyReadingRepairsWhatStrictReadingRefuses)
{
    const QByteArray broken = "<playlistDocument><settings><loop>true</loop></playlistDocument>";
    EXPECT_FALSE(XmlDocument::fromData(broken));
    XmlReadOptions tidy;
    tidy.recover = true;
    const auto repaired = XmlDocument::fromData(broken, tidy);
    ASSERT_TRUE(repaired) << repaired.error().toString().toStdString();
    EXPECT_EQ(repaired->rootElement().name(), QStringLiteral("playlistDocument"));
    // Even tidy reading gives no document without a root element.
    EXPECT_FALSE(XmlDocument::fromData("just text", tidy));
}

// Puts marker text in local files and refers to them from several kinds of declaration. Refusing a
// document is an acceptable outcome; showing the marker text is not.
TEST(XmlDocument, ExternalEntitiesAndDtdsNeverReadLocalFiles)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("xxe"));
    const QString secretPath = folder + QStringLiteral("/secret.txt");
    writeAll(secretPath, "TOP-SECRET-CONTENT");
    const QString dtdPath = folder + QStringLiteral("/evil.dtd");
    writeAll(dtdPath, "<!ENTITY fromdtd \"DTD-WAS-LOADED\">");
    // The encoded form escapes characters such as spaces, so the URL can stand inside a quoted
    // system identifier whatever the temporary folder is called.
    const QByteArray secretUrl = QUrl::fromLocalFile(secretPath).toEncoded();
    const QByteArray dtdUrl = QUrl::fromLocalFile(dtdPath).toEncoded();

    // Keep the first entry first: it is read again after the loop, where it must be accepted and
    // not merely harmless.
    const QByteArray documents[] = {
        // General external entity in content and in an attribute's place.
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + secretUrl + "\">]><x>[&e;]<y>&e;</y></x>",
        // A plain path instead of a URL.
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + secretPath.toUtf8() + "\">]><x>[&e;]</x>",
        // External parameter entity pulling in more declarations.
        "<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + dtdUrl + "\"> %p;]><x>[]</x>",
        // External DTD subset.
        "<!DOCTYPE x SYSTEM \"" + dtdUrl + "\"><x>[]</x>",
    };
    for (const QByteArray &data : documents) {
        const auto document = XmlDocument::fromData(data);
        // Whether the parser accepts the document or not, the file's content
        // must never appear.
        if (document) {
            const QString text = document->rootElement().text();
            EXPECT_FALSE(text.contains(QStringLiteral("TOP-SECRET"))) << data.constData();
            EXPECT_FALSE(text.contains(QStringLiteral("DTD-WAS-LOADED"))) << data.constData();
            // The brackets enclose the place where an entity would expand, so "[]" at the start
            // shows that nothing was put between them. Only two characters are compared, which
            // leaves room for text from later elements.
            EXPECT_EQ(text.left(2), QStringLiteral("[]")) << data.constData();
        } else {
            EXPECT_FALSE(document.error().description().contains(QStringLiteral("TOP-SECRET")));
        }
    }
    // The first form is well-formed and reads: the reference stands for nothing.
    const auto first = XmlDocument::fromData(documents[0]);
    ASSERT_TRUE(first) << first.error().toString().toStdString();
    EXPECT_EQ(first->rootElement().text(), QStringLiteral("[]"));
}

// Points external references at a listening local server and checks that no connection arrives.
// The parse results are ignored, because only the network traffic matters here.
TEST(XmlDocument, ExternalEntitiesAndDtdsNeverReachTheNetwork)
{
    QTcpServer server;
    // With no port given, the system picks a free one, so parallel runs do not collide. The port
    // is known only after listen() succeeds, hence the base URL is built afterwards.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    const QByteArray documents[] = {
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + base + "/entity\">]><x>&e;</x>",
        "<!DOCTYPE x SYSTEM \"" + base + "/doc.dtd\"><x/>",
        "<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + base + "/p.dtd\"> %p;]><x/>",
        "<x xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"" + base + "/s.xsd\"/>",
    };
    for (const QByteArray &data : documents)
        (void)XmlDocument::fromData(data);
    // A connection made while fromData was running would wait in the server's queue, so a single
    // check after the loop covers the four documents. On success it costs the full 300 ms.
    EXPECT_FALSE(server.waitForNewConnection(300));
    EXPECT_FALSE(server.hasPendingConnections());
}

// Small inputs that would expand enormously must either be refused or stay small, and quickly. A
// final modest entity makes sure the protection does not simply turn internal entities off.
TEST(XmlDocument, EntityExpansionBombsFailFastInsteadOfExhaustingMemory)
{
    // "Billion laughs": ten levels of ten references each.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    // Each level multiplies the one before by ten, so lol1 stands for 30 characters, lol2 for 300,
    // and lol9 for 3 x 10^9.
    for (int level = 1; level <= 9; ++level) {
        laughs += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&lol" + QByteArray::number(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";

    // Quadratic blow-up: one large entity referenced very often.
    QByteArray quadratic = "<!DOCTYPE q [<!ENTITY big \"" + QByteArray(50000, 'A') + "\">]><q>";
    // No nesting is involved, so a limit on entity depth alone would not catch this: about 150 KB
    // of input stands for 50000 x 20000 = 10^9 characters.
    for (int i = 0; i < 20000; ++i)
        quadratic += "&big;";
    quadratic += "</q>";

    for (const QByteArray &data : {laughs, quadratic}) {
        QElapsedTimer timer;
        timer.start();
        const auto document = XmlDocument::fromData(data);
        // Time is taken before the text is examined, so the ten-second bound covers parsing alone.
        EXPECT_LT(timer.elapsed(), 10000);
        if (document) // accepted only if it stayed small
            EXPECT_LE(document->rootElement().text().size(), 4 * 1024 * 1024);
        else
            EXPECT_FALSE(document.error().description().isEmpty());
    }
    // A modest internal entity is still expanded.
    const auto modest = XmlDocument::fromData("<!DOCTYPE m [<!ENTITY who \"Anna <b>B</b>\">]><m a=\"x\">Hi &who;!</m>");
    // The entity's value contains markup, so expansion has to yield a real b child as well as
    // text. That is why both the joined text and the child look-up are checked.
    ASSERT_TRUE(modest) << modest.error().toString().toStdString();
    EXPECT_EQ(modest->rootElement().text(), QStringLiteral("Hi Anna B!"));
    EXPECT_EQ(modest->rootElement().childText(QStringLiteral("b")), QStringLiteral("B"));
}

// Checks the byte limit for data and for files, then the depth limit on either side of its
// boundary, and finally extreme nesting under default options.
TEST(XmlDocument, SizeAndDepthLimitsRefuseOversizedInput)
{
    XmlReadOptions small;
    small.maxBytes = 1000;
    // 2000 characters plus seven for the tags give 2007 bytes, about twice the limit. The document
    // is well-formed, so size is the only reason to refuse it.
    const QByteArray big = "<a>" + QByteArray(2000, 'x') + "</a>";
    const auto tooBig = XmlDocument::fromData(big, small);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().code(), XmlError::LimitExceeded);

    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("limits"));
    writeAll(folder + QStringLiteral("/big.xml"), big);
    const auto bigFile = XmlDocument::fromFile(folder + QStringLiteral("/big.xml"), small);
    ASSERT_FALSE(bigFile);
    EXPECT_EQ(bigFile.error().code(), XmlError::LimitExceeded);
    // Reading from a file has to add the path even when the refusal is about size and not about
    // syntax.
    EXPECT_EQ(bigFile.error().information().value(QStringLiteral("Path")).toString(), folder + QStringLiteral("/big.xml"));

    XmlReadOptions shallow;
    shallow.maxDepth = 10;
    QByteArray deep;
    // Eleven levels, one more than maxDepth allows.
    for (int i = 0; i < 11; ++i)
        deep += "<d>";
    deep += "\n";
    for (int i = 0; i < 11; ++i)
        deep += "</d>";
    const auto tooDeep = XmlDocument::fromData(deep, shallow);
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().code(), XmlError::LimitExceeded);
    // Skipping 3 characters drops the first <d>, and a length 7 shorter also drops the last </d>,
    // leaving ten levels. This must be accepted, so the limit is inclusive.
    EXPECT_TRUE(XmlDocument::fromData(deep.mid(3, deep.size() - 7), shallow));

    // Far deeper nesting than any limit: refused without exhausting the stack.
    QByteArray abyss = QByteArray("<d>").repeated(100000) + QByteArray("</d>").repeated(100000);
    // Only refusal is required here, not a particular error code.
    EXPECT_FALSE(XmlDocument::fromData(abyss));
}

// Separates a file that cannot be read from one that reads but does not parse. The codes differ,
// but both descriptions must name the file.
TEST(XmlDocument, FromFileNamesTheFileInItsErrors)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("files"));
    const auto missing = XmlDocument::fromFile(folder + QStringLiteral("/missing.xpls"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), XmlError::ReadFailed);
    EXPECT_TRUE(missing.error().description().contains(QStringLiteral("missing.xpls")));

    const QString bad = folder + QStringLiteral("/bad.xpls");
    writeAll(bad, "<a>\n<b></a>");
    const auto broken = XmlDocument::fromFile(bad);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), XmlError::NotWellFormed);
    EXPECT_TRUE(broken.error().description().startsWith(bad + QStringLiteral(", line 2")))
        << broken.error().description().toStdString();
}

// Sets out two policies. Bad structure, such as an invalid name, an undeclared prefix or a null
// root, fails the whole write, while characters that XML cannot represent are silently left out of
// text and attribute values.
TEST(XmlDocument, WriterRefusesTreesThatAreNotXmlAndDropsCharactersXmlCannotHold)
{
    XmlElement unnamed(QStringLiteral("root"));
    unnamed.appendChild(XmlElement(QString()));
    XmlElement badName(QStringLiteral("root"));
    // An XML name may not begin with a digit.
    badName.appendChild(XmlElement(QStringLiteral("1st")));
    XmlElement badAttribute(QStringLiteral("root"));
    badAttribute.setAttribute(QStringLiteral("a b"), QStringLiteral("x"));
    XmlElement undeclared(QStringLiteral("root"));
    undeclared.setAttribute(QStringLiteral("xsi:type"), QStringLiteral("x"));
    for (const XmlElement &tree : {unnamed, badName, badAttribute, undeclared, XmlElement()}) {
        const auto data = XmlDocument(tree).toData();
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error().code(), XmlError::WriteFailed);
    }

    // The literal is split after \x01 because a following b would be read as another hex digit.
    // The control character and the lone surrogate vanish, while the tab, which XML permits,
    // stays: "abc", tab, "d".
    XmlElement control(QStringLiteral("root"), QStringLiteral("a\x01" "b") + QChar(0xD800) + QStringLiteral("c\td"));
    control.setAttribute(QStringLiteral("v"), QStringLiteral("x\x1fy"));
    const auto data = XmlDocument(control).toData();
    ASSERT_TRUE(data);
    const auto back = XmlDocument::fromData(*data);
    ASSERT_TRUE(back) << back.error().toString().toStdString();
    EXPECT_EQ(back->rootElement().text(), QStringLiteral("abc\td"));
    EXPECT_EQ(back->rootElement().attribute(QStringLiteral("v")), QStringLiteral("xy"));
}

// Pins down value semantics: an element taken from a tree is independent of it, so a change
// reaches the tree only when the element is put back.
TEST(XmlDocument, ElementsAreValuesThatChangeOnlyWhereTheyAreChanged)
{
    XmlElement item;
    EXPECT_TRUE(item.isNull());
    // A default-constructed element is null until it gets a name; the writer refuses a null root.
    item.setName(QStringLiteral("image")); // a base writer's element, named by its kind
    item.appendChild(QStringLiteral("uniqueID"), QStringLiteral("A"));
    XmlElement root(QStringLiteral("items"));
    root.appendChild(item);

    // A copy changes alone.
    XmlElement copy = root.firstChildElement(QStringLiteral("image"));
    copy.setAttribute(QStringLiteral("x"), QStringLiteral("1"));
    EXPECT_FALSE(root.firstChildElement(QStringLiteral("image")).hasAttribute(QStringLiteral("x")));
    // Puts the edited copy back by zero-based position. The root has one child, so index 0
    // succeeds and index 1 is reported as false.
    ASSERT_TRUE(root.replaceChildElement(0, copy));
    EXPECT_EQ(root.firstChildElement(QStringLiteral("image")).attribute(QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_FALSE(root.replaceChildElement(1, copy));

    // Replacing an attribute keeps its place; removing one and schema
    // location handling as a project reader does it.
    XmlElement project(QStringLiteral("CGProject"));
    project.setAttribute(QStringLiteral("title"), QStringLiteral("T"));
    project.setAttribute(QStringLiteral("xsi:noNamespaceSchemaLocation"), QStringLiteral("other.xsd"));
    project.removeAttribute(QStringLiteral("xsi:noNamespaceSchemaLocation"));
    // The declaration is stored like any other attribute, so it can be read back as xmlns:xsi. It
    // must not move ahead of title, which is still expected to be first.
    project.setNamespace(QStringLiteral("xsi"), kSchemaInstance);
    project.setAttribute(QStringLiteral("xsi:noNamespaceSchemaLocation"), QStringLiteral("/app/CGProject.xsd"));
    project.setAttribute(QStringLiteral("title"), QStringLiteral("U"));
    EXPECT_EQ(project.attributes().first().name, QStringLiteral("title"));
    EXPECT_EQ(project.attributes().first().value, QStringLiteral("U"));
    EXPECT_EQ(project.attribute(QStringLiteral("xmlns:xsi")), kSchemaInstance);
    // Returns how many children were removed; the replaced image was the root's only child.
    EXPECT_EQ(root.removeChildElements(QStringLiteral("image")), 1);
    EXPECT_FALSE(root.hasChildElements());
}
