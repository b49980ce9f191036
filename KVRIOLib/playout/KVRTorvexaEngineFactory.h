#pragma once

#include "KVRIOLib/playout/KVREngineProtocol.h"

#include <QString>

#include <functional>
#include <memory>

// Where the output player gets the GPU engine from. The player knows the GPU
// engine (KVRTorvexaEngineLib) only through KVREngineProtocol, made here;
// tests may put an engine of their own in its place.
//
// Threads: main thread.
class KVRTorvexaEngineFactory
{
public:
    using Factory = std::function<std::shared_ptr<KVREngineProtocol>(const QString &bundle)>;

    KVRTorvexaEngineFactory() = delete;

    // A GPU engine for the bundle (the test factory's when one is set).
    static std::shared_ptr<KVREngineProtocol> createEngine(const QString &bundle);

    // Whether this machine can run the GPU engine; false with the reason in
    // *error (may be null) otherwise.
    static bool isHardwareCompatible(QString *error);

    // Tests only: the engines made from now on (an empty factory restores
    // the build's own).
    static void setFactory(Factory factory);
};
