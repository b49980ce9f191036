#pragma once

// The in-tree virtual-output plug-in as the playout benchmarks reach it, and
// the station logo and clip owners they play it with.

#include "DecodingBenchSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/media/KVRItemDictionary.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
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

// The station logo: 300 x 200, orange at half opacity, made once into the
// media folder; empty when it can't be written.
inline QString logoFile()
{
    const QString file = QDir(decodingbench::mediaFolder()).filePath(QStringLiteral("logo_300x200.png"));
    if (QFileInfo(file).size() > 0)
        return file;
    QImage logo(300, 200, QImage::Format_ARGB32);
    logo.fill(QColor(224, 64, 32, 128));
    return logo.save(file) ? file : QString();
}

// Answers the clip, with the logo, every time it is asked: the clip plays
// again and again. Counts the asks, the clips started and the errors; says
// the engine's errors, and with `showShown` also the messages it marks to
// be shown.
class ClipForever : public KVREngineDelegate
{
public:
    ClipForever(const QString &clip, const QString &logo, bool showShown = false)
        : m_item{{KVRItemDictionary::itemURL, QUrl::fromLocalFile(clip)},
                 {KVRItemDictionary::itemStaticOverlayLogoURL, QUrl::fromLocalFile(logo)}},
          m_showShown(showShown)
    {
    }
    QVariantMap nextItem() override
    {
        ++asked;
        return m_item;
    }
    QVariantMap nextItemBecauseOfError() override
    {
        ++errors;
        return {};
    }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override { ++started; }
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &message, int32_t level, bool show) override
    {
        if (level <= 1 || (show && m_showShown))
            std::fprintf(stderr, "engine: %s\n", qPrintable(message));
    }

    std::atomic<int> asked{0};
    std::atomic<int> errors{0};
    std::atomic<int> started{0};

private:
    const QVariantMap m_item;
    const bool m_showShown;
};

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
