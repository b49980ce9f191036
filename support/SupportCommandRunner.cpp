/*
 * Starts command-line programs with QProcess, either in the background with run() or blocking with
 * runAndWait(). Both record the command first and set the process up through prepare(), so the two
 * ways differ only in how they wait. In run() three signals (exit, failed start, time limit) lead
 * to one shared ending that hands over the output once; runAndWait() goes through the same cases
 * in a straight line. The list of started commands is the state that several threads may touch,
 * and m_lock guards it.
 */
#include "support/SupportCommandRunner.h"

#include "support/SupportLogging.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

SupportCommandRunner::SupportCommandRunner(QObject *parent)
    : QObject(parent)
{
}

SupportCommandRunner::~SupportCommandRunner()
{
    // The processes are children of this object: end them before they go,
    // without their completions (their owner is going too).
    for (QProcess *process : findChildren<QProcess *>()) {
        // Disconnecting comes before the kill: otherwise the finished signal that the kill brings
        // about would still call the completion.
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
}

void SupportCommandRunner::prepare(QProcess &process, const QString &program, const QStringList &arguments,
                                   const QString &workingFolder)
{
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // A tool that asks for input reads end of file at once instead of hanging until the time
    // limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

// Called before the start, so a program that cannot be started is listed as well.
void SupportCommandRunner::record(const QString &program, const QStringList &arguments,
                                  const QString &workingFolder)
{
    std::lock_guard lock(m_lock);
    m_started.append({program, arguments, workingFolder});
}

// Returns a copy taken under the lock; later starts do not change it.
QList<SupportCommandRunner::Command> SupportCommandRunner::startedCommands() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

void SupportCommandRunner::run(const QString &program, const QStringList &arguments, const QString &workingFolder,
                               Completion completion)
{
    record(program, arguments, workingFolder);
    auto *process = new QProcess(this);
    prepare(*process, program, arguments, workingFolder);
    // The finish lambda is copied into several connections. The buffer and the flag are shared
    // pointers so that the copies work on the same output and see the same "done".
    auto output = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto *limit = new QTimer(process);
    limit->setSingleShot(true);

    // Ends the command once: from its exit, a failure to start, or the limit.
    auto finish = [process, output, done, completion = std::move(completion)](int exitStatus) {
        if (*done)
            return;
        *done = true;
        // Fetches what arrived after the last readyRead, before the completion gets the buffer.
        output->append(process->readAllStandardOutput());
        process->disconnect();
        // Deleted later because this runs inside a signal of the process itself. The timer is its
        // child and goes with it.
        process->deleteLater();
        if (completion)
            completion(*output, exitStatus);
    };

    connect(process, &QProcess::readyReadStandardOutput, process,
            [process, output] { output->append(process->readAllStandardOutput()); });
    connect(process, &QProcess::finished, process, [process, finish](int exitCode, QProcess::ExitStatus status) {
        // After a crash or a kill the exit code means nothing, so -1 stands for it.
        finish(status == QProcess::NormalExit ? exitCode : -1);
    });
    connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished; after a failed start that
        // signal never comes, so the command has to end here.
        if (error == QProcess::FailedToStart) {
            qCWarning(lcSupport).noquote() << "Could not start" << process->program() << ":"
                                           << process->errorString();
            finish(-1);
        }
    });
    connect(limit, &QTimer::timeout, process, [process, finish] {
        qCWarning(lcSupport).noquote() << process->program() << "ran past its time limit and was stopped";
        process->kill();
        // The wait may already deliver finished and so end the command with -1; the call below
        // then does nothing. It counts when the process has not ended within the second.
        process->waitForFinished(1000);
        finish(-1);
    });
    limit->start(m_timeLimit);
    process->start();
}

SupportCommandRunner::Outcome SupportCommandRunner::runAndWait(const QString &program, const QStringList &arguments,
                                                               const QString &workingFolder)
{
    record(program, arguments, workingFolder);
    QProcess process;
    prepare(process, program, arguments, workingFolder);
    // Starts out with exit status -1, which the two early returns below hand back unchanged.
    Outcome outcome;
    process.start();
    if (!process.waitForStarted()) {
        qCWarning(lcSupport).noquote() << "Could not start" << program << ":" << process.errorString();
        return outcome;
    }
    if (!process.waitForFinished(int(m_timeLimit.count()))) {
        qCWarning(lcSupport).noquote() << program << "ran past its time limit and was stopped";
        process.kill();
        process.waitForFinished(1000);
        outcome.output = process.readAllStandardOutput();
        return outcome;
    }
    outcome.output = process.readAllStandardOutput();
    outcome.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}
