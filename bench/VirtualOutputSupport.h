#pragma once

// The in-tree virtual-output plug-in as the playout benchmarks reach it.

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/media/KVRItemDictionary.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <memory>

// The plug-in object of the registry that steps its outputs; null without it.
inline QObject *virtualOutputPlugin(const KVRDeviceController &registry)
{
    for (QObject *plugin : registry.deviceControllers()) {
        if (plugin->metaObject()->indexOfMethod("stepOutput(QString,int)") >= 0)
            return plugin;
    }
    return nullptr;
}

// The output's counters as the plug-in keeps them.
inline QVariantMap statisticsOf(QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output)
{
    QVariantMap statistics;
    QMetaObject::invokeMethod(plugin, "outputStatistics", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, statistics),
                              Q_ARG(QString, output->uniqueID()));
    return statistics;
}

// Loads the plug-ins beside the program into the registry and finds "Virtual
// Output 1" and its plug-in; false, after saying so, when either is missing.
inline bool loadVirtualOutput(KVRDeviceController &registry, QObject **plugin, std::shared_ptr<KVRDeviceOutput> *output)
{
    const QString bundle = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).canonicalPath();
    registry.loadPluginsFromBundle(bundle);
    *plugin = virtualOutputPlugin(registry);
    *output = registry.outputWithName(QStringLiteral("Virtual Output 1"));
    if (*output && *plugin)
        return true;
    std::fprintf(stderr, "No virtual output in %s/plugins: build the VirtualOutput target first.\n", qPrintable(bundle));
    return false;
}

// 1080i 59.94 '2vuy' with two channels of 24-bit sound, frames discarded, on
// the clock named ("step" or "realtime").
inline void setUp1080iDiscarding(KVRDeviceOutput &output, const QString &clock)
{
    output.setSettingsDictionary({{QStringLiteral("sink"), QStringLiteral("discard")},
                                  {QStringLiteral("clock"), clock},
                                  {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                  {QStringLiteral("numberOfChannels"), 2},
                                  {QStringLiteral("bitsPerChannel"), 24},
                                  {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")}});
}

// The virtual output loaded and set as above: the usual start of a playout
// benchmark.
inline bool loadVirtualOutput1080iDiscarding(KVRDeviceController &registry, QObject **plugin,
                                             std::shared_ptr<KVRDeviceOutput> *output, const QString &clock)
{
    if (!loadVirtualOutput(registry, plugin, output))
        return false;
    setUp1080iDiscarding(**output, clock);
    return true;
}

// Answers the given clips in turn, for ever, and counts the clip starts.
class LoopingClips : public KVREngineDelegate
{
public:
    explicit LoopingClips(const QStringList &paths)
    {
        for (const QString &path : paths)
            m_items.append(QVariantMap{{KVRItemDictionary::itemURL, QUrl::fromLocalFile(path)}});
    }
    QVariantMap nextItem() override { return m_items.at(m_next++ % m_items.size()); }
    QVariantMap nextItemBecauseOfError() override { return {}; }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override { ++starts; }
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &message, int32_t level, bool) override
    {
        if (level <= 1)
            std::fprintf(stderr, "engine: %s\n", qPrintable(message));
    }

    std::atomic<int> starts{0};

private:
    QList<QVariantMap> m_items;
    std::atomic<int> m_next{0};
};
