#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>

class QProcess;

// Runs the support module's command-line tools (system facts, the journal,
// zip): a program with an argument list, never through a shell, so nothing
// of a host, bundle or folder name can ever be read as a command. Standard
// input is empty; standard error goes to the parent's; standard output is
// read as it comes and handed over whole at the end. A command still running
// at the time limit is killed and the output it gave so far is used.
//
// Every start is recorded (program, arguments, working folder), so what the
// module runs can be checked.
//
// Lifetime: commands started with run() belong to the runner; destroying it
// kills them and drops their completions. Thread contract: run() and the
// destructor on the main thread, whose event loop delivers completions;
// runAndWait() on any thread (the gathering queue uses it); startedCommands()
// on any thread.
class SupportCommandRunner : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{60000};

    struct Command {
        QString program;
        QStringList arguments;
        QString workingFolder; // empty: the caller's
    };
    struct Outcome {
        QByteArray output;   // standard output, as far as it came
        int exitStatus = -1; // the exit code; -1 when it could not start, crashed or was killed
    };
    using Completion = std::function<void(const QByteArray &output, int exitStatus)>;

    explicit SupportCommandRunner(QObject *parent = nullptr);
    ~SupportCommandRunner() override;

    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }

    // Starts the command and returns at once; completion runs later on the
    // main thread, exactly once (also when the program could not start).
    void run(const QString &program, const QStringList &arguments, const QString &workingFolder,
             Completion completion);

    // Runs the command to its end (or the time limit) on the calling thread.
    Outcome runAndWait(const QString &program, const QStringList &arguments, const QString &workingFolder = {});

    QList<Command> startedCommands() const;

private:
    void record(const QString &program, const QStringList &arguments, const QString &workingFolder);
    static void prepare(QProcess &process, const QString &program, const QStringList &arguments,
                        const QString &workingFolder);

    std::chrono::milliseconds m_timeLimit = kDefaultTimeLimit;
    mutable std::mutex m_lock; // guards m_started
    QList<Command> m_started;
};
