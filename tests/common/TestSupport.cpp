#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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

QByteArray regressionCase(const QString &target, const QString &name)
{
    QFile file(sourcePath(QStringLiteral("fuzz/regressions/%1/%2").arg(target, name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray contents = file.readAll();
    if (!name.endsWith(QLatin1String(".hex")))
        return contents;
    QByteArray digits;
    for (const QByteArray &line : contents.split('\n')) {
        if (!line.trimmed().startsWith('#'))
            digits += line.simplified().replace(' ', QByteArray());
    }
    return QByteArray::fromHex(digits);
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
