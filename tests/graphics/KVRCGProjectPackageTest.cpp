// The project package on disk: project.xml written and read back through
// the document framework, the schema, the collected media in "Assets", and
// packages that try to lead the reader out of themselves.

#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGFolderSource.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGLiveItem.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRCGWebFeedSource.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/DocumentController.h"
#include "platform/XmlDocument.h"
#include "tests/common/TestSupport.h"
#include "tests/graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

namespace {

using ItemPtr = std::shared_ptr<KVRCGItem>;

// Records the content-change reports.
class ChangeRecorder : public KVRCGProjectDelegate
{
public:
    // The delegate interface wants all six reports answered. This recorder counts the one about
    // changed content and leaves the others empty.
    void CGProjectDocumentPlaybackStatusChangedTo(KVRCGProjectDocument &, int32_t) override {}
    void CGProjectDocumentLoadingStatusChangedTo(KVRCGProjectDocument &, uint64_t) override {}
    void CGProjectDocumentStartConditionValueChangedTo(KVRCGProjectDocument &, bool) override {}
    void CGProjectDocumentStopConditionValueChangedTo(KVRCGProjectDocument &, bool) override {}
    void CGProjectDocumentDidFinishedPlaying(KVRCGProjectDocument &) override {}
    void CGProjectDocumentContentDidChanged(KVRCGProjectDocument &) override
    {
        ++changes;
        // Compares the calling thread with the one the application object lives in, so an
        // application object has to exist. Later calls overwrite the answer, which thus describes
        // the latest report.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    int changes = 0;
    bool onMainThread = false;
};

class ProjectPackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The call returns an error object, and false means that there was none. The controller
        // has to know the document type before it can open a package of that type by URL.
        ASSERT_FALSE(m_controller.registerDocumentType(KVRCGProjectDocument::documentType()));
    }
    // Closes what a test left open, which happens when a fatal assertion ends it before its own
    // close(). The temporary folder still exists at this point.
    void TearDown() override { m_controller.closeAllDocuments(); }

    // Makes a project by hand instead of through the controller. It therefore has no file type of
    // its own, and the type is set here.
    std::shared_ptr<KVRCGProjectDocument> newProject()
    {
        auto document = std::make_shared<KVRCGProjectDocument>();
        document->setFileType(KVRCGProjectDocument::kDocumentType);
        return document;
    }

    QString path(const QString &relative) const { return m_folder.filePath(relative); }

    // A copy of a fixture at the relative path (folders made).
    QString copyFixture(const QString &fixture, const QString &relative)
    {
        // QFile::copy() neither makes folders nor overwrites a file, so the folders are made
        // first, and a test has to use a new relative path for each copy.
        const QString target = path(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        EXPECT_TRUE(QFile::copy(vantelo::test::fixturePath(fixture), target)) << qPrintable(target);
        return target;
    }

    std::shared_ptr<KVRCGImageItem> image(const QString &file)
    {
        // The frame is not the size of the picture and differs from the other items' frames, so a
        // frame lost on the way through the XML would show up in the comparison.
        auto item = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(10, 20, 300, 200));
        item->setURL(QUrl::fromLocalFile(file));
        return item;
    }

    // Goes through saveAs(), which gives the document a new identity. A test that compares
    // uniqueID() must read it after this call. A failed save is reported but does not stop the
    // test, and the URL comes back in either case.
    QUrl save(const std::shared_ptr<KVRCGProjectDocument> &document, const QString &name)
    {
        const QUrl url = QUrl::fromLocalFile(path(name));
        const platform::Error error = document->saveAs(url, KVRCGProjectDocument::kDocumentType);
        EXPECT_FALSE(error) << qPrintable(error.description());
        return url;
    }

    // Reads through the controller, as the application's own open would, and yields a document
    // separate from the one that was written. The static cast rests on the type asked for, which
    // is the project's own. Errors are passed on for the caller to examine.
    platform::Result<std::shared_ptr<KVRCGProjectDocument>> open(const QUrl &url)
    {
        auto opened = m_controller.makeDocumentWithContentsOfURL(url, KVRCGProjectDocument::kDocumentType);
        if (!opened)
            return opened.error();
        return std::static_pointer_cast<KVRCGProjectDocument>(*opened);
    }

    // What xmllint says of the file against our schema; empty when valid.
    static QString xmllint(const QString &file)
    {
        // An outside program judges the file, so a mistake shared by our own writer and reader
        // cannot hide. Its messages go to stderr, and merging the channels lets readAll() return
        // them as the reason for a failure.
        QProcess lint;
        lint.setProcessChannelMode(QProcess::MergedChannels);
        lint.start(QStringLiteral("xmllint"),
                   {QStringLiteral("--noout"), QStringLiteral("--schema"),
                    vantelo::test::sourcePath(QStringLiteral("resources/CGProject.xsd")), file});
        // Also false when the program could not be started. The text returned then differs from
        // the empty string the callers expect, so a machine without xmllint fails the test instead
        // of passing it.
        if (!lint.waitForFinished(30000))
            return QStringLiteral("xmllint did not finish");
        return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAll());
    }

    // Gives the same empty array for a missing file and for an empty one. A test that compares two
    // files has to make sure that one of them has content, or two failures would look equal.
    static QByteArray readFile(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Turns an element into text so that two trees can be compared with EXPECT_EQ, with a readable
    // difference when they are not the same.
    static std::string xmlText(const platform::XmlElement &element)
    {
        const auto data = platform::XmlDocument(element).toData();
        return data ? data.value().toStdString() : std::string();
    }

    // Parses the file on its own, without the project reader. A test can then see what was really
    // written, and not what the reader made of it.
    static platform::XmlElement rootOf(const QString &file)
    {
        auto document = platform::XmlDocument::fromData(readFile(file));
        return document ? document->rootElement() : platform::XmlElement();
    }

    // Declared ahead of the controller and so destroyed after it. The folder is still there while
    // the controller lets go of its documents.
    QTemporaryDir m_folder;
    platform::DocumentController m_controller;
};

