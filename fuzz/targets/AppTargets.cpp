// The resume-playback file and the start-time announcement of the tools
// application, each through the door the application opens to it.

#include "fuzz/FuzzTargets.h"

#include "app/ResumePlaybackCache.h"
#include "app/StartTimeNotificationObserver.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/DocumentController.h"
#include "platform/PropertyList.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QUuid>

namespace fuzz {

namespace {

// A controller with the playlist types, as the application has.
platform::DocumentController &controller()
{
    static platform::DocumentController *made = [] {
        auto *controller = new platform::DocumentController;
        for (const auto &type : PlaylistDocument::documentTypes())
            (void)controller->registerDocumentType(type);
        return controller;
    }();
    return *made;
}

// A saved playlist in the scratch folder that resume files and
// announcements may name.
QString savedPlaylist()
{
    static const QString path = [] {
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (int i = 0; i < 3; ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QStringLiteral("clip %1").arg(i));
            item->setDurationInSeconds(10);
            items.append(item);
        }
        document->addClips(items);
        const QString where = writeScratchFile(QStringLiteral("Resumed.xpls"),
                                               document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType).value());
        settle();
        return where;
    }();
    return path;
}

} // namespace

// --- the resume-playback file ------------------------------------------------------------

platform::Error resumeFile(const QByteArray &input)
{
    static const QString folder = QDir(scratchFolder()).filePath(QStringLiteral("resume"));
    static const ResumePlaybackCache cache(folder);
    savedPlaylist();
    // Left by an interrupted run, under a name this program gives.
    const QString path =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".plist"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(input);
    file.close();
    // The outcome of the first step, the reading, on the same bytes.
    const platform::Result<QVariant> contents = platform::PropertyList::readFile(path);
    cache.resumePlayback(controller(), [](const platform::Error &) {});
    controller().closeAllDocuments();
    QFile::remove(path);
    settle();
    if (!contents)
        return contents.error();
    if (contents->typeId() != QMetaType::QVariantMap)
        return platform::Error(QStringLiteral("fuzz"), 1, QStringLiteral("not a dictionary"));
    return {};
}

QList<QByteArray> resumeFileSeeds()
{
    const QVariantMap point{{QStringLiteral("documentPath"), savedPlaylist()},
                            {QStringLiteral("itemIndex"), 1},
                            {QStringLiteral("itemPosition"), 2.5}};
    return {platform::PropertyList::toData(point, platform::PropertyList::Format::Xml).value(),
            platform::PropertyList::toData(point, platform::PropertyList::Format::Binary).value()};
}

// --- the start-time announcement -----------------------------------------------------------
//
// The input makes the arguments of a notification signal, sent over the
// session bus from a connection of its own (another program, as the tools
// application is) to this program's center, which checks them and hands
// them to the observer.

namespace {

const QString kPath = QStringLiteral("/com/kelvramedia/DistributedNotifications");
const QString kInterface = QStringLiteral("com.kelvramedia.DistributedNotifications");
const QString kSentinel = QStringLiteral("com.kelvramedia.fuzz.sentinel");

QVariant makeValue(ByteReader &reader, int depth);

QString dateText(ByteReader &reader)
{
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7%8")
        .arg(reader.integer() % 10000)
        .arg(reader.byte() % 14, 2, 10, QLatin1Char('0'))
        .arg(reader.byte() % 33, 2, 10, QLatin1Char('0'))
        .arg(reader.byte() % 26, 2, 10, QLatin1Char('0'))
        .arg(reader.byte() % 62, 2, 10, QLatin1Char('0'))
        .arg(reader.byte() % 62, 2, 10, QLatin1Char('0'))
        .arg(reader.number(1000), 3, 10, QLatin1Char('0'))
        .arg(reader.flag() ? QStringLiteral("Z") : QStringLiteral("+%1:00").arg(reader.byte() % 30, 2, 10, QLatin1Char('0')));
}

QString key(ByteReader &reader)
{
    switch (reader.byte() % 4) {
    case 0: return StartTimeNotificationObserver::kPathKey;
    case 1: return StartTimeNotificationObserver::kStartDateKey;
    default: return reader.text(24);
    }
}

QVariant makeValue(ByteReader &reader, int depth)
{
    const uint8_t kind = reader.byte() % (depth > 20 ? 12 : 16);
    switch (kind) {
    case 0: return reader.text(64);
    case 1: return dateText(reader);
    case 2: return savedPlaylist();
    case 3: return reader.flag();
    case 4: return qint64(reader.integer());
    case 5: return quint64(reader.integer());
    case 6: return int(reader.integer());
    case 7: return reader.real();
    case 8: return reader.bytes(32);
    case 9: return QStringList{reader.text(16), reader.text(16)};
    case 10: return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/a/b%1").arg(reader.byte())));
    case 11: return QVariant::fromValue(QDBusSignature(QStringLiteral("a{sv}")));
    case 12: return QVariant::fromValue(QDBusVariant(makeValue(reader, depth + 1)));
    case 13: {
        QVariantList list;
        for (uint32_t n = reader.number(5); n > 0; --n)
            list.append(makeValue(reader, depth + 1));
        return list;
    }
    default: {
        QVariantMap map;
        for (uint32_t n = reader.number(5); n > 0; --n)
            map.insert(key(reader), makeValue(reader, depth + 1));
        return map;
    }
    }
}

QDBusConnection senderBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("com.kelvramedia.fuzz.sender"));
}

} // namespace

