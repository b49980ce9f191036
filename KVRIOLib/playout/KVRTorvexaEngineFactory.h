#pragma once

#include "KVRIOLib/playout/KVREngineProtocol.h"

#include <QString>

#include <functional>
#include <memory>

// Where the output player gets the GPU engine from. The player knows the GPU
// engine only through KVREngineProtocol, made here; while this build has no
// GPU engine the factory answers none, and the player keeps the direct
// engine. When the GPU engine joins the build, only createEngine and
// isHardwareCompatible change.
//
// Threads: main thread.
class KVRTorvexaEngineFactory
{
public:
    using Factory = std::function<std::shared_ptr<KVREngineProtocol>(const QString &bundle)>;

    KVRTorvexaEngineFactory() = delete;

    // A GPU engine for the bundle, or none when this build has none.
    static std::shared_ptr<KVREngineProtocol> createEngine(const QString &bundle);

    // Whether this machine can run the GPU engine; false with the reason in
    // *error (may be null) otherwise.
    static bool isHardwareCompatible(QString *error);

    // Tests only: the engines made from now on (an empty factory restores
    // the build's own).
    static void setFactory(Factory factory);
};
