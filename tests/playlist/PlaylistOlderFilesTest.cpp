// Older property-list playlists and path lists open as untitled XML
// playlists; the probe tells the kinds of playlist file apart.

#include "PlaylistDocumentTestSupport.h"

#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QUrl>

using namespace vantelo::test;

namespace {

// Hands the path back so that a call can sit inside another expression. WriteOnly empties an
// existing file first, so a loop can write the same name again, and the QFile closes as it goes
// out of scope, which leaves the bytes ready to read when the caller goes on. A failed open is
// recorded but does not stop the test.
QString writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

// A failed encoding is recorded as a test failure and gives an empty array, so value() is read
// only when there is a result.
QByteArray propertyList(const QVariantMap &root, platform::PropertyList::Format format)
{
    const auto data = platform::PropertyList::toData(root, format);
    EXPECT_TRUE(data.hasValue());
    return data ? data.value() : QByteArray();
}

QVariantMap clip(const QString &path)
{
    return {{QStringLiteral("File Path"), path}};
}

} // namespace

// Each case is written to disk, probed for its format number and then opened in a new document.
// Opening must turn it into an untitled XML playlist: no file URL and the XML type, though it
// still shows the old file's name.
TEST_F(PlaylistDocumentTest, OlderPropertyListPlaylistsOpenAsUntitledXMLPlaylists)
{
    const QString folder = makeTempFolder(QStringLiteral("older"));
    struct Case
    {
        QVariantMap settings;
        // The number the probe must return for this case; it serves as the trace label too.
        int32_t format;
        platform::PropertyList::Format encoding;
    };
    // The encoding alone does not settle the number: formats 1 and 4 are both written as XML here.
    // Neither does the MIDI key, since the second case holds it like the first and must still read
    // as 3.
    const Case cases[] = {
        {{{QStringLiteral("MIDI Channel for Button 0"), 1}, {QStringLiteral("Loop"), true}}, 1,
         platform::PropertyList::Format::Xml},
        {{{QStringLiteral("NodeAUniqueID"), QStringLiteral("PLAYER-A")},
          {QStringLiteral("MIDI Channel for Button 0"), 1},
          {QStringLiteral("PlaylistUniqueID"), QString()},
          {QStringLiteral("Loop"), true}},
         3, platform::PropertyList::Format::Binary},
        {{{QStringLiteral("PlayerName"), QStringLiteral("Main")}, {QStringLiteral("Loop"), true}}, 4,
         platform::PropertyList::Format::Xml},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // Clip 2 is absent. The count of 2 expected below shows that reading ends at this gap, so
        // Clip 3 is not picked up.
        QVariantMap root{{QStringLiteral("Document Settings"), c.settings},
                         {QStringLiteral("Clip 0"), clip(QStringLiteral("/media/a.mov"))},
                         {QStringLiteral("Clip 1"), clip(QStringLiteral("/media/b.mov"))},
                         {QStringLiteral("Clip 3"), clip(QStringLiteral("/media/never.mov"))}};
        const QString path = writeFile(folder + QStringLiteral("/Show A.vpls"), propertyList(root, c.encoding));
        EXPECT_EQ(PlaylistDocument::playlistDocumentFormatAtPath(path), c.format);

        auto opened = std::make_shared<PlaylistDocument>();
        // Taken before reading, so that the format 3 case can show that opening left the new
        // document's own ID alone.
        const QString before = opened->uniqueID();
        // The URL is set before reading, so the empty URL checked afterwards shows that reading
        // took it away. The display name "Show A" is the file name without its extension.
        opened->setFileURL(QUrl::fromLocalFile(path));
        ASSERT_FALSE(opened->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kPlaylistDocumentType));
        EXPECT_EQ(opened->playlistItemsCount(), 2);
        EXPECT_TRUE(opened->loop());
        EXPECT_TRUE(opened->fileURL().isEmpty());
        EXPECT_EQ(opened->fileType(), PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_EQ(opened->displayName(), QStringLiteral("Show A"));
        if (c.format == 3) {
            EXPECT_EQ(opened->uniqueID(), before);
            EXPECT_EQ(opened->playerUniqueID(), QStringLiteral("PLAYER-A"));
        }
    }
}

