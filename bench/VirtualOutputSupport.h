#pragma once

// The in-tree virtual-output plug-in as the playout benchmarks reach it.

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"

#include <QMetaObject>
#include <QVariantMap>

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
