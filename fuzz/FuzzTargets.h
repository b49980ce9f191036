#pragma once

// The readers of outside input, one fuzz target each.
//
// A target takes one input as the program would meet it (a file's bytes, a
// clipboard's, a notification's values made from the bytes), hands it to the
// reader through the same door, and answers the reader's error, or a null
// error when the reader took the input. It must never crash, hang or grow
// without bound, whatever the bytes.
//
// The same targets run under libFuzzer (fuzz/FuzzMain.cpp, built with the
// VANTELO_BUILD_FUZZ option) and in the test suite, which reads back every
// kept case of fuzz/regressions/<target>/ (tests/fuzz). A reader added later
// gets a target here: a function below and a line in targets().
//
// Threads: main thread only (an application object must exist); targets turn
// the event loop to finish what an input started.

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct Target {
    const char *name;
    platform::Error (*run)(const QByteArray &input);
    // Inputs made by the program's own writers, to start fuzzing from.
    QList<QByteArray> (*seeds)();
};

// Every target, in a fixed order.
const QList<Target> &targets();
// The target of the name, or null.
const Target *targetNamed(const QString &name);

// Sets up what targets need (private folders, settings, document types).
// Once, after the application object is made.
void setUp();

// After every input: runs the work it queued on the main thread and deletes
// what was left for later, so that nothing piles up between inputs.
void settle();

// The bytes of a kept case file: the hex digits of a ".hex" file (lines
// starting with '#' left out), any other file as it stands.
QByteArray readKeptCase(const QString &path);

// A file of this process's private folder holding data (replaced each time).
QString writeScratchFile(const QString &name, const QByteArray &data);
// This process's private folder.
QString scratchFolder();

// Reads structured values out of raw bytes, never past the end (zeros and
// empty values once the bytes run out).
class ByteReader
{
public:
    explicit ByteReader(const QByteArray &bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_at >= m_bytes.size(); }
    uint8_t byte();
    uint32_t number(uint32_t below); // 0 when below is 0
    bool flag() { return byte() & 1; }
    int64_t integer();
    double real();
    QByteArray bytes(int maximum);
    QString text(int maximum);
    QByteArray rest();

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};

// The targets.
platform::Error propertyList(const QByteArray &input);
platform::Error xmlPlaylist(const QByteArray &input);
platform::Error olderPlaylist(const QByteArray &input);
platform::Error pathList(const QByteArray &input);
platform::Error clipArchive(const QByteArray &input);
platform::Error schedule(const QByteArray &input);
platform::Error resumeFile(const QByteArray &input);
platform::Error startTimeAnnouncement(const QByteArray &input);
platform::Error media(const QByteArray &input);
platform::Error mpeg2Headers(const QByteArray &input);
platform::Error folderText(const QByteArray &input);
platform::Error projectPackage(const QByteArray &input);
platform::Error webFeed(const QByteArray &input);
platform::Error switcherDatagrams(const QByteArray &input);

QList<QByteArray> propertyListSeeds();
QList<QByteArray> xmlPlaylistSeeds();
QList<QByteArray> olderPlaylistSeeds();
QList<QByteArray> pathListSeeds();
QList<QByteArray> clipArchiveSeeds();
QList<QByteArray> scheduleSeeds();
QList<QByteArray> resumeFileSeeds();
QList<QByteArray> startTimeAnnouncementSeeds();
QList<QByteArray> mediaSeeds();
QList<QByteArray> mpeg2HeadersSeeds();
QList<QByteArray> folderTextSeeds();
QList<QByteArray> projectPackageSeeds();
QList<QByteArray> webFeedSeeds();
QList<QByteArray> switcherDatagramsSeeds();

} // namespace fuzz