// With one item per line the count of 3 is made up of a.mov, b.mov and the blank line between the
// two closing newlines. The "\r\n" ends one line only, and the last newline does not begin a
// fourth.
TEST_F(PlaylistDocumentTest, APathListGivesOneItemPerLineAndBadListsAreRefused)
{
    const QString folder = makeTempFolder(QStringLiteral("pathlist"));
    const QString path = writeFile(folder + QStringLiteral("/list.txt"), "/media/a.mov\r\n/media/b.mov\n\n");
    auto opened = std::make_shared<PlaylistDocument>();
    opened->setFileURL(QUrl::fromLocalFile(path));
    ASSERT_FALSE(opened->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kASCIIPlaylistDocumentType));
    EXPECT_EQ(opened->playlistItemsCount(), 3);
    EXPECT_EQ(opened->displayName(), QStringLiteral("list"));

    // An XML playlist under the older extension is neither kind.
    const QString xml = writeFile(folder + QStringLiteral("/wrong.vpls"),
                                  "<?xml version=\"1.0\"?><playlistDocument version=\"3.2\"/>");
    // 0 is the probe's answer for a file that is none of the older formats, whatever its extension
    // says.
    EXPECT_EQ(PlaylistDocument::playlistDocumentFormatAtPath(xml), 0);
    // This clip gives the refused read something to lose: a document that was emptied before the
    // data had been checked would fail the count of 1 below.
    addClips({QStringLiteral("kept")});
    EXPECT_TRUE(document->readFromData("<?xml version=\"1.0\"?><playlistDocument version=\"3.2\"/>",
                                       PlaylistDocument::kPlaylistDocumentType));
    EXPECT_EQ(document->playlistItemsCount(), 1);
}

// A damaged binary list on which libplist would abort the process (a UTF-16
// key holding U+0000): opening, probing and measuring it give an error or
// nothing, and lose nothing.
TEST_F(PlaylistDocumentTest, AnOlderPlaylistWithATextHoldingANulIsRefused)
{
    // The checks below mean something only for the damaged bytes, so the test stops if the case
    // could not be loaded.
    const QByteArray damaged = regressionCase(QStringLiteral("property_list"), QStringLiteral("utf16-nul-key.hex"));
    ASSERT_FALSE(damaged.isEmpty());
    addClips({QStringLiteral("kept")});
    const platform::Error error = document->readFromData(damaged, PlaylistDocument::kPlaylistDocumentType);
    ASSERT_TRUE(error);
    // The text must name the NUL, which tells this refusal from a general failure to parse the
    // list.
    EXPECT_TRUE(error.description().contains(QStringLiteral("NUL"))) << error.description().toStdString();
    EXPECT_EQ(document->playlistItemsCount(), 1);

    const QString path = writeFile(makeTempFolder(QStringLiteral("damaged")) + QStringLiteral("/Show.vpls"), damaged);
    EXPECT_EQ(PlaylistDocument::playlistDocumentFormatAtPath(path), 0);
    bool looping = true;
    int32_t missing = -1;
    // Measuring has no error to return, so a list that cannot be read counts as a duration of 0.
    EXPECT_EQ(PlaylistDocument::durationOfPlaylistAtPath(path, &looping, &missing), 0);
}

