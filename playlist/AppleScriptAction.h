#pragma once

#include <QString>

#include <memory>

// One clip action: an executable file directly in the "Actions" folder,
// named after its file without the extension. Running it starts the file
// with the parameter text as its only argument, never through a shell, so
// nothing in the parameter can change what runs.
//
// Only files the user (or root) owns, that are regular executable files and
// that neither the group nor others may write, are actions: anyone else able
// to change such a file could make the playout program run their code.
//
// Threads: made and run on the main thread. A run returns at once; the
// program's exit status and its error output reach the technical log when
// it ends. Actions already handed out stay valid after the folder is loaded
// again.
class AppleScriptAction
{
public:
    // Why a file is not an action.
    enum class Refusal {
        None,
        NotAnExecutable,  // not a regular file, or not executable: not meant as an action
        SymbolicLink,     // a link: where it leads may change under us
        UnsafeOwner,      // owned by someone other than the user or root
        UnsafePermissions // writable by the group or by others
    };

    // The action of the file at the path; null when it is not one, with the
    // reason in *refusal when given.
    static std::shared_ptr<AppleScriptAction> initWithPath(const QString &path, Refusal *refusal = nullptr);

    // Whether the file at the path may run as an action, looked at now.
    static Refusal checkExecutable(const QString &path);
    // The reason as text for the log.
    static QString describeRefusal(Refusal refusal);

    QString name() const { return m_name; }
    QString fullPath() const { return m_fullPath; }

    // Starts the file with the parameter as its one argument and answers
    // whether it started to run; the file is looked at again first, since it
    // may have changed since the folder was loaded. The outcome is logged
    // under the action's name: "Executing: <name>" when it starts (level 2,
    // shown); a failure to start, a crash or an exit status other than 0 as
    // a warning (level 1, shown) with what it wrote to its error output; a
    // clean end (level 2, not shown) with any error output. Main thread.
    bool executeAppleEvent(const QString &parameter, const QString &actionName) const;

    // How much of an action's error output reaches the log.
    static constexpr qsizetype kMaximumLoggedErrorOutput = 4096;

private:
    AppleScriptAction(QString name, QString fullPath);

    QString m_name;
    QString m_fullPath;
};
