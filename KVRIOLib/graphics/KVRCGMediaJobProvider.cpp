/*
 * Holds one shared pointer behind a mutex; the copy a getter returns keeps the provider alive for
 * its caller even when another thread replaces it meanwhile.
 */
#include "KVRIOLib/graphics/KVRCGMediaJobProvider.h"

#include <mutex>

namespace {

std::mutex s_providerLock;
std::shared_ptr<KVRCGMediaJobProvider> s_provider;

} // namespace

std::shared_ptr<KVRCGMediaJobProvider> KVRCGMediaJobProvider::sharedProvider()
{
    std::lock_guard lock(s_providerLock);
    return s_provider;
}

void KVRCGMediaJobProvider::setSharedProvider(std::shared_ptr<KVRCGMediaJobProvider> provider)
{
    std::lock_guard lock(s_providerLock);
    s_provider = std::move(provider);
}
