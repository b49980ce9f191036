#include "KVRIOLib/decoding/KVRMutex.h"

KVRMutex &KVRMutex::sharedMutex()
{
    // A function-local static is made exactly once, also under a race.
    static KVRMutex *const instance = new KVRMutex; // never destroyed: decoders may close at exit
    return *instance;
}

void KVRMutex::lock()
{
    m_mutex.wait();
}

void KVRMutex::unlock()
{
    m_mutex.signal();
}