// --- Round trip --------------------------------------------------------------------------

TEST_F(ProjectPackageTest, AProjectOfEveryKindReadsBackEqualAndEveryWrittenFileIsValid)
{
    const QString logo = copyFixture(QStringLiteral("onair_logo.png"), QStringLiteral("media/logo.png"));
    // Three numbered frames in a folder of their own. The sequence item below is given the first
    // one and has to find the rest by their names.
    for (int n = 1; n <= 3; ++n)
        copyFixture(QStringLiteral("onair_logo.png"), QStringLiteral("media/seq/clip_000%1.png").arg(n));
    const QString clip = copyFixture(QStringLiteral("red_320x240p25.mov"), QStringLiteral("media/red.mov"));
    const QString watched = path(QStringLiteral("watched"));
    QDir().mkpath(watched);

    auto document = newProject();
    // The three characters with a meaning in XML. They have to be escaped when written and come
    // back unchanged.
    document->setTitle(QStringLiteral("Every kind <&>"));
    document->setDisplayMode(KVRDisplayMode::displayModeWithName(QStringLiteral("720p 50")));

    auto sequence = KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(QRectF(0, 0, 300, 200));
    sequence->setURL(QUrl::fromLocalFile(path(QStringLiteral("media/seq/clip_0001.png"))));
    auto shape = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(5, 5, 50, 40));
    auto movie = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 320, 240));
    movie->setURL(QUrl::fromLocalFile(clip));
    auto live = KVRCGItem::createWithFrame<KVRCGLiveItem>(QRectF(0, 0, 320, 240));
    auto text = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 400, 100));
    // Holds the name of one of the two smiles added further down, so the text has to survive as
    // typed, colons included.
    text->setText(QStringLiteral("Hello :star:"));
    auto ticker = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 600, 1280, 60));
    ticker->setText(QStringLiteral("News"));
    auto folderTicker = KVRCGItem::createWithFrame<KVRCGDynamicTickerItem>(QRectF(0, 540, 1280, 60));
    // The folder source takes the ticker as a plain pointer, while the ticker takes shared
    // ownership of the source. The ticker must therefore exist first.
    folderTicker->setSource(std::make_shared<KVRCGFolderSource>(watched, folderTicker.get()));
    auto feedTicker = KVRCGItem::createWithFrame<KVRCGDynamicTickerItem>(QRectF(0, 480, 1280, 60));
    auto feed = KVRCGWebFeedSource::create();
    // A loopback address, so the test does not depend on a feed from outside. What matters is that
    // the URL comes back; no content from it is expected.
    feed->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/feed.xml")));
    feedTicker->setSource(feed);
    auto digital = KVRCGItem::createWithFrame<KVRCGDigitalClockItem>(QRectF(0, 0, 200, 60));
    auto analog = KVRCGItem::createWithFrame<KVRAnalogClockItem>(QRectF(0, 0, 200, 200));

    // The order counts: the items read back are compared by index, and the closed-caption item is
    // found through the index of the movie in this list.
    const QList<ItemPtr> items = {image(logo), sequence, shape,        movie,   live,  text,
                                  ticker,      folderTicker, feedTicker, digital, analog};
    for (const auto &item : items)
        document->addItem(item);
    auto star = image(logo);
    star->setDisplayName(QStringLiteral(":star:"));
    auto sun = image(logo);
    sun->setDisplayName(QStringLiteral(":sun:"));
    document->addSmile(star);
    document->addSmile(sun);

    // With two entries or more, at(1) exists and last() is not the none condition at index 0. The
    // test thereby selects conditions that really belong to items.
    ASSERT_GE(document->possibleStartConditions().size(), 2);
    ASSERT_GE(document->possibleStopConditions().size(), 2);
    document->setSelectedStartCondition(document->possibleStartConditions().at(1));
    document->setSelectedStopCondition(document->possibleStopConditions().last());
    document->setClosedCaptionItem(movie);

    // JPEG loses detail, but that does not matter here. The test compares the encoded bytes, which
    // must come back from the package exactly as they were set.
    QImage thumbnail(32, 18, QImage::Format_RGB32);
    thumbnail.fill(Qt::darkCyan);
    QByteArray thumbnailData;
    QBuffer buffer(&thumbnailData);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "JPEG");
    document->setPreviewData(thumbnailData);

    // The same document is saved both ways, first without its media. The order matters, since a
    // collecting save makes the items point at the copies in the package, and the plain pass would
    // no longer start from the original files.
    for (const bool collects : {false, true}) {
        SCOPED_TRACE(collects ? "collecting" : "not collecting");
        document->setCollectsAssets(collects);
        const QUrl url = save(document, collects ? QStringLiteral("collected.cgproject")
                                                 : QStringLiteral("plain.cgproject"));
        const QString xml = url.toLocalFile() + QStringLiteral("/project.xml");
        EXPECT_EQ(xmllint(xml), QString());
        EXPECT_TRUE(readFile(xml).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

        auto opened = open(url);
        ASSERT_TRUE(opened) << qPrintable(opened.error().description());
        const auto read = *opened;
        EXPECT_EQ(read->title(), document->title());
        // Both identities are read after the save. The one the document had before it would not
        // match, because saving under a new name replaces it.
        EXPECT_EQ(read->uniqueID(), document->uniqueID());
        EXPECT_EQ(read->collectsAssets(), collects);
        EXPECT_TRUE(read->displayMode()->isEqualTo(*document->displayMode()));
        EXPECT_EQ(read->previewData(), thumbnailData);

        const auto readItems = read->items();
        ASSERT_EQ(readItems.size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Comparing the XML of each pair covers all the properties an item writes, without
            // listing them here. An item kind that gains a property is checked without a change to
            // this test.
            platform::XmlElement written = items.at(i)->XMLElement();
            platform::XmlElement back = readItems.at(i)->XMLElement();
            if (collects) {
                // Collected items point at their copies inside the package.
                for (const QString &name : {QStringLiteral("imagePath"), QStringLiteral("moviePath")}) {
                    written.removeChildElements(name);
                    back.removeChildElements(name);
                }
            }
            EXPECT_EQ(xmlText(back), xmlText(written)) << "item " << i;
        }
        // The smiles are kept in a list of their own, apart from the items. Their order must
        // survive, and the list of items above must not have grown by them.
        const auto readSmiles = read->smilesArray();
        ASSERT_EQ(readSmiles.size(), 2);
        EXPECT_EQ(readSmiles.at(0)->displayName(), QStringLiteral(":star:"));
        EXPECT_EQ(readSmiles.at(1)->displayName(), QStringLiteral(":sun:"));

        // The selected conditions are the items' own offered objects.
        const auto start = read->selectedStartCondition();
        const auto stop = read->selectedStopCondition();
        EXPECT_NE(start, KVRCondition::noneCondition());
        EXPECT_TRUE(read->possibleStartConditions().contains(start));
        EXPECT_TRUE(read->possibleStopConditions().contains(stop));
        // Equal counts show that each kind offers the same conditions after reading as before. The
        // key and the description then identify the selected one, since the read items are new
        // objects and cannot be compared with the old ones directly.
        EXPECT_EQ(read->possibleStartConditions().size(), document->possibleStartConditions().size());
        EXPECT_EQ(start->key(), document->selectedStartCondition()->key());
        EXPECT_EQ(start->description(), document->selectedStartCondition()->description());
        EXPECT_EQ(stop->description(), document->selectedStopCondition()->description());
        // The closed-caption item is the read movie with the same identity.
        EXPECT_EQ(rootOf(xml).childText(QStringLiteral("closedCaptionItemUniqueID")), movie->uniqueID());
        const auto captions = read->closedCaptionItem();
        ASSERT_TRUE(captions);
        EXPECT_EQ(captions->uniqueID(), movie->uniqueID());
        // It must be the very object in the list of items, not a second movie with the same
        // identity. The index comes from the written list, which has the same order.
        EXPECT_EQ(captions, readItems.at(items.indexOf(movie)));

        // What the read project writes is valid too.
        QFile again(path(QStringLiteral("again.xml")));
        ASSERT_TRUE(again.open(QIODevice::WriteOnly));
        again.write(*read->dataOfType(KVRCGProjectDocument::kDocumentType));
        // Flushes the data to disk. Without it xmllint could see a file cut short.
        again.close();
        EXPECT_EQ(xmllint(again.fileName()), QString());
        read->close();
    }
}

