#pragma once

#include <QDBusConnection>
#include <QString>

// Shows a file in the desktop's file manager, selected in its folder.
//
// The file manager is asked over the session bus
// (org.freedesktop.FileManager1.ShowItems with the file's URI and an empty
// start-up id); the bus starts a file manager that is not running yet.
// When no program owns that name and the bus can start none, or the call
// fails, the file's folder is opened with the desktop's handler for folders;
// when that fails too, one line goes to the technical log. Nothing runs
// through a shell.
//
// Threads: main thread only. Nothing waits on the bus: revealFile returns
// before the bus or the file manager answers, and the fall-back runs later
// on the main thread. Without a bus connection the fall-back runs at once.
class FileManagerReveal
{
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString kMethod = QStringLiteral("ShowItems");

    // Reveals the file at the path (a relative path is taken from the
    // current folder); nothing for an empty path.
    static void revealFile(const QString &path);
    // The same on another bus (tests give their own connection).
    static void revealFile(const QString &path, const QDBusConnection &bus);

private:
    // Opens the folder holding the file; logs once when that fails.
    static void openEnclosingFolder(const QString &absolutePath);
};
