// The libFuzzer entry of one target (VANTELO_FUZZ_TARGET names it).
//
//   fuzz_<target> [libFuzzer options] [corpus folders]
//   fuzz_<target> --write-seeds=<folder>   writes the target's seeds and ends
//   fuzz_<target> --write-kept=<folder> --to=<folder>
//                                          writes the bytes of the kept cases
//                                          of the first folder into the second
//
// The process gets private folders (settings, logs, caches, runtime files)
// and an application object, as the program has; GUI classes use Qt's
// offscreen platform.

#include "fuzz/FuzzTargets.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#ifndef VANTELO_FUZZ_TARGET
#error "VANTELO_FUZZ_TARGET names the target this program runs"
#endif

namespace {

// Null until LLVMFuzzerInitialize has looked the target up. The write modes and
// LLVMFuzzerTestOneInput use it without a check, so none of them may run before that.
const fuzz::Target *gTarget = nullptr;

// Must run before the QApplication is made, so that whatever Qt and the program look up through
// the XDG variables already points into the scratch folder.
void makePrivateFolders()
{
    const QString root = fuzz::scratchFolder();
    for (const char *name : {"config", "data", "cache", "runtime"}) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(folder);
        // The XDG rules want the runtime folder open to its owner alone, and Qt checks this; the
        // other three get the same rights.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The final 1 replaces a value inherited from the shell, which keeps a run away from the
    // user's real settings.
    setenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")).constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")).constData(), 1);
    setenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")).constData(), 1);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")).constData(), 1);
}

// The result becomes the exit status of the process. The first file that fails ends the work, and
// files written before it stay.
int writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    int written = 0;
    for (const QByteArray &seed : gTarget->seeds()) {
        // Three digits are a minimum: the names run seed-000, seed-001 and so on, and after
        // seed-999 comes seed-1000.
        QFile file(QDir(folder).filePath(QStringLiteral("seed-%1").arg(written++, 3, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(seed) != seed.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    std::printf("%s: %d seeds in %s\n", gTarget->name, written, qPrintable(folder));
    return 0;
}

int writeKept(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    int written = 0;
    for (const QString &name : QDir(from).entryList(QDir::Files, QDir::Name)) {
        // Only the last suffix is dropped, so a.b.hex becomes a.b. Names that differ just in that
        // suffix share one output file, and the later one in name order replaces the earlier.
        QFile file(QDir(to).filePath(QFileInfo(name).completeBaseName()));
        const QByteArray bytes = fuzz::readKeptCase(QDir(from).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        ++written;
    }
    std::printf("%s: %d kept cases in %s\n", gTarget->name, written, qPrintable(to));
    return 0;
}

} // namespace

// libFuzzer calls this once, before the first input. The order matters: folders, then the
// application object, then the target and setUp(), which the write modes need as well.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    makePrivateFolders();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to its argument count and array, so both must live as long as
    // it does. A list of its own also keeps libFuzzer's options away from Qt.
    static int appArgc = 1;
    static char appName[] = "fuzz";
    static char *appArgv[] = {appName, nullptr};
    static auto *app = new QApplication(appArgc, appArgv);
    (void)app;
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QCoreApplication::setApplicationName(QStringLiteral("VanteloVideoFuzz"));

    gTarget = fuzz::targetNamed(QStringLiteral(VANTELO_FUZZ_TARGET));
    if (!gTarget) {
        std::fprintf(stderr, "no fuzz target named %s\n", VANTELO_FUZZ_TARGET);
        std::exit(2);
    }
    fuzz::setUp();
    QString keptFrom;
    QString keptTo;
    for (int i = 1; i < *argc; ++i) {
        const char *argument = (*argv)[i];
        // The numbers are the lengths of the prefixes, so the text behind the equals sign starts
        // at argument + 14. This mode exits at once, while --write-kept waits for the end of the
        // loop, so that --to may stand before or after it.
        if (std::strncmp(argument, "--write-seeds=", 14) == 0)
            std::exit(writeSeeds(QString::fromLocal8Bit(argument + 14)));
        if (std::strncmp(argument, "--write-kept=", 13) == 0)
            keptFrom = QString::fromLocal8Bit(argument + 13);
        if (std::strncmp(argument, "--to=", 5) == 0)
            keptTo = QString::fromLocal8Bit(argument + 5);
    }
    if (!keptFrom.isEmpty())
        std::exit(writeKept(keptFrom, keptTo));
    return 0;
}

// The error is dropped because a refused input is a normal outcome; only a crash, a sanitizer
// report or a timeout counts as a finding. The bytes are copied, so the target does not depend on
// libFuzzer's buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)gTarget->run(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
