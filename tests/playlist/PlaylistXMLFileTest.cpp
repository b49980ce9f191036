// The XML playlist file: what is written (checked against the schema in
// resources/), what is read back, repairs, and files that are refused.

#include "PlaylistDocumentTestSupport.h"

#include "platform/Defaults.h"
#include "platform/XmlDocument.h"
#include "platform/XmlSchema.h"
#include "playlist/LivePlaylistItem.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "PlaylistTestSupport.h"

#include <QFile>
#include <QSet>
#include <QSizeF>
#include <QStringEncoder>
#include <QUrl>

#include <tuple>

#include <sys/inotify.h>
#include <unistd.h>

using namespace vantelo::test;

namespace {

class PlaylistXMLFileTest : public PlaylistDocumentTest
{
protected:
    // Asks the document for its XML form without touching the disk. On failure the test is marked
    // failed and an empty array is returned, so callers never take the value of a failed result.
    QByteArray written()
    {
        const auto data = document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_TRUE(data.hasValue());
        return data ? data.value() : QByteArray();
    }
};

// Gives the item a real media file, so that a reader takes its stored
// values (a missing file reads as offline).
void giveMediaFile(const std::shared_ptr<PlaylistItem> &item, const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("media");
    // Closing flushes the bytes before the modification date is read below. A later flush could
    // move the file's date past the stored one, and the reader would see a changed file.
    file.close();
    item->setMediaFileURL(QUrl::fromLocalFile(path));
    // The stored date equals the file's, so a reader finds the clip unchanged.
    item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
}

// The schema comes from the source tree, so writer and schema are tested as they stand together.
// If it can't be loaded, a null schema is returned, and callers check isNull before using it.
platform::XmlSchema playlistSchema()
{
    auto schema = platform::XmlSchema::fromFile(sourcePath(QStringLiteral("resources/VanteloVideoSchema30.xsd")));
    EXPECT_TRUE(schema.hasValue()) << (schema ? "" : schema.error().toString().toStdString());
    return schema ? schema.value() : platform::XmlSchema();
}

// Null when the file is well-formed and valid against the schema.
platform::Error schemaProblems(const platform::XmlSchema &schema, const QByteArray &data)
{
    // The schema is checked on the parsed tree, so text that is not well-formed ends here with the
    // parser's error. A caller that expects a refusal gets one in both cases.
    const auto parsed = platform::XmlDocument::fromData(data);
    if (!parsed)
        return parsed.error();
    return schema.check(parsed.value());
}

// Takes a complete path. The file is closed when `file` goes out of scope, so the data is on disk
// before the caller reads it or asks for its date.
QString writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

// Direct children only, in document order. Comparing the whole list catches a missing, extra or
// misplaced element in one step.
QStringList childNames(const platform::XmlElement &element)
{
    QStringList names;
    for (const auto &child : element.childElements())
        names.append(child.name());
    return names;
}

} // namespace

