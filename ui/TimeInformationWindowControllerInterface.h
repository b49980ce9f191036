#pragma once

#include <functional>
#include <memory>

// One time-readout window as the application shell keeps it: the shell makes
// one per use of its command through the installed factory, keeps it while it
// is open and lets it go when the window says it closed. With no factory the
// command does nothing but log.
//
// Threads: main thread only, the factory and the closed handler included.
class TimeInformationWindowControllerInterface
{
public:
    using Factory = std::function<std::unique_ptr<TimeInformationWindowControllerInterface>()>;
    using ClosedHandler = std::function<void(TimeInformationWindowControllerInterface *controller)>;

    virtual ~TimeInformationWindowControllerInterface() = default;

    virtual void showWindow() = 0;
    // Called once, when the operator closes the window. The window must not
    // be destroyed inside the call: the receiver lets it go afterwards.
    virtual void setClosedHandler(ClosedHandler handler) = 0;

    static void setFactory(Factory factory) { factoryStorage() = std::move(factory); }
    static const Factory &factory() { return factoryStorage(); }

private:
    static Factory &factoryStorage()
    {
        static Factory factory;
        return factory;
    }
};
