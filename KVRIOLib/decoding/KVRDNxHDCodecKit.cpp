#include "KVRIOLib/decoding/KVRDNxHDCodecKit.h"

#include <atomic>

namespace {

std::atomic<bool> g_initialized{false};
std::atomic<int64_t> g_initializations{0};

} // namespace

void KVRDNxHDCodecKit::initializeLibrary()
{
    // libavcodec needs no set-up of its own: the state here is what the
    // kit's users rely on (initialised while any codec object lives).
    g_initialized = true;
    ++g_initializations;
}

void KVRDNxHDCodecKit::terminateLibrary()
{
    g_initialized = false;
}

bool KVRDNxHDCodecKit::isLibraryInitialized()
{
    return g_initialized;
}

int64_t KVRDNxHDCodecKit::libraryInitializationCount()
{
    return g_initializations;
}

std::unique_ptr<KVRDNxHDCodec> KVRDNxHDCodecKit::createCodec()
{
    if (!g_initialized)
        return nullptr;
    auto codec = std::make_unique<KVRDNxHDCodec>();
    if (!codec->open())
        return nullptr;
    return codec;
}

KVRDNxHDUncompressedInfo KVRDNxHDCodecKit::describeUncompressed(int32_t dataKind, int32_t componentType,
                                                               int32_t layout, int32_t secondValue)
{
    return {dataKind, componentType, layout, secondValue};
}
