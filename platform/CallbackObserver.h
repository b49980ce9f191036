#pragma once

#include "platform/Observer.h"

#include <functional>
#include <utility>

namespace platform {

// An observer made of a function, for code that observes one or two keys and
// has no observeValue of its own to put them in.
class CallbackObserver : public Observer
{
public:
    using Callback = std::function<void(const QString &keyPath, Observable &object, const ObservedChange &change,
                                        const void *context)>;

    explicit CallbackObserver(Callback callback) : m_callback(std::move(callback)) {}
    ~CallbackObserver() override { stopObserving(); }

    void observeValue(const QString &keyPath, Observable &object, const ObservedChange &change,
                      const void *context) override
    {
        if (m_callback)
            m_callback(keyPath, object, change, context);
    }

private:
    Callback m_callback;
};

} // namespace platform
