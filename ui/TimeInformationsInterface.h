#pragma once

#include <functional>
#include <memory>

// The live time information (what plays, what remains) that the time-readout
// windows show. The shell makes one at start-up through the installed factory
// and keeps it for the run; with no factory there is none, and the shell logs
// that once.
//
// Threads: main thread only, the factory included.
class TimeInformationsInterface
{
public:
    using Factory = std::function<std::unique_ptr<TimeInformationsInterface>()>;

    virtual ~TimeInformationsInterface() = default;

    static void setFactory(Factory factory) { factoryStorage() = std::move(factory); }
    static const Factory &factory() { return factoryStorage(); }

private:
    static Factory &factoryStorage()
    {
        static Factory factory;
        return factory;
    }
};
