#pragma once

// Helpers of the plug-in tests: plug-ins folders made for one case, the
// technical log's lines and displayed messages.

#include "KVRIOLib/Utilities/KVRLogControllerDelegate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

namespace plugintest {

// A bundle folder of its own with a "plugins" folder (0755) inside, which
// the test fills with copies of built plug-ins.
class PluginBundle
{
public:
    explicit PluginBundle(const QString &name);

    QString bundlePath() const { return m_bundlePath; }
    QString pluginsPath() const;

    // Copies a built plug-in ("TestPluginDevices" from build/tests/testplugins,
    // or "VirtualOutput" from build/bin/plugins) in under fileName, 0755.
    QString addTestPlugin(const QString &target, const QString &fileName);
    QString addProgramPlugin(const QString &target, const QString &fileName = QString());
    // Any file, 0644.
    QString addFile(const QString &fileName, const QByteArray &contents);

private:
    QString copyIn(const QString &source, const QString &fileName);
    QString m_bundlePath;
};

// The technical log's lines written between creation and linesSoFar(), and
// the messages shown to the operator meanwhile.
class TechnicalLogWindow
{
public:
    TechnicalLogWindow();
    QString linesSoFar() const;
    QStringList shownMessages() const;
    // Lines of linesSoFar() that end with the message.
    static int count(const QString &log, const QString &message);

private:
    QString m_begin;
    qsizetype m_firstShown = 0;
};

// A method of a test plug-in's main object, called directly.
template <typename Result, typename... Args>
Result invoke(QObject *object, const char *method, Args... args)
{
    Result result{};
    QMetaObject::invokeMethod(object, method, Qt::DirectConnection,
                              QReturnArgument<Result>(QMetaType::fromType<Result>().name(), result), args...);
    return result;
}

} // namespace plugintest