// --- The root's attributes ---------------------------------------------------------------

TEST_F(ProjectPackageTest, TheFormatIsWrittenAsTheRootsAttributesAndReadBack)
{
    struct Case
    {
        const char *mode;
        const char *rate;
        const char *interlaced;
        // A null pointer stands for an attribute that must be missing, which is not the same as
        // one that is present and empty.
        const char *displayWidth; // null: not written
    };
    // The rate is written in whole frames per second. For the interlaced format named 59.94 that
    // is half of it, 29.97, as two fields make one frame. The anamorphic format is the one case
    // here that writes a display width.
    const Case cases[] = {
        {"720p 50", "50.00", "false", nullptr},
        {"PAL Anamorphic", "25.00", "true", "1024"},
        {"1080p 23.98", "23.98", "false", nullptr},
        {"1080i 59.94", "29.97", "true", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const auto mode = KVRDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        // Makes sure that the name was found. Otherwise the case would go on with some other
        // format and test nothing it claims to.
        ASSERT_EQ(mode->name(), QString::fromLatin1(c.mode));
        auto document = newProject();
        document->setDisplayMode(mode);
        const QUrl url = save(document, QString::fromLatin1(c.mode) + QStringLiteral(".cgproject"));
        const platform::XmlElement root = rootOf(url.toLocalFile() + QStringLiteral("/project.xml"));
        EXPECT_EQ(root.attribute(QStringLiteral("framesPerSeconds")), QString::fromLatin1(c.rate));
        EXPECT_EQ(root.attribute(QStringLiteral("interlaced")), QString::fromLatin1(c.interlaced));
        // attributeValue() tells a missing attribute from an empty one, which attribute() would
        // not do by its plain string.
        EXPECT_EQ(root.attributeValue(QStringLiteral("displayWidth")),
                  c.displayWidth ? std::optional<QString>(QString::fromLatin1(c.displayWidth)) : std::nullopt);
        // The order of the attributes is part of what is checked, so the names are collected in
        // the order in which they stand in the file. displayWidth drops out of the expected list
        // for the formats that do not write it.
        const QStringList order = [&] {
            QStringList names;
            for (const auto &attribute : root.attributes())
                names << attribute.name;
            return names;
        }();
        QStringList expected = {QStringLiteral("title"),  QStringLiteral("collectAssets"),
                                QStringLiteral("width"),  QStringLiteral("displayWidth"),
                                QStringLiteral("height"), QStringLiteral("framesPerSeconds"),
                                QStringLiteral("interlaced"), QStringLiteral("uniqueID")};
        if (!c.displayWidth)
            expected.removeAll(QStringLiteral("displayWidth"));
        EXPECT_EQ(order, expected);

        auto read = open(url);
        ASSERT_TRUE(read);
        // The name tells formats of equal size apart. A reader that failed to combine width, rate
        // and interlacing would fall back to some other format, and the size alone might not show
        // it.
        EXPECT_EQ((*read)->displayMode()->name(), mode->name()) << "not the default format";
        (*read)->close();
    }
}

// --- Assets ------------------------------------------------------------------------------

TEST_F(ProjectPackageTest, CollectedMediaTakeFreeNamesAndOnlyReferredEntriesAreWritten)
{
    auto document = newProject();
    document->setCollectsAssets(true);
    // Keeps the images alive after one of them has been removed from the project, and lets the
    // test ask each for its name and its file.
    QList<std::shared_ptr<KVRCGImageItem>> bugs;
    // Three files called bug.png in three folders. In the package they share one folder, so the
    // second and the third have to give way: bug.png, bug 2.png, bug 3.png.
    for (const char *folder : {"a", "b", "c"}) {
        bugs << image(copyFixture(QStringLiteral("onair_logo.png"), QStringLiteral("%1/bug.png").arg(folder)));
        document->addItem(bugs.last());
    }
    for (int n = 1; n <= 3; ++n)
        copyFixture(QStringLiteral("onair_logo.png"), QStringLiteral("seq/clip_000%1.png").arg(n));
    auto sequence = KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(QRectF(0, 0, 300, 200));
    sequence->setURL(QUrl::fromLocalFile(path(QStringLiteral("seq/clip_0001.png"))));
    document->addItem(sequence);

    // The names are given out when an item is added, not when the document is saved. The first to
    // come keeps the plain name.
    EXPECT_EQ(bugs.at(0)->assetWrapperID(), QStringLiteral("bug.png"));
    EXPECT_EQ(bugs.at(1)->assetWrapperID(), QStringLiteral("bug 2.png"));
    EXPECT_EQ(bugs.at(2)->assetWrapperID(), QStringLiteral("bug 3.png"));
    // A sequence gets a folder named after its first frame, and its ID names that frame within the
    // folder. The files keep their own names there, because the numbering in them holds the
    // sequence together.
    EXPECT_EQ(sequence->assetWrapperID(), QStringLiteral("clip_0001/clip_0001.png"));

    // The third bug goes: its entry stays in memory but is not written.
    document->removeItems({bugs.at(2)});
    // Read before the save, as saving under a new name replaces it. The plain save() further down
    // is the counterpart and must leave the identity as it is.
    const QString firstUniqueID = document->uniqueID();
    const QUrl url = save(document, QStringLiteral("bugs.cgproject"));
    EXPECT_NE(document->uniqueID(), firstUniqueID) << "save as takes a new identity";
    const QString assets = url.toLocalFile() + QStringLiteral("/Assets");
    // Holds the two remaining images and the sequence's folder. bug 3.png is missing because no
    // item refers to it any more. In the sorted list the space of "bug 2.png" comes before the dot
    // of "bug.png".
    EXPECT_EQ(QDir(assets).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("bug 2.png"), QStringLiteral("bug.png"), QStringLiteral("clip_0001")}));
    // All three frames were collected, although the item was given the URL of the first one only.
    EXPECT_EQ(QDir(assets + QStringLiteral("/clip_0001")).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("clip_0001.png"), QStringLiteral("clip_0002.png"),
                           QStringLiteral("clip_0003.png")}));
    EXPECT_EQ(readFile(assets + QStringLiteral("/bug 2.png")), readFile(path(QStringLiteral("b/bug.png"))));
    // The items now show the copies inside the package.
    EXPECT_EQ(bugs.at(0)->fileURL().toLocalFile(), assets + QStringLiteral("/bug.png"));
    // The path now leads into the package, so a later save reads its media from there and not from
    // the folders the user picked them from.
    EXPECT_EQ(sequence->fileURL().toLocalFile(), assets + QStringLiteral("/clip_0001/clip_0001.png"));

    // A plain save keeps the identity.
    const QString savedUniqueID = document->uniqueID();
    // save() returns an error object, so false means success.
    ASSERT_FALSE(document->save());
    EXPECT_EQ(document->uniqueID(), savedUniqueID);

    // Save As into a new folder: the items follow to the new copies.
    QDir().mkpath(path(QStringLiteral("elsewhere")));
    // At this point the items show the copies in the first package. The new package has to be
    // filled from those, and the items have to move on to the new copies afterwards.
    const QUrl moved = save(document, QStringLiteral("elsewhere/moved.cgproject"));
    EXPECT_NE(document->uniqueID(), savedUniqueID);
    EXPECT_EQ(bugs.at(1)->fileURL().toLocalFile(), moved.toLocalFile() + QStringLiteral("/Assets/bug 2.png"));
    EXPECT_TRUE(QFileInfo::exists(moved.toLocalFile() + QStringLiteral("/Assets/clip_0001/clip_0003.png")));

    // Opened again, the items find their copies.
    auto read = open(moved);
    ASSERT_TRUE(read) << qPrintable(read.error().description());
    const auto readItems = (*read)->items();
    // Two images and the sequence, as the third image was removed. Index 1 is therefore the second
    // image, whose name in the package differs from that of its original file.
    ASSERT_EQ(readItems.size(), 3);
    const auto *readBug = dynamic_cast<KVRCGImageItem *>(readItems.at(1).get());
    ASSERT_TRUE(readBug);
    EXPECT_EQ(readBug->fileURL().toLocalFile(), moved.toLocalFile() + QStringLiteral("/Assets/bug 2.png"));
    (*read)->close();

    // Without collection the package holds project.xml alone.
    document->setCollectsAssets(false);
    const QUrl plain = save(document, QStringLiteral("plain.cgproject"));
    EXPECT_EQ(QDir(plain.toLocalFile()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("project.xml")});
}

