#include "playlist/AppleScriptAction.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's name without its last extension; a leading dot is part of the
// name, not an extension.
QString actionNameOfFile(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// What the program wrote to its error output, as much as the log takes.
struct ErrorOutput
{
    QByteArray text;
    bool truncated = false;

    void append(const QByteArray &more)
    {
        const qsizetype room = AppleScriptAction::kMaximumLoggedErrorOutput - text.size();
        if (more.size() > room)
            truncated = true;
        text.append(more.left(std::max<qsizetype>(room, 0)));
    }

    QString forLog() const
    {
        QString trimmed = QString::fromUtf8(text).trimmed();
        if (truncated)
            trimmed += QStringLiteral(" [...]");
        return trimmed;
    }
};

} // namespace

AppleScriptAction::AppleScriptAction(QString name, QString fullPath)
    : m_name(std::move(name)), m_fullPath(std::move(fullPath))
{
}

AppleScriptAction::Refusal AppleScriptAction::checkExecutable(const QString &path)
{
    struct stat status {};
    // lstat: a link is not an action, whatever it points to.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return Refusal::NotAnExecutable;
    if (S_ISLNK(status.st_mode))
        return Refusal::SymbolicLink;
    if (!S_ISREG(status.st_mode))
        return Refusal::NotAnExecutable;
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        return Refusal::NotAnExecutable;
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return Refusal::UnsafeOwner;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refusal::UnsafePermissions;
    // Executable by someone, but not by us: nothing we could run.
    if (::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return Refusal::NotAnExecutable;
    return Refusal::None;
}

QString AppleScriptAction::describeRefusal(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::NotAnExecutable:
        return QStringLiteral("not an executable file");
    case Refusal::SymbolicLink:
        return QStringLiteral("a symbolic link");
    case Refusal::UnsafeOwner:
        return QStringLiteral("owned by another user");
    case Refusal::UnsafePermissions:
        return QStringLiteral("writable by other users");
    }
    return QString();
}

std::shared_ptr<AppleScriptAction> AppleScriptAction::initWithPath(const QString &path, Refusal *refusal)
{
    const Refusal found = checkExecutable(path);
    if (refusal)
        *refusal = found;
    if (found != Refusal::None)
        return nullptr;
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    return std::shared_ptr<AppleScriptAction>(new AppleScriptAction(actionNameOfFile(fullPath), fullPath));
}

bool AppleScriptAction::executeAppleEvent(const QString &parameter, const QString &actionName) const
{
    // The process reports to the thread that made it, whose event loop must
    // run: the main one.
    DISPATCH_ASSERT_MAIN_QUEUE();

    // The file may have been replaced since the folder was loaded.
    if (const Refusal refusal = checkExecutable(m_fullPath); refusal != Refusal::None) {
        KVRLogController::logMessage(QStringLiteral("Action \"%1\" not run: \"%2\" is %3.")
                                         .arg(actionName, m_fullPath, describeRefusal(refusal)),
                                     1, true);
        return false;
    }

    auto *process = new QProcess();
    auto errorOutput = std::make_shared<ErrorOutput>();
    // Nobody reads what the action prints: a full pipe would stall it.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);

    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, errorOutput] { errorOutput->append(process->readAllStandardError()); });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, actionName](QProcess::ProcessError error) {
        // Every other error ends in finished(), which reports it.
        if (error != QProcess::FailedToStart)
            return;
        KVRLogController::logMessage(
            QStringLiteral("Action \"%1\" could not be started: %2").arg(actionName, process->errorString()), 1, true);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, errorOutput, actionName](int exitCode, QProcess::ExitStatus exitStatus) {
                         errorOutput->append(process->readAllStandardError());
                         const QString written = errorOutput->forLog();
                         const QString tail = written.isEmpty() ? QString() : QStringLiteral(": ") + written;
                         if (exitStatus == QProcess::CrashExit)
                             KVRLogController::logMessage(
                                 QStringLiteral("Action \"%1\" crashed%2").arg(actionName, tail), 1, true);
                         else if (exitCode != 0)
                             // One arg() call: a "%2" in a file name must stay text.
                             KVRLogController::logMessage(QStringLiteral("Action \"%1\" failed with exit status %2%3")
                                                              .arg(actionName, QString::number(exitCode), tail),
                                                          1, true);
                         else
                             KVRLogController::logMessage(
                                 QStringLiteral("Action \"%1\" ended with exit status 0%2").arg(actionName, tail), 2,
                                 false);
                         process->deleteLater();
                     });

    KVRLogController::logMessage(QStringLiteral("Executing: %1").arg(actionName), 2, true);
    // The program and one argument: no shell sees the parameter.
    process->start(m_fullPath, {parameter}, QIODevice::ReadOnly);
    return true;
}
