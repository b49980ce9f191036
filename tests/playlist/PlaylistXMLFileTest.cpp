// The XML playlist file: what is written (checked against the schema in
// resources/), what is read back, repairs, and files that are refused.

#include "PlaylistDocumentTestSupport.h"

#include "platform/XmlDocument.h"
#include "platform/XmlSchema.h"
#include "tests/common/TestSupport.h"

#include <QFile>

using namespace vantelo::test;

namespace {

class PlaylistXMLFileTest : public PlaylistDocumentTest
{
protected:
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
    file.close();
    item->setMediaFileURL(QUrl::fromLocalFile(path));
    item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
}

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
    document->setLoop(true);
    document->setChain(false);
    document->setCueMode(true);
    document->setShowThumbnails(false);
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
    EXPECT_TRUE(root.attribute(QStringLiteral("xsi:noNamespaceSchemaLocation")).endsWith(QStringLiteral("/XSDs/VanteloVideoSchema30.xsd")));
    EXPECT_EQ(childNames(root), (QStringList{QStringLiteral("settings"), QStringLiteral("playlistItem"),
                                             QStringLiteral("playlistItem")}));

    const platform::XmlElement settings = root.firstChildElement(QStringLiteral("settings"));
    EXPECT_EQ(childNames(settings),
              (QStringList{QStringLiteral("loop"), QStringLiteral("chain"), QStringLiteral("cue"),
                           QStringLiteral("showThumbnails"), QStringLiteral("uniqueID"),
                           QStringLiteral("playerUniqueID"), QStringLiteral("leftCounterMode"),
                           QStringLiteral("rightCounterMode"), QStringLiteral("windowRectangle")}));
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
    const platform::Error invalid = schema.value().check(parsed.value());
    EXPECT_FALSE(invalid) << invalid.toString().toStdString();
}

TEST_F(PlaylistXMLFileTest, AWrittenFileReadsBackIntoAnotherDocument)
{
    document->setLoop(true);
    document->setPlayerUniqueID(QStringLiteral("PLAYER-1"));
    addClips({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QByteArray data = written();

    auto other = std::make_shared<PlaylistDocument>();
    ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
    EXPECT_TRUE(other->loop());
    EXPECT_EQ(other->uniqueID(), document->uniqueID());
    EXPECT_EQ(other->playerUniqueID(), QStringLiteral("PLAYER-1"));
    ASSERT_EQ(other->playlistItemsCount(), 3);
    EXPECT_EQ(other->playlistItemAtIndex(2)->displayName(), QStringLiteral("c"));
}

TEST_F(PlaylistXMLFileTest, SettingsAreReadByTheirOwnRules)
{
    struct Case
    {
        const char *xml;
        bool loop;
        int32_t left;
        QRectF frame;
    };
    const Case cases[] = {
        {"<loop>TRUE</loop><leftCounterMode>Playlist</leftCounterMode>", true, 1, {}},
        {"<loop>1</loop><leftCounterMode>other</leftCounterMode>", true, 0, {}},
        {"<loop>yes</loop><windowRectangle x=\"5\" y=\"1\" width=\"20\" height=\"300\"/>", false, 0, {}},
        {"<loop>false</loop><windowRectangle x=\"5\" y=\"1\" width=\"21\" height=\"21\"/>", false, 0,
         QRectF(5, 1, 21, 21)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        auto target = std::make_shared<PlaylistDocument>();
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
    const auto items = addClips({QStringLiteral("a"), QStringLiteral("b")});
    items[1]->setUniqueID(items[0]->uniqueID());
    items[1]->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    const QByteArray data = written();

    auto other = std::make_shared<PlaylistDocument>();
    ASSERT_FALSE(other->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType));
    ASSERT_EQ(other->playlistItemsCount(), 2);
    EXPECT_EQ(other->playlistItemAtIndex(0)->uniqueID(), items[0]->uniqueID());
    EXPECT_NE(other->playlistItemAtIndex(1)->uniqueID(), items[0]->uniqueID());
    EXPECT_EQ(other->playlistItemAtIndex(1)->uniqueID().size(), 36);
}

TEST_F(PlaylistXMLFileTest, MalformedOrEntityLadenFilesAreRefusedAndLoseNothing)
{
    addClips({QStringLiteral("kept")});
    const QByteArray bad[] = {
        "<?xml version=\"1.0\"?><playlistDocument version=\"3.2\"><settings><loop>true</settings></playlistDocument>",
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<playlistDocument version=\"3.2\"><settings><uniqueID>&x;</uniqueID></settings></playlistDocument>",
    };
    for (const QByteArray &data : bad) {
        SCOPED_TRACE(data.constData());
        const QString before = document->uniqueID();
        const platform::Error error = document->readFromData(data, PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_TRUE(error);
        EXPECT_EQ(document->playlistItemsCount(), 1);
        EXPECT_EQ(document->uniqueID(), before);
    }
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
    services.lastOpenedPlaylistInfo = {{QStringLiteral("PlaylistFileURLPath"), path},
                                       {QStringLiteral("StartDateTime"), start.toString(Qt::ISODate)}};

    auto other = std::make_shared<PlaylistDocument>();
    other->setFileURL(QUrl::fromLocalFile(path));
    ASSERT_FALSE(other->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kXMLPlaylistDocumentType));
    EXPECT_DOUBLE_EQ(other->startTimeOffset(), 18.5 * 3600);
    ASSERT_EQ(other->playlistItemsCount(), 2);
    EXPECT_DOUBLE_EQ(other->playlistItemAtIndex(0)->absoluteStartTimeInSeconds(), 18.5 * 3600);
    EXPECT_DOUBLE_EQ(other->playlistItemAtIndex(1)->absoluteStartTimeInSeconds(), 18.5 * 3600 + 10);

    // Another file's announcement changes nothing.
    auto third = std::make_shared<PlaylistDocument>();
    const QString otherPath = folder + QStringLiteral("/other.xpls");
    ASSERT_TRUE(QFile::copy(path, otherPath));
    third->setFileURL(QUrl::fromLocalFile(otherPath));
    ASSERT_FALSE(third->readFromURL(QUrl::fromLocalFile(otherPath), PlaylistDocument::kXMLPlaylistDocumentType));
    EXPECT_DOUBLE_EQ(third->startTimeOffset(), 0);
}

TEST_F(PlaylistXMLFileTest, AValidMovieAtAnotherRateIsReadWithReasonElevenOnlyOnAnIncompatibleOutput)
{
    const auto items = addClips({QStringLiteral("movie")});
    giveMediaFile(items[0], makeTempFolder(QStringLiteral("rate")), QStringLiteral("movie.mov"));
    items[0]->setFramesPerSecond(25);
    items[0]->setValidationStatus(PlaylistItem::ValidationStatusValid);
    items[0]->setThumbnailData("thumb");
    const QByteArray data = written();
    for (const auto &[output, reason] : {std::pair{29.97, 11}, std::pair{25.0, 0}, std::pair{50.0, 0}}) {
        SCOPED_TRACE(output);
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
    EXPECT_EQ(missing, 2);
    EXPECT_TRUE(looping);
    EXPECT_DOUBLE_EQ(duration, 30);

    missing = 7;
    EXPECT_EQ(PlaylistDocument::durationOfPlaylistAtPath(folder + QStringLiteral("/none.xpls"), nullptr, &missing), 0);
    EXPECT_EQ(missing, 7);
}
