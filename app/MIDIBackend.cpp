/*
 * Holds the process-wide MIDI service behind a mutex: shared() makes an RtMidiBackend whenever
 * none is set, which covers both first use and a null given to setShared().
 */
#include "app/MIDIBackend.h"

#include "app/RtMidiBackend.h"

#include <mutex>

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<MIDIBackend> g_shared; // guarded by g_sharedMutex

} // namespace

std::shared_ptr<MIDIBackend> MIDIBackend::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<RtMidiBackend>();
    return g_shared;
}

void MIDIBackend::setShared(std::shared_ptr<MIDIBackend> backend)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(backend);
}
