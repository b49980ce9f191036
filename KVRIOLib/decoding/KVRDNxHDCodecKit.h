#pragma once

#include "KVRIOLib/decoding/KVRDNxHDCodec.h"

#include <cstdint>
#include <memory>

// The DNxHD codec kit's library: initialised before its first codec object
// and terminated after its last (its users count the uses; see
// KVRDNxHDDecoder), and the maker of codec objects and picture descriptors.
//
// Thread contract: initializeLibrary and terminateLibrary are called under
// their users' lock; the counters may be read from any thread.
class KVRDNxHDCodecKit
{
public:
    static void initializeLibrary();
    static void terminateLibrary();
    static bool isLibraryInitialized();
    // Times the library was initialised since the process started.
    static int64_t libraryInitializationCount();

    // A new codec object; none when it can't be made.
    static std::unique_ptr<KVRDNxHDCodec> createCodec();

    // The descriptor of decoded pictures for these values.
    static KVRDNxHDUncompressedInfo describeUncompressed(int32_t dataKind, int32_t componentType, int32_t layout,
                                                         int32_t secondValue);
};