TEST_F(PlaylistXMLFileTest, TheWrittenFileHasItsRootVersionSchemaAndSettingsInOrder)
{
    // Neighbouring settings get opposite values, true, false, true, false, so two that changed
    // places would show in the texts compared below.
    document->setLoop(true);
    document->setChain(false);
    document->setCueMode(true);
    document->setShowThumbnails(false);
    // The modes 0 and 1 are written as the words "item" and "playlist".
    document->setLeftCounterMode(0);
    document->setRightCounterMode(1);
    addClips({QStringLiteral("a"), QStringLiteral("b")});

    const QByteArray data = written();
    EXPECT_TRUE(data.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto parsed = platform::XmlDocument::fromData(data);
    ASSERT_TRUE(parsed.hasValue());
    const platform::XmlElement root = parsed.value().rootElement();
    EXPECT_EQ(root.name(), QStringLiteral("playlistDocument"));
    EXPECT_EQ(root.attribute(QStringLiteral("version")), QStringLiteral("3.2"));
    EXPECT_EQ(root.attribute(QStringLiteral("xmlns:xsi")), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    // Only the end of the location is compared, as the folder in front of it is not fixed by this
    // test.
    EXPECT_TRUE(root.attribute(QStringLiteral("xsi:noNamespaceSchemaLocation")).endsWith(QStringLiteral("/XSDs/VanteloVideoSchema30.xsd")));
    EXPECT_EQ(childNames(root), (QStringList{QStringLiteral("settings"), QStringLiteral("playlistItem"),
                                             QStringLiteral("playlistItem")}));

    const platform::XmlElement settings = root.firstChildElement(QStringLiteral("settings"));
    EXPECT_EQ(childNames(settings),
              (QStringList{QStringLiteral("loop"), QStringLiteral("chain"), QStringLiteral("cue"),
                           QStringLiteral("showThumbnails"), QStringLiteral("uniqueID"),
                           QStringLiteral("playerUniqueID"), QStringLiteral("leftCounterMode"),
                           QStringLiteral("rightCounterMode"), QStringLiteral("windowRectangle")}));
    // The texts are compared by position, which works only because the order of the names was
    // checked just before: index 4 is the document's uniqueID, and 6 and 7 are the two counter
    // modes.
    QStringList texts;
    for (const auto &child : settings.childElements())
        texts.append(child.text());
    EXPECT_EQ(texts.mid(0, 4), (QStringList{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("true"),
                                            QStringLiteral("false")}));
    EXPECT_EQ(texts.at(4), document->uniqueID());
    EXPECT_EQ(texts.mid(6, 2), (QStringList{QStringLiteral("item"), QStringLiteral("playlist")}));

    const QString schemaPath = sourcePath(QStringLiteral("resources/VanteloVideoSchema30.xsd"));
    auto schema = platform::XmlSchema::fromFile(schemaPath);
    ASSERT_TRUE(schema.hasValue()) << schema.error().toString().toStdString();
    // check gives an error that converts to true when something is wrong, hence the EXPECT_FALSE
    // on success.
    const platform::Error invalid = schema.value().check(parsed.value());
    EXPECT_FALSE(invalid) << invalid.toString().toStdString();
}

TEST_F(PlaylistXMLFileTest, AWrittenFileReadsBackIntoAnotherDocument)
{
    document->setLoop(true);
    document->setPlayerUniqueID(QStringLiteral("PLAYER-1"));
    addClips({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QByteArray data = written();

    // A fresh document, so whatever it holds after the read came from the data.
    auto other = std::make_shared<PlaylistDocument>();
    ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
    EXPECT_TRUE(other->loop());
    // The identity of the document travels with the file; a reader does not keep its own.
    EXPECT_EQ(other->uniqueID(), document->uniqueID());
    EXPECT_EQ(other->playerUniqueID(), QStringLiteral("PLAYER-1"));
    ASSERT_EQ(other->playlistItemsCount(), 3);
    EXPECT_EQ(other->playlistItemAtIndex(2)->displayName(), QStringLiteral("c"));
}

TEST_F(PlaylistXMLFileTest, SettingsAreReadByTheirOwnRules)
{
    // An empty frame in a row means that no window frame was restored.
    struct Case
    {
        const char *xml;
        bool loop;
        int32_t left;
        QRectF frame;
    };
    // For loop, "TRUE" and "1" count as true and "yes" does not. For the counter, "Playlist" is 1
    // whatever its case, and an unknown word gives 0. A frame 20 wide is dropped although it is
    // 300 high, while 21 by 21 is taken. An unreadable size drops the whole frame, but an
    // unreadable x only becomes 0.
    const Case cases[] = {
        {"<loop>TRUE</loop><leftCounterMode>Playlist</leftCounterMode>", true, 1, {}},
        {"<loop>1</loop><leftCounterMode>other</leftCounterMode>", true, 0, {}},
        {"<loop>yes</loop><windowRectangle x=\"5\" y=\"1\" width=\"20\" height=\"300\"/>", false, 0, {}},
        {"<loop>false</loop><windowRectangle x=\"5\" y=\"1\" width=\"21\" height=\"21\"/>", false, 0,
         QRectF(5, 1, 21, 21)},
        // Numbers are read the platform's way; a size no number can hold is
        // unreadable, not an endless window.
        {"<windowRectangle x=\"5\" y=\" 2\" width=\"640px\" height=\"480.5\"/>", false, 0,
         QRectF(5, 2, 640, 480.5)},
        {"<windowRectangle x=\"5\" y=\"1\" width=\"inf\" height=\"300\"/>", false, 0, {}},
        {"<windowRectangle x=\"5\" y=\"1\" width=\"300\" height=\"1e999\"/>", false, 0, {}},
        {"<windowRectangle x=\"nan\" y=\"1\" width=\"300\" height=\"300\"/>", false, 0,
         QRectF(0, 1, 300, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        auto target = std::make_shared<PlaylistDocument>();
        // Rows without a leftCounterMode element expect 0, so the mode is set to a known value
        // before the read.
        target->setLeftCounterMode(0);
        const QByteArray data = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><playlistDocument version=\"3.2\"><settings>") +
                                c.xml + "</settings></playlistDocument>";
        ASSERT_FALSE(target->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
        EXPECT_EQ(target->loop(), c.loop);
        EXPECT_EQ(target->leftCounterMode(), c.left);
        EXPECT_EQ(target->restoredWindowFrame(), c.frame);
    }
}

TEST_F(PlaylistXMLFileTest, DuplicateIdentitiesAreRepairedAndOfflineItemsValidatedAgain)
{
    // The clips get their own identities first; the copy is then made by hand on the second one,
    // before the data is written.
    const auto items = addClips({QStringLiteral("a"), QStringLiteral("b")});
    items[1]->setUniqueID(items[0]->uniqueID());
    items[1]->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    const QByteArray data = written();

    auto other = std::make_shared<PlaylistDocument>();
    ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
    ASSERT_EQ(other->playlistItemsCount(), 2);
    EXPECT_EQ(other->playlistItemAtIndex(0)->uniqueID(), items[0]->uniqueID());
    // The first item that holds an identity keeps it and the later one gets a new one. 36
    // characters is the length of a UUID with its hyphens and without braces.
    EXPECT_NE(other->playlistItemAtIndex(1)->uniqueID(), items[0]->uniqueID());
    EXPECT_EQ(other->playlistItemAtIndex(1)->uniqueID().size(), 36);
}

TEST_F(PlaylistXMLFileTest, MalformedOrEntityLadenFilesAreRefusedAndLoseNothing)
{
    addClips({QStringLiteral("kept")});
    // The first text is not well-formed, as loop is never closed. The second is well-formed but
    // declares an external entity and uses it in the uniqueID.
    const QByteArray bad[] = {
        "<?xml version=\"1.0\"?><playlistDocument version=\"3.2\"><settings><loop>true</settings></playlistDocument>",
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<playlistDocument version=\"3.2\"><settings><uniqueID>&x;</uniqueID></settings></playlistDocument>",
    };
    for (const QByteArray &data : bad) {
        SCOPED_TRACE(data.constData());
        const QString before = document->uniqueID();
        // The read goes into the document that already holds a clip, not into a fresh one, so a
        // refusal that came after clearing the old content would show.
        const platform::Error error = document->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_TRUE(error);
        EXPECT_EQ(document->playlistItemsCount(), 1);
        EXPECT_EQ(document->uniqueID(), before);
    }
}

// Tells whether a file was opened since the watch began.
class OpenWatch
{
public:
    // The descriptor is non-blocking, so asking for events when there are none returns at once
    // instead of hanging the test. The kernel queues events from the moment the watch is added.
    explicit OpenWatch(const QString &path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The kernel takes a path as bytes, so the name goes through Qt's file name encoding.
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS), 0);
    }
    // Closing the descriptor also removes its watch.
    ~OpenWatch() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    // A read above 0 means that at least one event was waiting; an empty queue gives -1. Reading
    // also removes the events it returns, so a later call reports only what happened since.
    bool sawOpen() const
    {
        char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};

// Playlist files never declare a document type. One that does is refused by
// what the parser meets, in UTF-16 as in UTF-8, by the reader and by both
// probes, before any entity it declares is read: the file an external
// entity names is never opened, and nothing of the document is lost.
TEST_F(PlaylistXMLFileTest, ADocumentTypeInAnyEncodingIsRefusedAndReadsNoFile)
{
    addClips({QStringLiteral("kept")});
    // The base is a playlist from the real writer, which reads without trouble, so the refusals
    // below can come only from what is added to it.
    QByteArray playlist = written();
    const QString folder = makeTempFolder(QStringLiteral("doctype"));
    const QString secret = folder + QStringLiteral("/secret.txt");
    {
        // The block closes the file before the watch begins; otherwise the test's own writing
        // would count as an open.
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET");
    }
    // The item's name is filled by two entities: an internal one and the file.
    const QByteArray declaration = "<!DOCTYPE playlistDocument [<!ENTITY inner \"Injected\"><!ENTITY outer SYSTEM \""
                                   + QUrl::fromLocalFile(secret).toEncoded() + "\">]>\n";
    // The declaration has to stand between the XML declaration and the root element. An index
    // above 0 shows that something does come before the root.
    const qsizetype rootAt = playlist.indexOf("<playlistDocument");
    ASSERT_GT(rootAt, 0);
    playlist.insert(rootAt, declaration);
    playlist.replace(">kept</displayName>", ">&inner;&outer;</displayName>");
    // If the writer laid out the name differently, the replace would do nothing and the cases
    // would run without using the entities. This check makes that visible.
    ASSERT_TRUE(playlist.contains("&inner;&outer;"));
    const QString text = QString::fromUtf8(playlist);
    QString utf16Text = text;
    // The encoding named in the text must agree with the bytes; otherwise a refusal could come
    // from that contradiction instead of the document type.
    utf16Text.replace(QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"UTF-16\""));
    // The text is captured by reference on purpose: the last read of this test calls the lambda
    // again after utf16Text has been edited and must encode the edited text.
    auto encoded = [&utf16Text](QStringConverter::Encoding encoding, bool mark) {
        QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        // The encoder's result is a lazy object that refers to the encoder. Turning it into a
        // QByteArray here does the encoding while the local encoder still exists.
        return QByteArray(encoder(utf16Text));
    };
    // With a mark the byte order is stated; without one the parser has to recognise it from the
    // first bytes. The refusal must be the same.
    const struct {
        const char *what;
        QByteArray data;
    } cases[] = {
        {"UTF-8", playlist},
        {"UTF-16 little-endian with a byte-order mark", encoded(QStringConverter::Utf16LE, true)},
        {"UTF-16 big-endian with a byte-order mark", encoded(QStringConverter::Utf16BE, true)},
        {"UTF-16 little-endian without a mark", encoded(QStringConverter::Utf16LE, false)},
        {"UTF-16 big-endian without a mark", encoded(QStringConverter::Utf16BE, false)},
    };
    // Starts after the file has been written and before the first read, so it covers every reader
    // and probe call in the loop.
    OpenWatch watch(secret);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const platform::Error error = document->readFromData(c.data, PlaylistDocument::kXMLPlaylistDocumentType);
        ASSERT_TRUE(error);
        // The wording is checked too, so a failure for another reason, such as an encoding that
        // could not be decoded, does not pass as a refusal.
        EXPECT_TRUE(error.description().contains(QStringLiteral("document type"))) << error.description().toStdString();
        ASSERT_EQ(document->playlistItemsCount(), 1);
        EXPECT_EQ(document->playlistItemAtIndex(0)->displayName(), QStringLiteral("kept"));

        // The probes take a path, not data, so each case is also written to disk. The file is
        // reused, and truncating keeps the tail of a longer case from remaining behind a shorter
        // one.
        const QString path = folder + QStringLiteral("/declared.xpls");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.data);
        }
        // 0 is the answer for a file that was not recognised as a playlist. The duration probe
        // likewise gives 0, and it accepts a null pointer for the looping flag.
        EXPECT_EQ(PlaylistDocument::playlistDocumentFormatAtPath(path), 0);
        int32_t missing = -1;
        EXPECT_EQ(PlaylistDocument::durationOfPlaylistAtPath(path, nullptr, &missing), 0);
    }
    EXPECT_FALSE(watch.sawOpen());
    // The watch sees an open when there is one.
    QFile file(secret);
    // This is the control for the check above: a watch that never reported anything would pass it
    // too. The open is made on purpose, and the same watch must see it.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(watch.sawOpen());

    // The same playlist without the declaration reads in UTF-16 too.
    utf16Text.remove(QString::fromUtf8(declaration));
    utf16Text.replace(QStringLiteral("&inner;&outer;"), QStringLiteral("plain"));
    // The clip "kept" is replaced by the one read. As UTF-16 with a mark is accepted here, the
    // refusals above were not caused by the encoding.
    const platform::Error fine =
        document->readFromData(encoded(QStringConverter::Utf16LE, true), PlaylistDocument::kXMLPlaylistDocumentType);
    ASSERT_FALSE(fine) << fine.toString().toStdString();
    ASSERT_EQ(document->playlistItemsCount(), 1);
    EXPECT_EQ(document->playlistItemAtIndex(0)->displayName(), QStringLiteral("plain"));
}

TEST_F(PlaylistXMLFileTest, AStartDateFromTheToolsSetsTheOffsetAndAbsoluteStartTimes)
{
    addClips({QStringLiteral("a"), QStringLiteral("b")});
    const QString folder = makeTempFolder(QStringLiteral("startdate"));
    const QString path = folder + QStringLiteral("/news.xpls");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(written());
    }
    const QDateTime start(QDate(2026, 12, 12), QTime(18, 30, 0));
    // The announcement names a file by its path, and the start time applies only when that very
    // file is read.
    services.lastOpenedPlaylistInfo = {{QStringLiteral("PlaylistFileURLPath"), path},
                                       {QStringLiteral("StartDateTime"), start.toString(Qt::ISODate)}};

    auto other = std::make_shared<PlaylistDocument>();
    other->setFileURL(QUrl::fromLocalFile(path));
    ASSERT_FALSE(other->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kXMLPlaylistDocumentType));
    // 18:30 is 18.5 hours, or 66600 seconds after midnight. The day is not part of the offset.
    EXPECT_DOUBLE_EQ(other->startTimeOffset(), 18.5 * 3600);
    ASSERT_EQ(other->playlistItemsCount(), 2);
    EXPECT_DOUBLE_EQ(other->playlistItemAtIndex(0)->absoluteStartTimeInSeconds(), 18.5 * 3600);
    // The second clip starts when the first one, 10 s long, has ended.
    EXPECT_DOUBLE_EQ(other->playlistItemAtIndex(1)->absoluteStartTimeInSeconds(), 18.5 * 3600 + 10);

    // Another file's announcement changes nothing.
    auto third = std::make_shared<PlaylistDocument>();
    const QString otherPath = folder + QStringLiteral("/other.xpls");
    // The copy has the same content, so the path is the only thing that can make the result
    // differ.
    ASSERT_TRUE(QFile::copy(path, otherPath));
    third->setFileURL(QUrl::fromLocalFile(otherPath));
    ASSERT_FALSE(third->readFromURL(QUrl::fromLocalFile(otherPath), PlaylistDocument::kXMLPlaylistDocumentType));
    EXPECT_DOUBLE_EQ(third->startTimeOffset(), 0);
}

