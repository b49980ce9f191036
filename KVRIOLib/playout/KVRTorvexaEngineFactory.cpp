/*
 * Hands out engines from an installed factory function, or from KVRTorvexaEngineLib when none is
 * installed. One mutex guards that shared function.
 */
#include "KVRIOLib/playout/KVRTorvexaEngineFactory.h"

#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"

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
    // Copied under the lock but called after it is released: a factory that itself called
    // setFactory would otherwise lock this non-recursive mutex twice.
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = installedFactory();
    }
    return factory ? factory(bundle) : KVRTorvexaEngineLib::create(bundle);
}

bool KVRTorvexaEngineFactory::isHardwareCompatible(QString *error)
{
    return KVRTorvexaEngineLib::isHardwareCompatible(error);
}

void KVRTorvexaEngineFactory::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}
