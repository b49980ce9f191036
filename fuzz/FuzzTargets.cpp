/*
 * Holds the table of fuzz targets and the helpers they share: a private scratch folder, reading of
 * kept cases, setup, event draining and ByteReader. A caller finds a target by name, calls setUp()
 * once and then passes inputs to the target's run function. The scratch folder is made on first
 * use, and later calls get the same path. ByteReader turns an input into values by moving one
 * position forward, so the order of the read calls decides what each byte means.
 */
#include "fuzz/FuzzTargets.h"

#include "appbase/FactoryDefaults.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/PlaylistDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace fuzz {

const QList<Target> &targets()
{
    // Built on the first call and never changed afterwards, so the pointers targetNamed() gives
    // out stay valid while the program runs.
    static const QList<Target> all{
        {"property_list", propertyList, propertyListSeeds},
        {"xml_playlist", xmlPlaylist, xmlPlaylistSeeds},
        {"older_playlist", olderPlaylist, olderPlaylistSeeds},
        {"path_list", pathList, pathListSeeds},
        {"clip_archive", clipArchive, clipArchiveSeeds},
        {"schedule", schedule, scheduleSeeds},
        {"resume_file", resumeFile, resumeFileSeeds},
        {"start_time_announcement", startTimeAnnouncement, startTimeAnnouncementSeeds},
        {"media", media, mediaSeeds},
        {"mpeg2_headers", mpeg2Headers, mpeg2HeadersSeeds},
        {"folder_text", folderText, folderTextSeeds},
        {"web_feed", webFeed, webFeedSeeds},
        {"project_package", projectPackage, projectPackageSeeds},
        {"switcher_datagrams", switcherDatagrams, switcherDatagramsSeeds},
    };
    return all;
}

const Target *targetNamed(const QString &name)
{
    for (const Target &target : targets()) {
        if (name == QLatin1String(target.name))
            return &target;
    }
    return nullptr;
}

QString scratchFolder()
{
    static const QString folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantelo-fuzz-XXXXXX").string();
        // mkdtemp() writes the final name over the X characters, hence the writable string. On
        // failure the shared temporary folder is used, and returning here, before the exit handler
        // is registered, keeps that folder from being deleted.
        if (!mkdtemp(pattern.data()))
            return QDir::tempPath();
        // std::atexit takes a plain function, so the lambda cannot capture and needs a static.
        // Being initialised before the handler is registered, the string is destroyed only after
        // the handler has run.
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return QString::fromStdString(pattern);
    }();
    return folder;
}

QString writeScratchFile(const QString &name, const QByteArray &data)
{
    const QString path = QDir(scratchFolder()).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
    return path;
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readKeptCase(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray contents = file.readAll();
    if (!path.endsWith(QLatin1String(".hex")))
        return contents;
    QByteArray digits;
    for (const QByteArray &line : contents.split('\n')) {
        // simplified() reduces each run of white space to one space, which replace() then removes:
        // the line "0a  1B" adds "0a1B", two bytes in the end.
        if (!line.trimmed().startsWith('#'))
            digits += line.simplified().replace(' ', QByteArray());
    }
    return QByteArray::fromHex(digits);
}

void setUp()
{
    // Quiet and fast: the technical log of a run of millions of inputs goes
    // nowhere, and settings and documents live in the process's own folders.
    KVRLogController::sharedLogController().setTechnicalLogLevel(0);
    FactoryDefaults::registerFactoryDefaults();
    PlaylistDocument::registerXMLPlaylistFileFormat();
}

void settle()
{
    // Handling one event can post others, so a single pass may leave work behind. Three rounds
    // follow such chains a few steps while keeping the time bounded.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Objects given to deleteLater() can outlast the passes above when no event loop is running,
    // so their events are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// --- ByteReader ---------------------------------------------------------------

uint8_t ByteReader::byte()
{
    return atEnd() ? 0 : uint8_t(m_bytes.at(m_at++));
}

// Takes four bytes, highest first, and then the remainder: 00 00 00 07 with a limit of 5 gives 2.
// A limit of 0 takes no bytes.
uint32_t ByteReader::number(uint32_t below)
{
    if (below == 0)
        return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | byte();
    return value % below;
}

int64_t ByteReader::integer()
{
    // Small values most of the time, the edges now and then.
    switch (byte() % 8) {
    // An exhausted reader also lands here, since byte() then gives 0: the result is the smallest
    // value, not zero.
    case 0: return std::numeric_limits<int64_t>::min();
    case 1: return std::numeric_limits<int64_t>::max();
    case 2: return -1;
    case 3: return int64_t(byte()) - 128;
    // Half of the selector values lead here, to eight bytes with the highest first. A selector of
    // 4 followed by 00 00 00 00 00 00 07 EE gives 2030.
    default: {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | byte();
        return int64_t(value);
    }
    }
}

double ByteReader::real()
{
    switch (byte() % 8) {
    // As in integer(), a reader without bytes ends up in case 0, so it yields NaN.
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return double(integer());
    default: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | byte();
        double value = 0;
        // Copying the bits lets the input form every double there is, including subnormal numbers
        // and negative zero.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    }
}

QByteArray ByteReader::bytes(int maximum)
{
    // The length comes from the input itself, in four bytes ahead of the data. One is added
    // because number() excludes its limit: a maximum of 24 allows lengths from 0 to 24.
    const qsizetype length = std::min<qsizetype>(number(uint32_t(maximum) + 1), m_bytes.size() - m_at);
    if (length <= 0)
        return {};
    const QByteArray out = m_bytes.mid(m_at, length);
    m_at += length;
    return out;
}

// The maximum counts bytes, not characters, and malformed UTF-8 turns into replacement characters.
QString ByteReader::text(int maximum)
{
    return QString::fromUtf8(bytes(maximum));
}

QByteArray ByteReader::rest()
{
    const QByteArray out = m_at < m_bytes.size() ? m_bytes.mid(m_at) : QByteArray();
    m_at = m_bytes.size();
    return out;
}

} // namespace fuzz