TEST_F(PlaylistXMLFileTest, AValidMovieAtAnotherRateIsReadWithReasonElevenOnlyOnAnIncompatibleOutput)
{
    const auto items = addClips({QStringLiteral("movie")});
    // With no media file the clip would read as offline, and its stored valid status would not be
    // kept.
    giveMediaFile(items[0], makeTempFolder(QStringLiteral("rate")), QStringLiteral("movie.mov"));
    items[0]->setFramesPerSecond(25);
    items[0]->setValidationStatus(PlaylistItem::ValidationStatusValid);
    items[0]->setThumbnailData("thumb");
    const QByteArray data = written();
    // The pairs form one list and must share one type, pair<double, int>, which is why the whole
    // rates are written 25.0 and 50.0.
    for (const auto &[output, reason] : {std::pair{29.97, 11}, std::pair{25.0, 0}, std::pair{50.0, 0}}) {
        SCOPED_TRACE(output);
        // One set of data is read three times, and only the output changes. The reason is thus
        // worked out while reading: 29.97 / 25 = 1.1988 fits no multiple, while 25 and 50 are one
        // and two times the clip's rate.
        player.framesPerSecondAnswer = output;
        auto other = std::make_shared<PlaylistDocument>();
        ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
        ASSERT_EQ(other->playlistItemsCount(), 1);
        EXPECT_EQ(other->playlistItemAtIndex(0)->validationStatus(), PlaylistItem::ValidationStatusValid);
        EXPECT_EQ(other->playlistItemAtIndex(0)->validationErrorReason(), reason);
    }
}