// --- Revert ------------------------------------------------------------------------------

TEST_F(ProjectPackageTest, RevertReadsTheSavedPackageBackInPlaceOfTheEdits)
{
    // The saved state has a title, one item and one smile. The edits below touch each of them in
    // another way: the title is changed, the item renamed, a second item added and the smile
    // removed.
    auto document = newProject();
    document->setTitle(QStringLiteral("Saved title"));
    auto kept = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(10, 10, 40, 30));
    kept->setDisplayName(QStringLiteral("Kept"));
    document->addItem(kept);
    auto smile = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 8, 8));
    smile->setDisplayName(QStringLiteral(":kept:"));
    document->addSmile(smile);
    save(document, QStringLiteral("revert.cgproject"));
    // Taken so that the item read back can be recognised. It is a new object, but it has to carry
    // the same identity as the saved one.
    const QString uniqueID = kept->uniqueID();

    // A status other than the initial 0, so that the revert has something to reset. The status
    // itself must go back to 0, while the former value, 2, is kept as the requested status.
    document->setPlaybackStatus(2);
    document->setTitle(QStringLiteral("Edited title"));
    kept->setDisplayName(QStringLiteral("Renamed"));
    auto added = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 5, 5));
    added->setDisplayName(QStringLiteral("Unsaved"));
    document->addItem(added);
    document->removeSmile(smile);
    // Marks the document as edited by hand. The assertion that follows makes sure that the flag is
    // set, or its absence after the revert would prove nothing.
    document->updateChangeCount(platform::Document::ChangeType::Done);
    ASSERT_TRUE(document->isDocumentEdited());

    const platform::Error error = document->revertToSaved();
    ASSERT_FALSE(error) << qPrintable(error.description());
    EXPECT_EQ(document->title(), QStringLiteral("Saved title"));
    const auto items = document->items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->displayName(), QStringLiteral("Kept"));
    EXPECT_EQ(items.first()->uniqueID(), uniqueID);
    EXPECT_EQ(items.first()->frame(), QRectF(10, 10, 40, 30));
    EXPECT_NE(items.first(), kept) << "read anew from the file";
    // The test still holds both items, but they must no longer name the document as their project.
    // A link left behind would let an item that was thrown away act on the reverted document.
    EXPECT_EQ(kept->CGProject(), nullptr) << "the edited items leave the project";
    EXPECT_EQ(added->CGProject(), nullptr);
    const auto smiles = document->smilesArray();
    ASSERT_EQ(smiles.size(), 1);
    EXPECT_EQ(smiles.first()->displayName(), QStringLiteral(":kept:"));
    EXPECT_EQ(document->playbackStatus(), 0);
    EXPECT_EQ(document->requestedPlaybackStatus(), 2) << "the status before the revert";
    EXPECT_FALSE(document->isDocumentEdited());
}