// The window frame is taken only when the variant's four keys are all there,
// and then without the size test of the XML settings.
TEST_F(PlaylistDocumentTest, AnOlderWindowFrameNeedsAllFourOfTheVariantsKeys)
{
    const QString folder = makeTempFolder(QStringLiteral("older-frame"));
    // One key is enough to choose the variant. The MIDI key leads to the frame names with spaces
    // in oldKeys, and NodeAUniqueID in the next map to the joined names in newKeys.
    const QVariantMap vntv2{{QStringLiteral("MIDI Channel for Button 0"), 1}};
    const QVariantMap vntr1{{QStringLiteral("NodeAUniqueID"), QStringLiteral("PLAYER-A")}};
    // The width of 5 is what shows that no size test is made: the frame must come back 5 wide
    // instead of being dropped. Both key sets hold the same numbers, so one expected rectangle
    // serves both variants.
    const QVariantMap oldKeys{{QStringLiteral("Window Origin X"), 10},
                              {QStringLiteral("Window Origin Y"), 20.5},
                              {QStringLiteral("Window Size Width"), 5},
                              {QStringLiteral("Window Size Height"), 300}};
    const QVariantMap newKeys{{QStringLiteral("WindowFrameOriginX"), 10},
                              {QStringLiteral("WindowFrameOriginY"), 20.5},
                              {QStringLiteral("WindowFrameSizeWidth"), 5},
                              {QStringLiteral("WindowFrameSizeHeight"), 300}};
    // Copies just the named keys. A name missing from the map would be inserted with an invalid
    // value, so pass only names that the map holds.
    auto only = [](const QVariantMap &keys, const QStringList &names) {
        QVariantMap kept;
        for (const QString &name : names)
            kept.insert(name, keys.value(name));
        return kept;
    };
    // The settings are taken by value, so the shared one-key maps stay as they are from case to
    // case.
    auto merged = [](QVariantMap settings, const QVariantMap &more) {
        settings.insert(more);
        return settings;
    };
    struct Case
    {
        const char *what;
        QVariantMap settings;
        // An empty rectangle stands for no frame taken.
        QRectF frame;
    };
    const QRectF full(10, 20.5, 5, 300);
    // Two keys of four must give no frame at all, not a partial one such as (10, 20.5, 0, 0). The
    // other variant's keys count for nothing even when all four are there.
    const Case cases[] = {
        {"VNTV2, origin only",
         merged(vntv2, only(oldKeys, {QStringLiteral("Window Origin X"), QStringLiteral("Window Origin Y")})), {}},
        {"VNTV2, all four", merged(vntv2, oldKeys), full},
        {"VNTV2, the other variant's keys", merged(vntv2, newKeys), {}},
        {"VNTR1, all four", merged(vntr1, newKeys), full},
        {"VNTR1, no height",
         merged(vntr1, only(newKeys, {QStringLiteral("WindowFrameOriginX"), QStringLiteral("WindowFrameOriginY"),
                                      QStringLiteral("WindowFrameSizeWidth")})),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap root{{QStringLiteral("Document Settings"), c.settings},
                               {QStringLiteral("Clip 0"), clip(QStringLiteral("/media/a.mov"))}};
        const QString path = writeFile(folder + QStringLiteral("/Show.vpls"),
                                       propertyList(root, platform::PropertyList::Format::Xml));
        // A new document for each case keeps a frame restored by an earlier one from passing for
        // this one's.
        auto opened = std::make_shared<PlaylistDocument>();
        opened->setFileURL(QUrl::fromLocalFile(path));
        ASSERT_FALSE(opened->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kPlaylistDocumentType));
        EXPECT_EQ(opened->restoredWindowFrame(), c.frame);
    }
}

// Older files were written by several programs: a setting may be stored as a
// text instead of a number. Texts read the platform's way ("NO" is false,
// "12.5px" is 12.5), not as any non-empty text being true.
TEST_F(PlaylistDocumentTest, OlderSettingsStoredAsTextsReadAsTheirValues)
{
    const QString folder = makeTempFolder(QStringLiteral("older-texts"));
    // The MIDI key is a text here too, and the frame with spaced names must still be found. The
    // texts vary in case, leading space, decimals and a trailing unit.
    const QVariantMap settings{{QStringLiteral("MIDI Channel for Button 0"), QStringLiteral("1")},
                               {QStringLiteral("Loop"), QStringLiteral("NO")},
                               {QStringLiteral("Chain"), QStringLiteral("YES")},
                               {QStringLiteral("Cue"), QStringLiteral("false")},
                               {QStringLiteral("Show Thumbnails"), QStringLiteral("no")},
                               {QStringLiteral("Left Counter Mode"), QStringLiteral("1.0")},
                               {QStringLiteral("Right Counter Mode"), QStringLiteral(" 0")},
                               {QStringLiteral("Window Origin X"), QStringLiteral("10")},
                               {QStringLiteral("Window Origin Y"), QStringLiteral("20.5px")},
                               {QStringLiteral("Window Size Width"), QStringLiteral(" 640")},
                               {QStringLiteral("Window Size Height"), QStringLiteral("480.0")}};
    const QVariantMap root{{QStringLiteral("Document Settings"), settings},
                           {QStringLiteral("Clip 0"), clip(QStringLiteral("/media/a.mov"))}};
    const QString path =
        writeFile(folder + QStringLiteral("/Texts.vpls"), propertyList(root, platform::PropertyList::Format::Xml));

    auto opened = std::make_shared<PlaylistDocument>();
    // Each preset is the opposite of what the file says, so a setting that was skipped would keep
    // its preset and fail. Loop, for example, starts true and "NO" must turn it false, while the
    // left counter starts at 0 and "1.0" must make it 1.
    opened->setLoop(true);
    opened->setCueMode(true);
    opened->setShowThumbnails(true);
    opened->setLeftCounterMode(0);
    opened->setRightCounterMode(1);
    opened->setFileURL(QUrl::fromLocalFile(path));
    ASSERT_FALSE(opened->readFromURL(QUrl::fromLocalFile(path), PlaylistDocument::kPlaylistDocumentType));
    EXPECT_FALSE(opened->loop());
    EXPECT_TRUE(opened->chain());
    EXPECT_FALSE(opened->cueMode());
    EXPECT_FALSE(opened->showThumbnails());
    EXPECT_EQ(opened->leftCounterMode(), 1);
    EXPECT_EQ(opened->rightCounterMode(), 0);
    // "20.5px" gives 20.5, " 640" gives 640 and "480.0" gives 480.
    EXPECT_EQ(opened->restoredWindowFrame(), QRectF(10, 20.5, 640, 480));
}

