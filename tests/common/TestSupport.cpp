#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdlib>

namespace vantelo::test {

namespace {
std::string gPrivateRoot;

// A folder from the environment when set there, else the one the build chose.
QString fromEnvironment(const char *name, const char *builtIn)
{
    const char *value = std::getenv(name);
    return QString::fromLocal8Bit(value && *value ? value : builtIn);
}
} // namespace

void setPrivateRoot(const std::string &root) { gPrivateRoot = root; }

QString privateRoot() { return QString::fromStdString(gPrivateRoot); }

QString makeTempFolder(const QString &name)
{
    QDir root(privateRoot().isEmpty() ? QDir::tempPath() : privateRoot());
    QString candidate = name;
    for (int i = 1; root.exists(candidate); ++i)
        candidate = name + QString::number(i);
    root.mkpath(candidate);
    return root.filePath(candidate);
}

QString fixturePath(const QString &fileName)
{
    return QDir(fromEnvironment("VANTELO_FIXTURES_DIR", VANTELO_DEFAULT_FIXTURES_DIR)).filePath(fileName);
}

QString sourcePath(const QString &relativePath)
{
    return QDir(fromEnvironment("VANTELO_SOURCE_DIR", VANTELO_DEFAULT_SOURCE_DIR)).filePath(relativePath);
}

QString artefactPath(const QString &fileName)
{
    const QString folder = fromEnvironment("VANTELO_TEST_ARTEFACTS_DIR", VANTELO_DEFAULT_BINARY_DIR "/test-artefacts");
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

bool spinUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() >= timeout.count())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace vantelo::test
