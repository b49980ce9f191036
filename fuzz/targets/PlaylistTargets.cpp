// Playlist files (XML, older property lists, path lists), the clip archive
// of the clipboard and its dictionary forms, schedule files, and the
// property-list reader they share.

#include "fuzz/FuzzTargets.h"

#include "platform/PropertyList.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"

#include <QDateTime>
#include <QSizeF>
#include <QUrl>

namespace fuzz {

namespace {

using Format = platform::PropertyList::Format;

// Playlists name media in the scratch folder: one file that exists, one not.
QString presentMedia()
{
    // The static makes the file be written on the first call; later calls return the remembered
    // path without looking whether the file is still there.
    static const QString path = writeScratchFile(QStringLiteral("present.mov"), "not really a movie");
    return path;
}

QList<std::shared_ptr<PlaylistItem>> sampleItems()
{
    QList<std::shared_ptr<PlaylistItem>> items;
    auto movie = PlaylistItem::itemWithMediaFilePath(presentMedia());
    movie->setDurationInSeconds(12.5);
    movie->setInPointInSeconds(1.0);
    movie->setOutPointInSeconds(10.0);
    movie->setFramesPerSecond(25);
    movie->setMediaFileDisplaySize(QSizeF(1920, 1080));
    movie->setThumbnailData("thumbnail");
    movie->setMetadata({{QStringLiteral("title"), QStringLiteral("News")}});
    movie->setValidationStatus(PlaylistItem::ValidationStatusValid);
    items.append(movie);
    auto missing = PlaylistItem::itemWithMediaFilePath(QStringLiteral("/nonexistent/clip.mxf"));
    missing->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    // Angle brackets and ampersands have a meaning in XML, so a writer has to escape them.
    missing->setDisplayName(QStringLiteral("Caf\u00e9 <&> \"\u00fc\""));
    items.append(missing);
    items.append(std::make_shared<LivePlaylistItem>());
    return items;
}

// The times agree with each other: 9.0 less 1.5 gives the 7.5 of Duration, and both points lie
// within the File Duration of 10.0.
QVariantMap olderClip(const QString &path)
{
    return {{QStringLiteral("File Path"), path},
            {QStringLiteral("File Name"), QStringLiteral("clip")},
            {QStringLiteral("In Point"), 1.5},
            {QStringLiteral("Out Point"), 9.0},
            {QStringLiteral("Duration"), 7.5},
            {QStringLiteral("File Duration"), 10.0},
            {QStringLiteral("Last Modification Date"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
            {QStringLiteral("Languages"), QVariantList{QStringLiteral("eng")}},
            {QStringLiteral("Thumbnail"), QByteArray("png")}};
}

// The variant changes the settings dictionary and nothing else; the two clips stay the same. 1 and
// 3 have settings of their own, and any other number, such as the 4 that olderPlaylistSeeds()
// passes, gets the last branch.
QVariantMap olderPlaylistRoot(int variant)
{
    QVariantMap settings;
    if (variant == 1)
        settings = {{QStringLiteral("MIDI Channel for Button 0"), 1}, {QStringLiteral("Loop"), true},
                    {QStringLiteral("Window Origin X"), 10}, {QStringLiteral("Window Origin Y"), 20},
                    {QStringLiteral("Window Size Width"), 640}, {QStringLiteral("Window Size Height"), 480}};
    else if (variant == 3)
        settings = {{QStringLiteral("NodeAUniqueID"), QStringLiteral("A")},
                    {QStringLiteral("PlaylistUniqueID"), QStringLiteral("P")}};
    else
        settings = {{QStringLiteral("PlayerName"), QStringLiteral("Main")}, {QStringLiteral("Cue"), QStringLiteral("YES")}};
    QVariantMap root{{QStringLiteral("Document Settings"), settings}};
    root.insert(QStringLiteral("Clip 0"), olderClip(presentMedia()));
    root.insert(QStringLiteral("Clip 1"), olderClip(QStringLiteral("/nonexistent/b.mov")));
    return root;
}

// Both probes of a playlist file, as the scheduler and the tools use them.
void probe(const QString &name, const QByteArray &input)
{
    const QString path = writeScratchFile(name, input);
    PlaylistDocument::playlistDocumentFormatAtPath(path);
    bool looping = false;
    int32_t missing = 0;
    PlaylistDocument::durationOfPlaylistAtPath(path, &looping, &missing);
}

// Gives back the error of the read alone. A failed write is dropped, so an input counts as
// accepted as soon as it can be read. The write is in XML whatever type was read, which turns an
// older playlist or a path list into the newer form.
platform::Error readDocument(const QByteArray &input, const QString &type)
{
    auto document = std::make_shared<PlaylistDocument>();
    platform::Error error = document->readFromData(input, type);
    if (!error) {
        // What was read can be written again.
        (void)document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
    }
    return error;
}

} // namespace

// --- property lists ---------------------------------------------------------------

platform::Error propertyList(const QByteArray &input)
{
    const platform::Result<QVariant> value = platform::PropertyList::fromData(input);
    if (!value)
        return value.error();
    // Both formats are written whichever one the input came in, so a value read from XML also goes
    // through the binary writer, and the other way round. Write errors are dropped.
    for (Format format : {Format::Xml, Format::Binary})
        (void)platform::PropertyList::toData(*value, format);
    return {};
}

QList<QByteArray> propertyListSeeds()
{
    // The number under "big" is the largest unsigned 64-bit one and does not fit a signed one. The
    // bytes under "data" begin with a zero, so their length of 3 is given; without it the array
    // would come out empty.
    const QVariantMap every{
        {QStringLiteral("text"), QStringLiteral("Caf\u00e9 \U0001F3AC")},
        {QStringLiteral("integer"), qint64(-42)},
        {QStringLiteral("big"), quint64(18446744073709551615ULL)},
        {QStringLiteral("real"), 0.25},
        {QStringLiteral("yes"), true},
        {QStringLiteral("date"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
        {QStringLiteral("data"), QByteArray("\x00\x01\xFF", 3)},
        {QStringLiteral("uid"), QVariant::fromValue(platform::PropertyList::Uid{3})},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantList{}, QVariantMap{}}},
        {QStringLiteral("\u00fcnicode key"), QVariantMap{{QStringLiteral("nested"), QVariantList{false}}}},
    };
    QList<QByteArray> seeds;
    // Two values in two formats make four seeds. value() is taken without a check, so both formats
    // must be able to write whatever is added to the map above.
    for (const QVariant &value : {QVariant(every), QVariant(olderPlaylistRoot(1))}) {
        for (Format format : {Format::Xml, Format::Binary})
            seeds.append(platform::PropertyList::toData(value, format).value());
    }
    return seeds;
}

// --- XML playlists ------------------------------------------------------------------

platform::Error xmlPlaylist(const QByteArray &input)
{
    const platform::Error error = readDocument(input, PlaylistDocument::kXMLPlaylistDocumentType);
    // Runs even if the read in memory failed, since the probes open the file for themselves.
    // Nothing they find changes the result.
    probe(QStringLiteral("probe.xpls"), input);
    settle();
    return error;
}

QList<QByteArray> xmlPlaylistSeeds()
{
    // The document class writes these seeds itself, so they follow its format when that changes:
    // one looping playlist with three clips and one with none.
    auto document = std::make_shared<PlaylistDocument>();
    document->addClips(sampleItems());
    document->setLoop(true);
    QList<QByteArray> seeds{document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType).value()};
    auto empty = std::make_shared<PlaylistDocument>();
    seeds.append(empty->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType).value());
    settle();
    return seeds;
}

// --- older playlists and path lists -------------------------------------------------

platform::Error olderPlaylist(const QByteArray &input)
{
    const platform::Error error = readDocument(input, PlaylistDocument::kPlaylistDocumentType);
    probe(QStringLiteral("probe.vpls"), input);
    settle();
    return error;
}

QList<QByteArray> olderPlaylistSeeds()
{
    QList<QByteArray> seeds;
    // Variant 3 is written as binary and the other two as XML, so the three seeds cover both
    // encodings as well as the three settings dictionaries.
    for (int variant : {1, 3, 4})
        seeds.append(platform::PropertyList::toData(olderPlaylistRoot(variant), variant == 3 ? Format::Binary : Format::Xml)
                         .value());
    return seeds;
}

platform::Error pathList(const QByteArray &input)
{
    const platform::Error error = readDocument(input, PlaylistDocument::kASCIIPlaylistDocumentType);
    settle();
    return error;
}

QList<QByteArray> pathListSeeds()
{
    // One list with several line endings: the first path ends in CR LF, the second in LF, an empty
    // line follows, and the last path ends in a lone CR. It mixes a present file, a missing one
    // and a relative path.
    return {(presentMedia() + QStringLiteral("\r\n/nonexistent/b.mov\n\nrelative.mov\r")).toUtf8()};
}

// --- the clip archive and the dictionary forms ------------------------------------------

platform::Error clipArchive(const QByteArray &input)
{
    // Pasted or dropped: the archive door.
    const platform::Result<std::shared_ptr<PlaylistItem>> pasted = PlaylistItem::itemWithArchivedData(input);
    if (pasted)
        (void)(*pasted)->archivedData();
    // The same values as each dictionary form a file may hold.
    const platform::Result<QVariant> value = platform::PropertyList::fromData(input);
    // Tried even when the archive reader refused the bytes: an input can be a good property list
    // without being an archive. What happens here does not change the result.
    if (value) {
        // The four items are built before the loop starts, so the four readers have run before the
        // first item is written back. The value's type is not checked first, so a reader may be
        // handed a list or a number instead of a dictionary.
        for (const auto &item : {PlaylistItem::itemWithDictionary(*value), PlaylistItem::itemWithVNTV2Dictionary(*value),
                                 PlaylistItem::itemWithVNTVO1Dictionary(*value),
                                 PlaylistItem::itemWithVNTR1Dictionary(*value)}) {
            if (item)
                (void)item->dictionary();
        }
    }
    settle();
    return pasted ? platform::Error() : pasted.error();
}

QList<QByteArray> clipArchiveSeeds()
{
    QList<QByteArray> seeds;
    for (const auto &item : sampleItems())
        seeds.append(item->archivedData().value());
    seeds.append(platform::PropertyList::toData(olderClip(presentMedia()), Format::Binary).value());
    return seeds;
}

// --- schedule files -------------------------------------------------------------------

platform::Error schedule(const QByteArray &input)
{
    const QString path = writeScratchFile(QStringLiteral("schedule.txt"), input);
    Schedule read(path, nullptr);
    platform::Error result;
    // The result is tested on the next line, so this counts on the completion having run by the
    // time the call returns.
    read.readItemsWithCompletion([&result](bool, const platform::Error &error) { result = error; });
    if (!result) {
        // What the schedule viewer and the scheduler ask of it. A line that
        // cannot be played is the reader's answer for that line.
        for (const auto &item : read.items()) {
            (void)item->description();
            (void)item->startDateTime();
            if (!item->isValid() && !result)
                result = platform::Error(QStringLiteral("fuzz.schedule"), 1,
                                         QStringLiteral("line %1: %2").arg(item->oneBaseIndexInSchedule()).arg(
                                             item->errorToolTip().isEmpty() ? QStringLiteral("not playable")
                                                                            : item->errorToolTip()));
        }
        (void)read.startDateTime();
        (void)read.endDateTime();
    }
    settle();
    return result;
}

QList<QByteArray> scheduleSeeds()
{
    auto document = std::make_shared<PlaylistDocument>();
    document->addClips(sampleItems());
    const QString playlist = writeScratchFile(QStringLiteral("seed.xpls"),
                                              document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType).value());
    settle();
    // A single arg() fills both %1 places. The second line leaves date and time empty, and the
    // third writes the month without its leading zero and names a missing playlist.
    return {QStringLiteral("2030-06-12\t09:05:07\t%1\t0\n\t\t%1\t1\n2030-6-12\t10:00:00\t/nonexistent/x.xpls\t0\r\n")
                .arg(playlist)
                .toUtf8()};
}

} // namespace fuzz
