#pragma once

#include <atomic>

// The one installed implementation of a service interface of the application
// shell, reached by the model without linking the shell. Installing and
// reading may happen on any thread; the installed object must outlive every
// caller (the application delegate lives for the whole run; a test uninstalls
// its double before destroying it).
template <typename Service>
class ServiceSlot
{
public:
    // Null until something is installed (tools, and programs that read
    // playlists without the shell): callers say so in the technical log and
    // carry on without the service.
    static Service *shared() { return s_shared.load(std::memory_order_acquire); }
    static void setShared(Service *service) { s_shared.store(service, std::memory_order_release); }

private:
    static inline std::atomic<Service *> s_shared{nullptr};
};