// Compares the whole key list first, so an extra key fails as well as a missing one, and then the
// values one by one.
TEST_F(PlaylistDocumentTest, TheSettingsDictionarySpeaksTheOlderFilesKeys)
{
    document->setLoop(true);
    document->setCueMode(true);
    document->setShowThumbnails(true);
    document->setPlayerUniqueID(QString());
    // The fractions .5, .25 and .75 have exact float values, so the frame can be compared with ==
    // after it has been narrowed from double.
    window->setWindowFrame(QRectF(10.5, 20.25, 640, 480.75), false);
    const QVariantMap settings = document->settingsDictionary();

    QStringList keys = settings.keys();
    keys.sort();
    QStringList expected{"Chain", "Cue", "Loop", "ShowThumbnails", "UniqueID", "WindowFrameOriginX",
                         "WindowFrameOriginY", "WindowFrameSizeHeight", "WindowFrameSizeWidth"};
    // The player name appears among the keys only when there is one, so the expected list follows
    // the document. It must be sorted after this, since the name is added at the end.
    if (!document->playerName().isEmpty())
        expected.append(QStringLiteral("PlayerName"));
    expected.sort();
    // An empty player unique ID is left out.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(settings.value("Loop"), QVariant(true));
    EXPECT_EQ(settings.value("Chain"), QVariant(false));
    EXPECT_EQ(settings.value("Cue"), QVariant(true));
    EXPECT_EQ(settings.value("ShowThumbnails"), QVariant(true));
    EXPECT_EQ(settings.value("UniqueID").toString(), document->uniqueID());
    // The type is checked by itself because toFloat() would convert a double without complaint.
    EXPECT_EQ(settings.value("WindowFrameOriginX").typeId(), QMetaType::Float);
    EXPECT_EQ(settings.value("WindowFrameOriginX").toFloat(), 10.5f);
    EXPECT_EQ(settings.value("WindowFrameOriginY").toFloat(), 20.25f);
    EXPECT_EQ(settings.value("WindowFrameSizeWidth").toFloat(), 640.0f);
    EXPECT_EQ(settings.value("WindowFrameSizeHeight").toFloat(), 480.75f);

    // Without a window the frame reads zero; the player's ID is kept when set.
    auto alone = std::make_shared<PlaylistDocument>();
    alone->setPlayerUniqueID(QStringLiteral("PLAYER-B"));
    const QVariantMap lone = alone->settingsDictionary();
    EXPECT_EQ(lone.value("PlayerUniqueID"), QVariant(QStringLiteral("PLAYER-B")));
    for (const char *key : {"WindowFrameOriginX", "WindowFrameOriginY", "WindowFrameSizeWidth", "WindowFrameSizeHeight"})
        EXPECT_EQ(lone.value(QLatin1String(key)), QVariant(0.0f)) << key;
}