TEST_F(PlaylistXMLFileTest, TheDurationOfAFileCountsMissingAndOfflineClips)
{
    const auto items = addClips({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    const QString folder = makeTempFolder(QStringLiteral("duration"));
    // The first three clips get real files, while the fourth is pointed at a path that does not
    // exist.
    for (int i = 0; i < 3; ++i)
        giveMediaFile(items[i], folder, QStringLiteral("clip%1.mov").arg(i));
    items[1]->setValidationStatus(PlaylistItem::ValidationStatusInvalid);
    items[2]->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    // A clip whose file is missing reads as offline: it counts and adds time.
    items[3]->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mov")));
    const QString path = folder + QStringLiteral("/probe.xpls");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(written());
    }
    bool looping = false;
    int32_t missing = -1;
    const double duration = PlaylistDocument::durationOfPlaylistAtPath(path, &looping, &missing);
    // Missing are the invalid clip b and the offline clip d.
    EXPECT_EQ(missing, 2);
    EXPECT_TRUE(looping);
    // a, c and d count 10 s each. The invalid clip b adds no time, which makes 30 and not 40.
    EXPECT_DOUBLE_EQ(duration, 30);

    // For a file that cannot be read the duration is 0 and the counter is left as it was. The
    // value 7 is one the probe would not produce here, so a write would show.
    missing = 7;
    EXPECT_EQ(PlaylistDocument::durationOfPlaylistAtPath(folder + QStringLiteral("/none.xpls"), nullptr, &missing), 0);
    EXPECT_EQ(missing, 7);
}

// Every field an item can write, in every form it takes (optional children
// present and absent, every metadata kind, live items, words for reasons
// readers do not know), is described by the schema; and the schema is strict
// enough to refuse what the writer never writes.
TEST_F(PlaylistXMLFileTest, EveryItemFormTheWriterProducesIsValidAgainstTheSchema)
{
    // Has to come before the clips are made: the clip without options reads defaultResizeMode from
    // these defaults.
    registerPlaylistDefaults();
    const QString folder = makeTempFolder(QStringLiteral("schema"));

    // The name has leading and trailing spaces and the character U+0001, which XML 1.0 cannot
    // hold. The file must still be well-formed.
    auto full = makeClip(QStringLiteral("  Evening News \x01"), 12.5, PlaylistItem::PlaybackModeHoldLastFrame);
    giveMediaFile(full, folder, QStringLiteral("news.mov"));
    full->setLogoFilename(QStringLiteral("station bug.png"));
    full->setLogoIsEnabled(true);
    full->setReverseFieldOrder(true);
    full->setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
    full->setAudioCodecDescription(QStringLiteral("Linear PCM"));
    full->setFinderLabelIndex(3);
    // Three forms of an action: with a parameter, with an empty parameter, and without a name. The
    // times are exact as binary fractions, so 0.25 is written as 0.250000, the text one of the
    // changes below looks for.
    full->setActions({{{PlaylistItem::kActionNameKey, QStringLiteral("lights")},
                       {PlaylistItem::kActionTimeKey, 1.5f},
                       {PlaylistItem::kActionParameterKey, QStringLiteral("on")}},
                      {{PlaylistItem::kActionNameKey, QStringLiteral("gpi")},
                       {PlaylistItem::kActionTimeKey, 0.25f},
                       {PlaylistItem::kActionParameterKey, QString()}},
                      {{PlaylistItem::kActionNameKey, QString()},
                       {PlaylistItem::kActionTimeKey, 2.0f},
                       {PlaylistItem::kActionParameterKey, QStringLiteral("never written")}}});
    full->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
    full->setResizeMode(PlaylistItem::ResizeModeLetterbox);
    full->setMediaFileDisplaySize(QSizeF(1920, 1080));
    // A fractional and negative origin, so the schema has to allow more than whole, positive
    // numbers.
    full->setDisplayRect(QRectF(10.5, -20.25, 960, 540));
    full->setMediaFileDurationInSeconds(3600.04);
    full->setFramesPerSecond(29.97);
    full->setDropFrame(true);
    // An in point at 0 s is still an in point: the flag, not the value, decides whether the
    // element is written. The expected list below looks for it.
    full->setInPointInSeconds(0);
    full->setHasInPoint(true);
    full->setOutPointInSeconds(12.5);
    full->setHasOutPoint(true);
    full->setInputMIDIChannel(2);
    full->setInputMIDINote(60);
    full->setOutputMIDIChannel(0);
    full->setOutputMIDINote(64);
    full->setAudioVolume(0.75);
    full->setAvailableAudioLanguages({QStringLiteral("eng"), QStringLiteral("fra")});
    full->setAvailableClosedCaptionTypes({QStringLiteral("CEA-608")});
    full->setAvailableSubtitleLanguages({QStringLiteral("deu")});
    full->setThumbnailData(QByteArray::fromHex("ffd8ffe000104a46494600"));
    // One entry for each kind of value. The integers are a large negative one and the largest
    // unsigned 64-bit one, which a signed conversion would spoil. The blob is given its length of
    // 3 because it begins with a zero byte and would otherwise be empty. The size has no kind of
    // its own and is written as a plain value.
    full->setMetadata({{QStringLiteral("Title"), QStringLiteral("News <at> 7 & more")},
                       {QStringLiteral("Episode"), qint64(-1234567890123)},
                       {QStringLiteral("Frames"), quint64(18446744073709551615ULL)},
                       {QStringLiteral("Live"), false},
                       {QStringLiteral("Gain"), 0.5},
                       {QStringLiteral("Blob"), QByteArray("\x00\x01\x02", 3)},
                       {QStringLiteral("Aspect"), QSizeF(16, 9)}});

    // Nothing optional: no file, default resize mode, no points, no notes.
    auto bare = std::make_shared<PlaylistItem>();
    // A mode equal to the default is written as an empty resizeMode element instead of a word.
    bare->setResizeMode(int32_t(platform::Defaults::standard().integerForKey(QStringLiteral("defaultResizeMode"))));

    // Values without a word of their own, and a resize mode outside the three.
    auto odd = makeClip(QStringLiteral("odd"), 5, PlaylistItem::PlaybackModeUndefined,
                        PlaylistItem::ValidationStatusInvalid);
    // A reason without a word of its own is written as "undefinedReason", which the schema has to
    // list.
    odd->setValidationErrorReason(5);
    odd->setResizeMode(7);
    odd->setIsStillImage(true);

    auto live = std::make_shared<LivePlaylistItem>();
    live->setDisplayName(QStringLiteral("Studio 1"));
    live->setLiveSourceName(QStringLiteral("Camera 1"));
    live->setValidationErrorReason(PlaylistItem::ValidationReasonLiveSourceDisabled);
    // A live item without a source name, so the element for the name must be optional.
    auto liveUnnamed = std::make_shared<LivePlaylistItem>();
    liveUnnamed->setValidationErrorReason(PlaylistItem::ValidationReasonLiveInputFormatNotValid);

    // As the clips are only the fixture's content, adding them registers no undo step.
    document->undoManager().disableUndoRegistration();
    document->addClips({full, bare, odd, live, liveUnnamed});
    document->undoManager().enableUndoRegistration();
    document->setPlayerUniqueID(QStringLiteral("PLAYER-1"));
    document->setLeftCounterMode(5); // no element for a mode without a word

    const QByteArray data = written();
    const platform::XmlSchema schema = playlistSchema();
    // A schema that failed to load would make the checks below meaningless, so the test stops
    // here.
    ASSERT_FALSE(schema.isNull());
    const platform::Error problems = schemaProblems(schema, data);
    ASSERT_FALSE(problems) << problems.toString().toStdString() << "\n" << data.constData();

    // The fixture exercises what it claims to: every optional child and every
    // metadata kind is in the file.
    for (const char *expected : {"<inPointInSeconds>", "<outPointInSeconds>", "<inputMIDINote", "<outputMIDINote",
                                 "<resizeMode>letterbox</resizeMode>", "<resizeMode/>", "<liveSourceName>Camera 1<",
                                 "<string>", "<boolean>0</boolean>", "<integer>-1234567890123</integer>",
                                 "<integer>18446744073709551615</integer>", "<real>", "<data>AAEC</data>", "<value>",
                                 "<playbackMode>undefined</playbackMode>", "<validationErrorReason>undefinedReason<",
                                 "<validationErrorReason>liveSourceDisabled<", "parameter=\"on\""})
        EXPECT_TRUE(data.contains(expected)) << expected;
    // Closing tags begin with "</", so only opening and empty elements are counted: four of the
    // five items have one.
    EXPECT_EQ(data.count("<resizeMode"), 4) << "the item with mode 7 writes none";

    // `from` has to occur in the written file. An empty `to` deletes it.
    struct Mutation
    {
        const char *from;
        const char *to;
    };
    // Each change breaks one rule: a word outside its list, text where a number belongs, a missing
    // or extra element, or a wrong or missing attribute. The results stay well-formed, so the
    // refusal comes from the schema and not from the parser.
    const Mutation mutations[] = {
        {"<dropFrame>true</dropFrame>", "<dropFrame>yes</dropFrame>"},
        {"<playbackMode>holdLastFrame</playbackMode>", "<playbackMode>hold</playbackMode>"},
        {"<validationStatus>valid</validationStatus>", "<validationStatus>ok</validationStatus>"},
        {"<validationErrorReason>incorrectFrameRate<", "<validationErrorReason>badRate<"},
        {"<resizeMode>letterbox</resizeMode>", "<resizeMode>stretch</resizeMode>"},
        {"<framesPerSecond>29.970</framesPerSecond>", "<framesPerSecond>29,970</framesPerSecond>"},
        {"<finderLabelIndex>3</finderLabelIndex>", "<finderLabelIndex>three</finderLabelIndex>"},
        {"<isLiveClip>false</isLiveClip>", ""},
        {"<logoIsEnabled>true</logoIsEnabled>", "<logoIsEnabled>true</logoIsEnabled><extra/>"},
        {"<playlistItem>", "<playlistItem kind=\"file\">"},
        {"<action name=\"lights\"", "<action label=\"lights\""},
        {"<action name=\"gpi\" time=\"0.250000\"", "<action name=\"gpi\" time=\"soon\""},
        {"<inputMIDINote channel=\"2\"", "<inputMIDINote"},
        {"<boolean>0</boolean>", "<boolean>false</boolean>"},
        {"<data>AAEC</data>", "<data>A*EC</data>"},
        {"<key>Title</key>", ""},
        {"<metadata>", "<metadata><key>First</key>"},
        {"<language>eng</language>", "<lang>eng</lang>"},
        {"<fileLastModificationDate>", "<fileLastModificationDate>yesterday "},
        {"<liveSourceName>Camera 1</liveSourceName>", "<liveSourceName>Camera 1</liveSourceName><liveSourceName/>"},
    };
    for (const Mutation &m : mutations) {
        SCOPED_TRACE(testing::Message() << m.from << " -> " << m.to);
        // Every change starts again from the unchanged file, which was found valid above. A
        // refusal is therefore due to this change alone.
        QByteArray changed = data;
        const qsizetype at = changed.indexOf(m.from);
        ASSERT_GE(at, 0);
        // Only the first occurrence is replaced, as one broken place must be enough for a refusal.
        changed.replace(at, qstrlen(m.from), m.to);
        EXPECT_TRUE(schemaProblems(schema, changed));
    }
}

TEST_F(PlaylistXMLFileTest, EachDuplicateIdentityIsRepairedWithOneWarningLine)
{
    const auto items = addClips({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    // a, b and d now share one identity and c has its own. That calls for two repairs, since the
    // first holder keeps what it has.
    items[1]->setUniqueID(items[0]->uniqueID());
    items[3]->setUniqueID(items[0]->uniqueID());
    const QByteArray data = written();

    // Created before the read, so the lines the read writes are among those collected.
    const TechnicalLogWindow technicalLog;
    auto other = std::make_shared<PlaylistDocument>();
    ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
    const QString lines = technicalLog.linesSoFar();

    ASSERT_EQ(other->playlistItemsCount(), 4);
    QStringList identities;
    for (const auto &item : other->playlistItems())
        identities.append(item->uniqueID());
    EXPECT_EQ(identities[0], items[0]->uniqueID());
    EXPECT_EQ(identities[2], items[2]->uniqueID());
    // A set drops equal entries, so a size of 4 shows that all identities differ, the two new ones
    // from each other as well.
    EXPECT_EQ(QSet<QString>(identities.begin(), identities.end()).size(), 4);

    QStringList repairs;
    for (const QString &line : lines.split(QStringLiteral("\r\n"))) {
        // The read may write other lines too; only the repairs are counted.
        if (line.contains(QStringLiteral("Duplicate UID")))
            repairs.append(line);
    }
    ASSERT_EQ(repairs.size(), 2) << lines.toStdString();
    const QString name = other->displayName();
    // The lines come in the order of the items: index 1 is clip b and index 3 is clip d.
    for (const auto &[line, index, itemName] : {std::tuple{repairs[0], 1, "b"}, std::tuple{repairs[1], 3, "d"}}) {
        SCOPED_TRACE(line.toStdString());
        // A warning: marked as a problem, the document's name first.
        EXPECT_TRUE(line.startsWith(QStringLiteral("!\t")));
        // The document's name appears twice, as %1 does. All three values are filled in by one
        // call, so a percent sign inside one of them is not taken for a place marker.
        EXPECT_TRUE(line.endsWith(QStringLiteral("\t\t%1 '%1' - '%2' - Duplicate UID - Modified to %3")
                                      .arg(name, QLatin1String(itemName), identities[index])));
    }
}

// The version's first two parts give the major and minor numbers, which
// choose how the items' metadata is read; a version of one part is 0.0.
TEST_F(PlaylistXMLFileTest, TheVersionTextIsSplitIntoMajorAndMinorNumbers)
{
    const QString folder = makeTempFolder(QStringLiteral("version"));
    const QString media = writeFile(folder + QStringLiteral("/clip.mov"), "media");
    // The date is turned into text by the service's own method, so the reader can turn it back and
    // find it equal to the file's date.
    const QString date = services.XMLStringWithDate(
        PlaylistItem::lastModificationDateOfFileAtURL(QUrl::fromLocalFile(media)));
    ASSERT_FALSE(date.isEmpty());

    // The two layouts of metadata: a key element followed by an element named after the value's
    // type, and one element named after the key itself.
    const QByteArray typed = "<key>Title</key><string>News</string>";
    const QByteArray perKey = "<Title>News</Title>";
    struct Case
    {
        const char *versionAttribute;
        QByteArray metadata;
        bool read;
    };
    // Minor number 2 reads the typed layout, also under major number 4, and 3.0 reads one element
    // per key. A third part changes nothing: 3.2.9 is read as 3.2. A version of "3" counts as 0.0
    // and not as 3.0, so neither layout is read, and a missing attribute gives no metadata either.
    const Case cases[] = {
        {" version=\"3.2\"", typed, true},     {" version=\"3.2.9\"", typed, true},
        {" version=\"3.1.7\"", typed, false},  {" version=\"4.2\"", typed, true},
        {" version=\"3.0\"", perKey, true},    {" version=\"3.0.5\"", perKey, true},
        {" version=\"3\"", perKey, false},     {" version=\"3\"", typed, false},
        {"", perKey, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.versionAttribute << " " << c.metadata.constData());
        // Put together by hand, because the version and the layout of the metadata must vary
        // independently. The media file exists and its date matches, so the clip is read with its
        // stored values and an empty result can come only from the version.
        const QByteArray file = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><playlistDocument") +
                                c.versionAttribute + "><playlistItem><uniqueID>ITEM-1</uniqueID><mediaFilePath>" +
                                media.toUtf8() + "</mediaFilePath><validationStatus>valid</validationStatus>"
                                "<fileLastModificationDate>" + date.toUtf8() + "</fileLastModificationDate>"
                                "<thumbnailData>AAEC</thumbnailData><metadata>" + c.metadata +
                                "</metadata></playlistItem></playlistDocument>";
        auto other = std::make_shared<PlaylistDocument>();
        ASSERT_FALSE(other->readFromData(file, PlaylistDocument::kXMLPlaylistDocumentType));
        ASSERT_EQ(other->playlistItemsCount(), 1);
        const QVariantMap metadata = other->playlistItemAtIndex(0)->metadata();
        if (c.read)
            EXPECT_EQ(metadata, (QVariantMap{{QStringLiteral("Title"), QStringLiteral("News")}}));
        else
            EXPECT_TRUE(metadata.isEmpty());
    }
}

// Offline clips count as missing; the tools' setting leaves their time out.
TEST_F(PlaylistXMLFileTest, TheDurationProbeCountsOfflineTimeUnlessTheToolsSettingIsOn)
{
    const QString folder = makeTempFolder(QStringLiteral("offline"));
    // The durations 10, 20 and 30 are chosen so that a total shows which clips were counted.
    auto valid = makeClip(QStringLiteral("valid"), 10);
    giveMediaFile(valid, folder, QStringLiteral("valid.mov"));
    valid->setThumbnailData("thumb");
    auto offline = makeClip(QStringLiteral("offline"), 20, PlaylistItem::PlaybackModeNormal,
                            PlaylistItem::ValidationStatusOffline);
    offline->setMediaFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/gone.mov")));
    auto invalid = makeClip(QStringLiteral("invalid"), 30, PlaylistItem::PlaybackModeNormal,
                            PlaylistItem::ValidationStatusInvalid);
    giveMediaFile(invalid, folder, QStringLiteral("invalid.mov"));
    document->undoManager().disableUndoRegistration();
    document->addClips({valid, offline, invalid});
    document->undoManager().enableUndoRegistration();
    // Written once, before any media is deleted. The cases change only the disk and the setting,
    // never the playlist file.
    const QString path = writeFile(folder + QStringLiteral("/day.xpls"), written());

    platform::Defaults &defaults = platform::Defaults::standard();
    struct Case
    {
        bool deleteValidMedia;
        bool ignoreOffline;
        double duration;
        int32_t missing;
    };
    // With all media in place, 10 + 20 = 30 s count and the offline and invalid clips are missing;
    // ignoring offline time leaves 10 s. Once the valid clip's media is gone it is offline too: 3
    // are missing, and the time is 0 s or again 30 s. The invalid clip's own 30 s never count.
    const Case cases[] = {
        {false, false, 30, 2},
        {false, true, 10, 2},
        {true, true, 0, 3},
        {true, false, 30, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "deleted " << c.deleteValidMedia << ", ignore " << c.ignoreOffline);
        // The deletion lasts, so the rows that need the file come first. In the last row the file
        // is already gone, and the result of remove is not looked at.
        if (c.deleteValidMedia)
            QFile::remove(valid->mediaFilePath());
        ASSERT_TRUE(defaults.setValue(QStringLiteral("ignoreOfflineClipDuration"), c.ignoreOffline));
        int32_t missing = -1;
        EXPECT_DOUBLE_EQ(PlaylistDocument::durationOfPlaylistAtPath(path, nullptr, &missing), c.duration);
        EXPECT_EQ(missing, c.missing);
    }
    // The defaults are shared, so the setting is taken out again and does not reach later code.
    defaults.removeObject(QStringLiteral("ignoreOfflineClipDuration"));
}

// Offline and invalid clips are not taken on the file's word: they come back
// not yet validated and go to the player again; valid ones keep their state.
TEST_F(PlaylistXMLFileTest, ClipsStoredOfflineOrInvalidAreValidatedAgainWhenRead)
{
    const QString folder = makeTempFolder(QStringLiteral("revalidate"));
    const auto items = addClips({QStringLiteral("offline"), QStringLiteral("invalid"), QStringLiteral("gone"),
                                 QStringLiteral("valid")});
    // All four clips start with a real file, a matching date and a thumbnail, so they differ only
    // in what is changed below.
    for (const auto &item : items) {
        giveMediaFile(item, folder, item->displayName() + QStringLiteral(".mov"));
        item->setThumbnailData("thumb");
    }
    items[0]->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    items[0]->setValidationErrorReason(PlaylistItem::ValidationReasonFileNotFound);
    items[1]->setValidationStatus(PlaylistItem::ValidationStatusInvalid);
    items[1]->setValidationErrorReason(PlaylistItem::ValidationReasonNotAMovie);
    items[2]->setValidationStatus(PlaylistItem::ValidationStatusValid);
    player.framesPerSecondAnswer = 25;
    const QByteArray data = written();
    // Removed after the data was written: the playlist still says that this clip is valid, and
    // only a look at the disk can show otherwise.
    ASSERT_TRUE(QFile::remove(items[2]->mediaFilePath()));

    auto other = std::make_shared<PlaylistDocument>();
    ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
    ASSERT_EQ(other->playlistItemsCount(), 4);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(items[i]->displayName().toStdString());
        const auto read = other->playlistItemAtIndex(i);
        EXPECT_EQ(read->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
        EXPECT_EQ(read->validationErrorReason(), PlaylistItem::ValidationReasonNone);
        // Completing succeeds only when a request for the path is pending, so this proves that
        // reading alone sent the clip to the player.
        EXPECT_TRUE(player.completeValidation(read->mediaFilePath(), {{QStringLiteral("itemIsValidMediaFile"), false},
                                                                      {QStringLiteral("itemValidationErrorKey"), 1}}));
    }
    const auto valid = other->playlistItemAtIndex(3);
    EXPECT_EQ(valid->validationStatus(), PlaylistItem::ValidationStatusValid);
    // The opposite proof: no request is pending for the valid clip, so there is nothing to
    // complete and the empty answer is never used.
    EXPECT_FALSE(player.completeValidation(valid->mediaFilePath(), {})) << "an unchanged valid clip is not asked about";
}
