// Support folder: gathering and zipping a 100 MB tree, against zip alone.
//
// A temporary folder gets a tree of 100 MB (20 files of 5 MB in sub-folders,
// half random bytes, half log-like text). The application's support files
// name that tree, so a gathering copies it whole into the support folder,
// writes the information files, applies the size rule and runs zip on the
// folder. The files are named "Schedule (n)" so that the size rule keeps all
// of them and both sides compress the same 100 MB. The reference, in the
// same run, is "zip -r -X" of the same tree. Each side is the best of three
// rounds.
//
// Goal: the gathering takes at most 1.3 times the zip alone.
//
//   build/bench/bench_support_gathering [megabytes]
#include "platform/Defaults.h"
#include "support/ContactSupportWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr int kRounds = 3;
constexpr int kFiles = 20;

class BenchDelegate : public ContactSupportWindowControllerDelegate
{
public:
    QStringList files;
    bool showInvolvedDocumentsView() const override { return false; }
    QStringList supportFilePathsWithDate(const QDate &) const override { return files; }
    QVariantMap applicationInformationForSupport() const override
    {
        return {{QStringLiteral("bundleName"), QStringLiteral("VanteloVideo")},
                {QStringLiteral("bundleVersion"), QStringLiteral("3.2.0")},
                {QStringLiteral("macOSVersionString"), QStringLiteral("12")},
                {QStringLiteral("contactSupportVersion"), QStringLiteral("1.0.3")}};
    }
};

class BenchWizard : public ContactSupportWindowController
{
public:
    using ContactSupportWindowController::ContactSupportWindowController;
    bool ended = false;
    bool zipped = false;
    void supportFolderZipped() override { ended = zipped = true; }
    void supportFolderZipFailed(int) override { ended = true; }
};

void makeTree(const QString &root, qint64 totalBytes)
{
    std::mt19937_64 random(42);
    const qint64 perFile = totalBytes / kFiles;
    for (int index = 0; index < kFiles; ++index) {
        const QString folder = root + QStringLiteral("/part %1").arg(index % 4);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/Schedule (%1).log").arg(index));
        if (!file.open(QIODevice::WriteOnly))
            std::exit(1);
        QByteArray bytes;
        bytes.reserve(perFile);
        if (index % 2 == 0) {
            while (bytes.size() < perFile) {
                const quint64 value = random();
                bytes.append(reinterpret_cast<const char *>(&value), sizeof(value));
            }
        } else {
            for (qint64 line = 0; bytes.size() < perFile; ++line)
                bytes += QStringLiteral("2026-03-04\t10:%1:%2\tClip %3 started on output %4\r\n")
                             .arg(line / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(line % 60, 2, 10, QLatin1Char('0'))
                             .arg(random() % 5000)
                             .arg(random() % 4)
                             .toUtf8();
        }
        bytes.truncate(perFile);
        file.write(bytes);
    }
}

double gatherOnce(const QString &root, const QString &tree, int round)
{
    const QString parent = root + QStringLiteral("/gathered %1").arg(round);
    QDir().mkpath(parent);
    QDir().mkpath(root + QStringLiteral("/empty"));
    BenchDelegate delegate;
    delegate.files = {tree};
    platform::Defaults settings(root + QStringLiteral("/settings.ini"));
    BenchWizard wizard(delegate.applicationInformationForSupport(), &delegate);
    Profiler::Sources sources = wizard.profiler().sources();
    sources.actionsFolderPath = root + QStringLiteral("/empty");
    sources.crashReportsFolderPath = root + QStringLiteral("/empty");
    sources.systemLogFolderPath = root + QStringLiteral("/empty");
    sources.journalProgram.clear();
    sources.preferences = &settings;
    wizard.profiler().setSources(sources);
    wizard.profiler().setOccuredDate(QDateTime::currentDateTime());

    QElapsedTimer timer;
    timer.start();
    wizard.createSupportFolderAtPath(parent);
    // Blocks until events come (the overload with a time limit would poll
    // and take the processor from zip).
    while (!wizard.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!wizard.zipped) {
        std::fprintf(stderr, "the gathering's zip failed\n");
        std::exit(1);
    }
    if (!wizard.profiler().problemDescription().isEmpty()) { // the size rule's warning
        std::fprintf(stderr, "the size rule moved files: the comparison would not be fair\n");
        std::exit(1);
    }
    QDir(parent).removeRecursively();
    return seconds;
}

double zipOnce(const QString &root, int round)
{
    const QString archive = QStringLiteral("reference %1.zip").arg(round);
    QProcess zip;
    zip.setWorkingDirectory(root);
    zip.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    zip.start(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-X"), archive, QStringLiteral("./tree")});
    if (!zip.waitForFinished(600000) || zip.exitCode() != 0) {
        std::fprintf(stderr, "zip failed\n");
        std::exit(1);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(root + QLatin1Char('/') + archive);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("VanteloVideoBench"));
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 100;
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const QString tree = root.path() + QStringLiteral("/tree");
    makeTree(tree, megabytes * 1000 * 1000);

    double gathered = 1e9, zipped = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        zipped = std::min(zipped, zipOnce(root.path(), round));
        gathered = std::min(gathered, gatherOnce(root.path(), tree, round));
    }
    std::printf("tree: %lld MB in %d files\n", static_cast<long long>(megabytes), kFiles);
    std::printf("zip -r -X alone:        %.3f s (best of %d)\n", zipped, kRounds);
    std::printf("gathering with its zip: %.3f s (best of %d)\n", gathered, kRounds);
    std::printf("ratio gathering/zip:    %.2f (goal <= 1.3)\n", gathered / zipped);
    return 0;
}