// --- Copies across file systems ----------------------------------------------------------

TEST_F(ProjectPackageTest, MediaOnAnotherFileSystemAreCollectedThroughTheFallbackCopy)
{
    // The kernel's copy refuses to cross from a memory file system to the
    // package's disk (EXDEV): the collected copy comes from the fallback.
    QTemporaryDir memory(QStringLiteral("/dev/shm/vantelo-package-XXXXXX"));
    ASSERT_TRUE(memory.isValid()) << "no /dev/shm";
    // The device number tells file systems apart. The two folders must differ in it, otherwise the
    // copy would not cross any border and the test would pass without having used the fallback.
    struct stat there {}, here {};
    ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &there), 0);
    ASSERT_EQ(::stat(QFile::encodeName(m_folder.path()).constData(), &here), 0);
    ASSERT_NE(there.st_dev, here.st_dev) << "both folders on one file system";

    const QString logo = memory.filePath(QStringLiteral("far.png"));
    ASSERT_TRUE(QFile::copy(vantelo::test::fixturePath(QStringLiteral("onair_logo.png")), logo));
    auto document = newProject();
    document->setCollectsAssets(true);
    document->addItem(image(logo));
    const QUrl url = save(document, QStringLiteral("far.cgproject"));
    const QString copy = url.toLocalFile() + QStringLiteral("/Assets/far.png");
    const QByteArray original = readFile(logo);
    // readFile() returns an empty array when it fails. Without this line a missing source and a
    // missing copy would count as equal.
    ASSERT_FALSE(original.isEmpty());
    EXPECT_EQ(readFile(copy), original);
    // Copying the bytes alone would leave the new file with default permissions. The fallback has
    // to carry them over as well.
    EXPECT_EQ(QFileInfo(copy).permissions(), QFileInfo(logo).permissions());
}

// --- Reading errors ----------------------------------------------------------------------