platform::Error startTimeAnnouncement(const QByteArray &input)
{
    static int sentinels = 0;
    static StartTimeNotificationObserver *observer = [] {
        // One open document of the path announcements may name.
        auto opened = controller().openDocumentWithContentsOfURL(QUrl::fromLocalFile(savedPlaylist()), false);
        (void)opened;
        auto *made = new StartTimeNotificationObserver(&controller());
        platform::DistributedNotificationCenter::defaultCenter().observe(
            kSentinel, {}, made, [](const QString &, const QString &, const QVariantMap &) { ++sentinels; });
        return made;
    }();
    QDBusConnection bus = senderBus();
    if (!bus.isConnected())
        return platform::Error(QStringLiteral("fuzz"), 1, QStringLiteral("no session bus"));

    ByteReader reader(input);
    QList<QVariant> arguments;
    if (reader.byte() % 8 != 0) {
        arguments = {reader.flag() ? StartTimeNotificationObserver::kNotificationName : reader.text(48), reader.text(24)};
        QVariantMap information;
        for (uint32_t n = reader.number(6); n > 0; --n)
            information.insert(key(reader), makeValue(reader, 0));
        arguments.append(information);
    } else {
        // Another shape altogether.
        for (uint32_t n = reader.number(5); n > 0; --n)
            arguments.append(makeValue(reader, 0));
    }
    const QVariantMap before = observer->lastOpenedPlaylistWithVNTTInfo();

    QDBusMessage message = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Notification"));
    message.setArguments(arguments);
    if (!bus.send(message))
        return platform::Error(QStringLiteral("fuzz"), 2, QStringLiteral("the values cannot be sent"));
    // One sender's signals arrive in order: once the sentinel is in, the
    // announcement has been dealt with.
    QDBusMessage sentinel = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Notification"));
    sentinel << kSentinel << QString() << QVariantMap();
    const int expected = sentinels + 1;
    bus.send(sentinel);
    QElapsedTimer timer;
    timer.start();
    while (sentinels < expected && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (sentinels < expected)
            QThread::usleep(100);
    }
    settle();
    if (sentinels < expected)
        return platform::Error(QStringLiteral("fuzz"), 3, QStringLiteral("the announcement was never dealt with"));
    if (observer->lastOpenedPlaylistWithVNTTInfo() == before)
        return platform::Error(QStringLiteral("fuzz"), 4, QStringLiteral("the announcement was refused"));
    return {};
}

QList<QByteArray> startTimeAnnouncementSeeds()
{
    // A well-formed announcement: the name, no object, the saved path and a
    // date, in the byte language of makeValue.
    QByteArray seed;
    seed += char(1);                    // the usual shape
    seed += char(1);                    // the announcement's name
    seed += QByteArray(4, '\0');        // an empty object
    seed += QByteArray("\0\0\0\2", 4);  // two entries
    seed += QByteArray("\0\2", 2);          // the path key, the saved playlist
    seed += QByteArray("\1\1", 2);          // the date key, a date text:
    seed += QByteArray("\4\0\0\0\0\0\0\7\xEE", 9); // 2030
    seed += QByteArray("\6\14\11\5\7", 5); // -06-12T09:05:07
    seed += QByteArray("\0\0\0\0\1", 5);   // .000Z
    return {seed};
}

} // namespace fuzz
