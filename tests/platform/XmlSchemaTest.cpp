/*
 * Checks that a schema, loaded from bytes or from a file, accepts and refuses the right documents
 * and tells where each fault lies. Most tests parse one shared settings schema, then validate a
 * tree built in memory or text read back by the document reader. Problems come back as a list from
 * one call and as a single summarising error from another, and the tests hold the two together.
 * The remaining tests cover schemas on disk, schemas that name remote parts, and one parsed schema
 * shared by several threads.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/XmlDocument.h"
#include "platform/XmlSchema.h"

#include <QFile>
#include <QTcpServer>

#include <atomic>
#include <thread>
#include <vector>

using platform::XmlDocument;
using platform::XmlElement;
using platform::XmlError;
using platform::XmlSchema;

namespace {

// A settings element with children in a fixed order, a Boolean, a number
// and attributes; xml:space and the schema-instance attributes allowed the
// way our own schemas allow them.
const QByteArray kSettingsSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="playlistDocument">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="settings">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="loop" type="xs:boolean"/>
              <xs:element name="chain" type="xs:boolean"/>
              <xs:element name="uniqueID" type="xs:string"/>
              <xs:element name="windowRectangle" minOccurs="0">
                <xs:complexType>
                  <xs:attribute name="x" type="xs:decimal" use="required"/>
                  <xs:attribute name="width" type="xs:decimal" use="required"/>
                </xs:complexType>
              </xs:element>
            </xs:sequence>
          </xs:complexType>
        </xs:element>
        <xs:element name="displayName" minOccurs="0" maxOccurs="unbounded">
          <xs:complexType>
            <xs:simpleContent>
              <xs:extension base="xs:string">
                <xs:anyAttribute namespace="http://www.w3.org/XML/1998/namespace" processContents="skip"/>
              </xs:extension>
            </xs:simpleContent>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="version" type="xs:string" use="required"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

// Builds the smallest tree that still touches every rule of the schema above: the required
// version, the settings children in their fixed order, the optional rectangle and one displayName.
// Tests that need an invalid tree start from this one and spoil a single part, so it must stay
// valid for their failures to mean anything.
XmlElement validDocument()
{
    XmlElement root(QStringLiteral("playlistDocument"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("3.2"));
    // The prefix has to be declared on the element or an ancestor, because a tree with an
    // undeclared attribute prefix is refused when it is written, and this tree is also turned into
    // text.
    root.setNamespace(QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    // Names a schema other than the one the tests load. Validation must go by the schema object in
    // hand and neither follow this hint nor complain about it.
    root.setAttribute(QStringLiteral("xsi:noNamespaceSchemaLocation"), QStringLiteral("http://example.invalid/Other.xsd"));
    XmlElement settings(QStringLiteral("settings"));
    settings.appendChild(QStringLiteral("loop"), QStringLiteral("true"));
    settings.appendChild(QStringLiteral("chain"), QStringLiteral("false"));
    settings.appendChild(QStringLiteral("uniqueID"), QStringLiteral("ABC"));
    XmlElement rectangle(QStringLiteral("windowRectangle"));
    rectangle.setAttribute(QStringLiteral("x"), QStringLiteral("10.0"));
    rectangle.setAttribute(QStringLiteral("width"), QStringLiteral("640.0"));
    settings.appendChild(rectangle);
    root.appendChild(settings);
    // The blanks around the letter are part of the value, and xml:space passes only because the
    // schema lets displayName carry attributes of the xml namespace without looking for their
    // declarations.
    XmlElement name(QStringLiteral("displayName"), QStringLiteral(" A "));
    name.setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    root.appendChild(name);
    return root;
}

// A failed ASSERT returns from this helper alone, so the calling test runs on and fails later at
// loading. The file is closed when the function ends, which puts the whole content on disk before
// a schema is read from it.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

} // namespace

TEST(XmlSchema, AcceptsAValidDocumentWhateverSchemaLocationItNames)
{
    const auto schema = XmlSchema::fromData(kSettingsSchema);
    ASSERT_TRUE(schema) << schema.error().toString().toStdString();

    // Built in memory, and read back from its written form.
    const XmlDocument built(validDocument());
    EXPECT_TRUE(schema->validate(built).isEmpty());
    // The returned error converts to false when there is nothing to report, so false here means
    // the document is valid.
    EXPECT_FALSE(schema->check(built));
    const auto written = built.toData();
    ASSERT_TRUE(written);
    const auto read = XmlDocument::fromData(*written);
    ASSERT_TRUE(read);
    EXPECT_TRUE(schema->validate(*read).isEmpty());
}

// The faults are spread over separate lines, 2, 4, 7 and 9, so that each line number points to one
// cause. Validation therefore has to go on after the first problem and keep the lines the parser
// recorded.
TEST(XmlSchema, ReportsEveryProblemWithTheLineOfTheFileItWasReadFrom)
{
    const auto schema = XmlSchema::fromData(kSettingsSchema);
    ASSERT_TRUE(schema);
    const QByteArray invalid = R"(<?xml version="1.0"?>
<playlistDocument>
  <settings>
    <loop>maybe</loop>
    <chain>false</chain>
    <uniqueID>A</uniqueID>
    <windowRectangle x="ten" width="1"/>
  </settings>
  <unexpected/>
</playlistDocument>
)";
    const auto document = XmlDocument::fromData(invalid);
    ASSERT_TRUE(document);
    const QList<XmlError> problems = schema->validate(*document);
    // Only a lower bound: one fault may give more than one report, and the line checks below
    // establish that each of the four was found.
    ASSERT_GE(problems.size(), 4) << problems.size();
    QList<int> lines;
    for (const XmlError &problem : problems) {
        EXPECT_FALSE(problem.message().isEmpty());
        lines.append(problem.line());
    }
    EXPECT_TRUE(lines.contains(2)) << "missing version attribute on the root";
    EXPECT_TRUE(lines.contains(4)) << "\"maybe\" is no Boolean";
    EXPECT_TRUE(lines.contains(7)) << "\"ten\" is no decimal";
    EXPECT_TRUE(lines.contains(9)) << "element out of place";
    const auto it = std::find_if(problems.begin(), problems.end(), [](const XmlError &p) { return p.line() == 4; });
    EXPECT_TRUE(it->message().contains(QStringLiteral("maybe"))) << it->message().toStdString();

    const platform::Error error = schema->check(*document);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.domain(), XmlError::kDomain);
    EXPECT_EQ(error.code(), XmlError::NotValid);
    // The summarising error carries the complete list, one string for each problem that validate
    // returned.
    EXPECT_EQ(error.information().value(QStringLiteral("Problems")).toStringList().size(), problems.size());
    EXPECT_TRUE(error.description().contains(QStringLiteral("line 9")));
}

TEST(XmlSchema, ChildrenOutOfOrderAreRejected)
{
    const auto schema = XmlSchema::fromData(kSettingsSchema);
    ASSERT_TRUE(schema);
    XmlElement root = validDocument();
    XmlElement settings(QStringLiteral("settings"));
    settings.appendChild(QStringLiteral("chain"), QStringLiteral("false"));
    settings.appendChild(QStringLiteral("loop"), QStringLiteral("true"));
    settings.appendChild(QStringLiteral("uniqueID"), QStringLiteral("A"));
    // Index 0 is the settings element, since displayName was appended after it. The replacement
    // has valid values throughout and breaks only the order, chain before loop.
    ASSERT_TRUE(root.replaceChildElement(0, settings));
    const QList<XmlError> problems = schema->validate(XmlDocument(root));
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.first().message().contains(QStringLiteral("chain"))) << problems.first().message().toStdString();
}

// The included file is named relative to the main one, so both go into the same folder. The Mode
// type exists only in the include: "item" can pass and "clip" can fail only if that file was
// really loaded.
TEST(XmlSchema, LoadsFromFilesWithLocalIncludesAndReportsBrokenSchemas)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("schemas"));
    writeAll(folder + QStringLiteral("/types.xsd"), R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="Mode"><xs:restriction base="xs:string">
    <xs:enumeration value="item"/><xs:enumeration value="playlist"/>
  </xs:restriction></xs:simpleType>
</xs:schema>)");
    writeAll(folder + QStringLiteral("/main.xsd"), R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:include schemaLocation="types.xsd"/>
  <xs:element name="counter" type="Mode"/>
</xs:schema>)");
    const auto schema = XmlSchema::fromFile(folder + QStringLiteral("/main.xsd"));
    ASSERT_TRUE(schema) << schema.error().toString().toStdString();
    EXPECT_TRUE(schema->validate(XmlDocument(XmlElement(QStringLiteral("counter"), QStringLiteral("item")))).isEmpty());
    EXPECT_EQ(schema->validate(XmlDocument(XmlElement(QStringLiteral("counter"), QStringLiteral("clip")))).size(), 1);

    // The schema is well-formed XML but refers to a type nobody defines, so it must fail as an
    // invalid schema and name the type, whereas the absent file below must fail as a read error.
    writeAll(folder + QStringLiteral("/broken.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\" type=\"NoSuchType\"/></xs:schema>");
    const auto broken = XmlSchema::fromFile(folder + QStringLiteral("/broken.xsd"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), XmlError::InvalidSchema);
    EXPECT_TRUE(broken.error().description().contains(QStringLiteral("NoSuchType")));

    const auto missing = XmlSchema::fromFile(folder + QStringLiteral("/missing.xsd"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), XmlError::ReadFailed);
    EXPECT_FALSE(XmlSchema::fromData("not a schema"));

    // A schema that was never loaded answers with one problem instead of an empty list, because an
    // empty list would read as a valid document.
    XmlSchema none;
    EXPECT_EQ(none.validate(XmlDocument(XmlElement(QStringLiteral("counter")))).size(), 1);
}

// Listens on a loopback port picked by the system and points both an include and an import at it.
// Any attempt to fetch them would show up as a connection.
TEST(XmlSchema, LoadingASchemaNeverReachesTheNetwork)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    // Each raw string ends just after the opening quote of schemaLocation, and the next begins
    // with the rest of the path and the closing quote, so the port lands inside the attribute.
    const QByteArray schema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:include schemaLocation=")" + base + R"(/remote.xsd"/>
  <xs:import namespace="urn:other" schemaLocation=")" + base + R"(/other.xsd"/>
  <xs:element name="a" type="xs:string"/>
</xs:schema>)";
    const auto loaded = XmlSchema::fromData(schema);
    if (loaded) { // a skipped include may still leave a usable schema
        EXPECT_TRUE(loaded->validate(XmlDocument(XmlElement(QStringLiteral("a"), QStringLiteral("x")))).isEmpty());
    }
    // Loading has already finished here; a connection made during it would be waiting in the
    // listening socket's queue, and the short wait lets it be noticed.
    EXPECT_FALSE(server.waitForNewConnection(300));
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST(XmlSchema, ThreadsReadAndValidateAtOnceEachWithItsOwnErrors)
{
    const auto schema = XmlSchema::fromData(kSettingsSchema);
    ASSERT_TRUE(schema);
    const QByteArray valid = *XmlDocument(validDocument()).toData();
    const QByteArray invalid = "<playlistDocument version=\"1\">\n<settings>\n<loop>maybe</loop>\n"
                               "<chain>true</chain><uniqueID/></settings></playlistDocument>";
    const QByteArray broken = "<a>\n\n<b></a>";

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // Everything else is captured by reference and outlives them, as they are joined before
        // the test returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Shifts the order by thread: thread 0 begins with the valid text, 1 with the
                // invalid and 2 with the broken one, so different outcomes overlap and an error
                // leaking between threads would be counted.
                switch ((t + i) % 3) {
                case 0: {
                    const auto document = XmlDocument::fromData(valid);
                    if (!document || !schema->validate(*document).isEmpty())
                        ++failures;
                    break;
                }
                case 1: {
                    const auto document = XmlDocument::fromData(invalid);
                    // A text that fails to parse yields an empty list, which the size test counts
                    // as a failure before first() is reached.
                    const QList<XmlError> problems = document ? schema->validate(*document) : QList<XmlError>();
                    if (problems.size() != 1 || problems.first().line() != 3)
                        ++failures;
                    break;
                }
                default: {
                    const auto document = XmlDocument::fromData(broken);
                    if (document || document.error().information().value(QStringLiteral("Line")).toInt() != 3)
                        ++failures;
                    break;
                }
                }
            }
        });
    }
    // The joins must come before the count is read, or unfinished rounds would be missed.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
