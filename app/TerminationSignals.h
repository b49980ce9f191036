#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a call on the main thread, so that a process
// ended by the system or by Ctrl+C takes the same road to quit as the Quit
// command (without questions) and writes its as-run STOPPED line.
//
// The signal handler only writes one byte to a pipe (all it may safely do);
// a socket notifier on the main thread reads it and calls the handler. A
// second signal while the handler runs is not queued again.
//
// One instance per process. Threads: made, used and destroyed on the main
// thread; the handlers it installs run on whatever thread the signal hits.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the signal handlers; the handler receives the signal number.
    explicit TerminationSignals(std::function<void(int signalNumber)> handler, QObject *parent = nullptr);
    // Puts the previous dispositions back.
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // False when the pipe could not be made (then the signals keep their
    // default effect, and a log line says so).
    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignals();

    std::function<void(int)> m_handler;
    QSocketNotifier *m_notifier = nullptr; // owned (child)
    bool m_handling = false;
};