TEST_F(ProjectPackageTest, ReadingErrors)
{
    auto written = newProject();
    written->addItem(KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 10, 10)));
    // The writer itself supplies the correct document, and each bad case is made from it by
    // replacing one piece of text. A case thus differs from a readable document in that one point.
    const QByteArray valid = *written->dataOfType(KVRCGProjectDocument::kDocumentType);
    // Cuts out the item's element with both of its tags. The 8 is the length of the closing tag:
    // if the element starts at 100 and the closing tag at 400, mid() takes 308 bytes from 100.
    const QByteArray shape = [&] {
        const int from = valid.indexOf("<shape");
        return valid.mid(from, valid.indexOf("</shape>") + 8 - from);
    }();
    QByteArray unknownItem = valid;
    unknownItem.replace("<items>", "<items>\n<hologram><uniqueID>x</uniqueID></hologram>");
    QByteArray unknownSmile = valid;
    // The whole empty element is replaced, so this depends on how the writer puts an empty list.
    // The assertion further down checks that form, because replace() does nothing, and says
    // nothing, when the text is not found.
    unknownSmile.replace("<smiles/>", "<smiles><hologram/></smiles>");
    QByteArray invalid = valid;
    // A value that is well-formed XML but not a boolean. The parser accepts it, and it takes the
    // schema to refuse it.
    invalid.replace("<locked>false</locked>", "<locked>perhaps</locked>");
    QByteArray foreignSchema = valid;
    // The document names a schema of its own. The hint must be ignored and the document judged by
    // our schema, which it satisfies.
    foreignSchema.replace("<CGProject ", "<CGProject xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                         "xsi:noNamespaceSchemaLocation=\"http://127.0.0.1:9/lax.xsd\" ");
    // The same hint on a document that breaks our schema. Together the two cases show that the
    // hint neither spoils a good document nor rescues a bad one.
    QByteArray foreignInvalid = invalid;
    foreignInvalid.replace("<CGProject ", "<CGProject xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                          "xsi:noNamespaceSchemaLocation=\"/dev/null\" ");
    ASSERT_TRUE(valid.contains("<smiles/>"));
    ASSERT_FALSE(shape.isEmpty());

    struct Case
    {
        const char *name;
        QByteArray data;
        QString type;
        bool succeeds;
        QString domain;
        // Zero means that the code is not compared; the domain of a failure is checked in each
        // case.
        int code;
        qsizetype items;
    };
    const QString ours = KVRCGProjectDocument::kDocumentType;
    const QString status = KVRCGProjectDocument::kOSStatusErrorDomain;
    // Unknown kinds are treated in two ways. Among the items such an element is skipped and the
    // shape beside it is still read, so one item remains. Among the smiles it makes the whole read
    // fail. An item's element is also refused as the root, though it is well-formed.
    const Case cases[] = {
        {"valid", valid, ours, true, {}, 0, 1},
        {"another type", valid, QStringLiteral("XMLPlaylistDocument"), false, status, -181, 0},
        {"malformed", valid.left(valid.size() / 2), ours, false, platform::XmlError::kDomain, 0, 0},
        {"schema violation", invalid, ours, false, platform::XmlError::kDomain, 0, 0},
        {"unknown item kind skipped", unknownItem, ours, true, {}, 0, 1},
        {"unknown smile kind", unknownSmile, ours, false, status, -181, 0},
        {"foreign schema named, ours used", foreignSchema, ours, true, {}, 0, 1},
        {"foreign schema cannot excuse", foreignInvalid, ours, false, platform::XmlError::kDomain, 0, 0},
        {"an item as the root", shape, ours, false, status, -181, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto document = newProject();
        // A new capture for each case, so that the lines counted below belong to this one read.
        vantelo::test::StderrCapture console;
        const platform::Error error = document->readFromData(c.data, c.type);
        const QStringList lines = console.lines();
        EXPECT_EQ(!error, c.succeeds) << qPrintable(error.description());
        if (!c.succeeds) {
            EXPECT_EQ(error.domain(), c.domain);
            if (c.code) {
                EXPECT_EQ(error.code(), c.code);
            }
        }
        // A schema violation is logged exactly once. The malformed document has the same error
        // domain but ends in the parser, before any schema is applied, so it is left out here.
        if (c.domain == platform::XmlError::kDomain && QByteArray(c.name) != "malformed") {
            EXPECT_TRUE(lines.filter(QStringLiteral("failed: ")).size() == 1) << qPrintable(lines.join('\n'));
        }
        if (QByteArray(c.name) == "unknown smile kind") {
            EXPECT_EQ(lines.filter(QStringLiteral("Failed to read project")).size(), 1);
        }
        // A failed read must leave the document without items, not with those that were read
        // before the error.
        EXPECT_EQ(document->items().size(), c.items);
    }

    // Packages: no project.xml, a file in place of the folder.
    QDir().mkpath(path(QStringLiteral("empty.cgproject")));
    // A plain file with the content of a valid project, under a package's name. The content does
    // not help, because the reader expects a folder.
    QFile flat(path(QStringLiteral("flat.cgproject")));
    ASSERT_TRUE(flat.open(QIODevice::WriteOnly));
    flat.write(valid);
    flat.close();
    // Neither project.xml nor "xml": the framework's plain failure, also
    // with other members beside it.
    QDir().mkpath(path(QStringLiteral("other.cgproject/Assets")));
    QFile stray(path(QStringLiteral("other.cgproject/project.txt")));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write(valid);
    stray.close();
    // All three give the same error of the document framework, not one of the XML reader. The text
    // names the package in curly quotes, which are part of the comparison.
    for (const char *name : {"empty.cgproject", "flat.cgproject", "other.cgproject"}) {
        SCOPED_TRACE(name);
        auto read = open(QUrl::fromLocalFile(path(QString::fromLatin1(name))));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().domain(), platform::Document::kErrorDomain);
        EXPECT_EQ(read.error().code(), platform::Document::ErrorReadFailed);
        EXPECT_EQ(read.error().description(),
                  QStringLiteral("The document \u201c%1\u201d could not be opened.").arg(QLatin1String(name)));
    }

    // A package whose project is the member "xml" reads as one with project.xml.
    QDir().mkpath(path(QStringLiteral("older.cgproject")));
    QFile older(path(QStringLiteral("older.cgproject/xml")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write(valid);
    older.close();
    auto read = open(QUrl::fromLocalFile(path(QStringLiteral("older.cgproject"))));
    ASSERT_TRUE(read) << qPrintable(read.error().description());
    EXPECT_EQ((*read)->items().size(), 1);
}

// --- Hostile packages --------------------------------------------------------------------

// Whether a file was opened or read (inotify on its inode, so an open
// through a link counts too) since the last look.
class OpenWatch
{
public:
    // Non-blocking, so that wasOpened() can read until nothing is left and return at once.
    // Creating the watch is tried only with a valid descriptor, and isValid() tells the test about
    // a failure of either step.
    explicit OpenWatch(const QString &file)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(file).constData(), IN_OPEN | IN_ACCESS);
    }
    // Closing the descriptor also removes the watch that belongs to it.
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would share the descriptor, and both objects would close it.
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }
    // Empties the queue and reports whether anything was in it. The events need no decoding,
    // because the watch asks for opens and reads alone. As the queue is empty afterwards, each
    // call covers the time since the one before.
    bool wasOpened()
    {
        // The kernel writes inotify_event structures into this buffer, so it is given their
        // alignment.
        alignas(struct inotify_event) char buffer[4096];
        bool opened = false;
        while (::read(m_fd, buffer, sizeof buffer) > 0)
            opened = true;
        return opened;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

// A character device like /dev/zero (reading it never ends) at the path;
// where device nodes cannot be made, a socket, which cannot be read as a
// file either.
void makeSpecialFile(const QString &file)
{
    const QByteArray name = QFile::encodeName(file);
    // Making a device node needs a privilege that a test run often lacks. If it fails, the
    // function goes on to the socket.
    if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 5)) == 0)
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared structure remains behind the
    // path as its end.
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // It is bind() that creates the entry in the file system. The entry stays there after the
    // descriptor is closed, which is all this test needs.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(ProjectPackageTest, HostilePackagesOpenNothingOutsideAndNeverBlock)
{
    // The secret must never be opened: each hostile name leads to it, and
    // an inotify watch on it sees any open or read.
    const QString secret = path(QStringLiteral("secret.png"));
    QFile::copy(vantelo::test::fixturePath(QStringLiteral("onair_logo.png")), secret);
    // Started after the file was copied into place, so that the copying itself is not counted as
    // an open.
    OpenWatch secretWatch(secret);
    ASSERT_TRUE(secretWatch.isValid());

    auto written = newProject();
    written->setCollectsAssets(true);
    auto item = image(copyFixture(QStringLiteral("onair_logo.png"), QStringLiteral("media/x.png")));
    written->addItem(item);
    const QByteArray valid = *written->dataOfType(KVRCGProjectDocument::kDocumentType);
    // replace() changes nothing when the text is missing. Each case would then keep the harmless
    // ID, and those that rely on a bad ID alone would test nothing.
    ASSERT_TRUE(valid.contains("<assetID>x.png</assetID>"));

    struct Case
    {
        const char *name;
        QString assetID;
        // Changes the package on disk before its project.xml is written. Null for the cases in
        // which the asset ID alone is the problem.
        std::function<void(const QString &package)> prepare;
    };
    // The file is closed when the lambda returns, so the package is complete before it is opened.
    const auto writeXml = [](const QString &package, const QByteArray &data) {
        QFile file(package + QStringLiteral("/project.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    const Case cases[] = {
        {"parent", QStringLiteral("../secret.png"), nullptr},
        {"through a folder", QStringLiteral("a/../../secret.png"), nullptr},
        {"absolute", secret, nullptr},
        {"backslash", QStringLiteral("a\\b"), nullptr},
        {"Assets a link outside", QStringLiteral("secret.png"),
         [&](const QString &package) {
             // Replaces the folder by a link to the one that holds the secret. The ID is a plain
             // file name with nothing suspicious in it; the way out is the folder.
             QFile::remove(package + QStringLiteral("/Assets"));
             QDir(package).removeRecursively();
             QDir().mkpath(package);
             QFile::link(m_folder.path(), package + QStringLiteral("/Assets"));
         }},
        {"entry a link outside", QStringLiteral("x.png"),
         [&](const QString &package) {
             QDir().mkpath(package + QStringLiteral("/Assets"));
             // Here the folder is a real one, and its single entry is the link. The ID is again
             // the harmless x.png.
             QFile::link(secret, package + QStringLiteral("/Assets/x.png"));
         }},
        // Inside the package, but a read would block or never end.
        {"entry a FIFO", QStringLiteral("x.png"),
         [&](const QString &package) {
             // Opening a FIFO for reading waits until somebody opens it for writing. Nobody does
             // so here, so a reader that simply opened the entry would hang.
             ASSERT_EQ(::mkfifo(QFile::encodeName(package + QStringLiteral("/Assets/x.png")).constData(), 0600), 0);
         }},
        {"entry a device", QStringLiteral("x.png"),
         [&](const QString &package) { makeSpecialFile(package + QStringLiteral("/Assets/x.png")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = path(QStringLiteral("hostile-%1.cgproject").arg(QString::fromLatin1(c.name)));
        QDir().mkpath(package + QStringLiteral("/Assets"));
        if (c.prepare)
            c.prepare(package);
        QByteArray data = valid;
        // The ID becomes text inside an element, so characters with a meaning in XML are escaped.
        // The document stays well-formed, whatever the ID contains.
        data.replace("<assetID>x.png</assetID>",
                     "<assetID>" + c.assetID.toHtmlEscaped().toUtf8() + "</assetID>");
        // Comes after prepare, because one of the cases removes the whole package folder and makes
        // it again.
        writeXml(package, data);
        QElapsedTimer timer;
        timer.start();
        auto read = open(QUrl::fromLocalFile(package));
        // The project itself must still open. A bad reference costs the item its picture, but it
        // does not make the rest of the project unreadable.
        ASSERT_TRUE(read) << qPrintable(read.error().description());
        EXPECT_LT(timer.elapsed(), 5000);
        const auto readItems = (*read)->items();
        ASSERT_EQ(readItems.size(), 1);
        const auto *asset = dynamic_cast<KVRCGImageItem *>(readItems.first().get());
        // The item is there, but the project offers no URL for its asset.
        EXPECT_TRUE((*read)->assetURLForItem(*asset).isEmpty());
        // canonicalFilePath() follows links, so a link that ends at the secret would be recognised
        // too. For a path that does not exist it returns an empty string, which differs from the
        // secret's path as it should.
        EXPECT_NE(QFileInfo(asset->fileURL().toLocalFile()).canonicalFilePath(),
                  QFileInfo(secret).canonicalFilePath());
        // Whatever the project collected, it is not the secret.
        for (const auto &entry : (*read)->documentFileWrapper()->fileWrappers()) {
            EXPECT_NE(QFileInfo(entry->sourcePath()).canonicalFilePath(), QFileInfo(secret).canonicalFilePath());
            // Compared without following links, since this is about the entry itself. A FIFO or a
            // device has no other file behind it that could be recognised.
            EXPECT_NE(QFileInfo(entry->sourcePath()).absoluteFilePath(),
                      QFileInfo(package + QStringLiteral("/Assets/x.png")).absoluteFilePath())
                << "no special file is taken in";
        }
        (*read)->close();
        // Asked once per case, so a failure names the case that caused it. The path comparisons
        // above look at file names and attributes and do not open the file, so they leave no
        // event.
        EXPECT_FALSE(secretWatch.wasOpened());
    }

    // project.xml as a FIFO, a device or a link: left out, the open fails
    // at once.
    const QString outsideXml = path(QStringLiteral("outside.xml"));
    {
        // The inner block closes the file before the watch on it begins. Otherwise the test's own
        // access could be mistaken for one by the reader.
        QFile outside(outsideXml);
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write(valid);
    }
    OpenWatch outsideWatch(outsideXml);
    ASSERT_TRUE(outsideWatch.isValid());
    // Three forms of project.xml that are not regular files in the package. Unlike a bad asset, a
    // project without a usable project.xml cannot be opened at all.
    const struct
    {
        const char *name;
        std::function<void(const QString &member)> make;
    } members[] = {
        {"FIFO", [](const QString &member) { ASSERT_EQ(::mkfifo(QFile::encodeName(member).constData(), 0600), 0); }},
        {"device", [](const QString &member) { makeSpecialFile(member); }},
        {"link", [&](const QString &member) { ASSERT_TRUE(QFile::link(outsideXml, member)); }},
    };
    for (const auto &m : members) {
        SCOPED_TRACE(m.name);
        const QString package = path(QStringLiteral("%1.cgproject").arg(QString::fromLatin1(m.name)));
        QDir().mkpath(package);
        m.make(package + QStringLiteral("/project.xml"));
        QElapsedTimer timer;
        timer.start();
        auto read = open(QUrl::fromLocalFile(package));
        EXPECT_FALSE(read);
        EXPECT_LT(timer.elapsed(), 5000);
    }
    EXPECT_FALSE(outsideWatch.wasOpened()) << "the linked file is never opened";

    // The watch itself sees an open.
    QFile check(secret);
    // All the checks above expect no event, and a watch that sees nothing would satisfy them as
    // well. Opening the secret once on purpose proves that the watch works.
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    check.close();
    EXPECT_TRUE(secretWatch.wasOpened());
}

// --- Content changed on disk -------------------------------------------------------------

TEST_F(ProjectPackageTest, ALaterModificationOfTheFileIsReportedOnceOnTheMainQueue)
{
    auto written = newProject();
    const QUrl url = save(written, QStringLiteral("watched.cgproject"));
    auto opened = open(url);
    ASSERT_TRUE(opened);
    const auto document = *opened;
    ChangeRecorder recorder;
    document->setDelegate(&recorder);

    // Called directly, in place of the notification that would come from outside. The file still
    // has the modification date it was opened with, so there is nothing to report.
    document->presentedItemDidChange();
    QCoreApplication::processEvents();
    // A condition that is never met turns this into a plain wait of 100 milliseconds, during which
    // events are handled. A late report would be counted.
    vantelo::test::spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.changes, 0) << "an unchanged file";

    const QString xml = url.toLocalFile() + QStringLiteral("/project.xml");
    // utime() sets whole seconds, so the new date has to differ by more than a fraction of one.
    // Thirty seconds leave no doubt, and the test need not wait for the clock.
    const QDateTime later = QFileInfo(xml).lastModified().addSecs(30);
    struct utimbuf times {};
    times.actime = later.toSecsSinceEpoch();
    times.modtime = later.toSecsSinceEpoch();
    ASSERT_EQ(::utime(QFile::encodeName(xml).constData(), &times), 0);
    document->presentedItemDidChange();
    // The second notification comes while the first report is still waiting in the queue. The two
    // must end in a single report, which the count of 1 after a further wait confirms.
    document->presentedItemDidChange();
    EXPECT_EQ(recorder.changes, 0) << "not before the main queue runs";
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return recorder.changes > 0; }));
    vantelo::test::spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.changes, 1);
    EXPECT_TRUE(recorder.onMainThread);
    // The recorder is destroyed at the end of this test, while the controller keeps the document
    // until TearDown(). Without this line the document would hold a pointer to an object that is
    // gone.
    document->setDelegate(nullptr);
}

} // namespace
