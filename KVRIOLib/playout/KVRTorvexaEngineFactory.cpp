#include "KVRIOLib/playout/KVRTorvexaEngineFactory.h"

#include <mutex>

namespace {

std::mutex &factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

KVRTorvexaEngineFactory::Factory &installedFactory()
{
    static KVRTorvexaEngineFactory::Factory factory;
    return factory;
}

} // namespace

std::shared_ptr<KVREngineProtocol> KVRTorvexaEngineFactory::createEngine(const QString &bundle)
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = installedFactory();
    }
    // The GPU engine is not part of this build yet.
    return factory ? factory(bundle) : nullptr;
}

bool KVRTorvexaEngineFactory::isHardwareCompatible(QString *error)
{
    if (error)
        *error = QStringLiteral("The GPU playout engine is not available in this version.");
    return false;
}

void KVRTorvexaEngineFactory::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}
