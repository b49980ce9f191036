#pragma once

// What a test changes of the process's own settings, put back when it ends:
// the values stored in the standard settings and $HOME. The test programs
// may run all their tests in one process, where the next test must find
// them as this one did.

#include "platform/Defaults.h"

#include <QByteArray>
#include <QVariantMap>

#include <cstdlib>

namespace vantelo::test {

class ScopedProcessSettings
{
public:
    ScopedProcessSettings()
        : m_stored(platform::Defaults::standard().storedValues()),
          m_hadHome(qEnvironmentVariableIsSet("HOME")),
          m_home(qgetenv("HOME"))
    {
    }

    ~ScopedProcessSettings()
    {
        if (m_hadHome)
            setenv("HOME", m_home.constData(), 1);
        else
            unsetenv("HOME");
        platform::Defaults &defaults = platform::Defaults::standard();
        const QVariantMap stored = defaults.storedValues();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (!m_stored.contains(it.key()))
                defaults.removeObject(it.key());
        }
        for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
            if (stored.value(it.key()) != it.value())
                defaults.setValue(it.key(), it.value());
        }
    }

    ScopedProcessSettings(const ScopedProcessSettings &) = delete;
    ScopedProcessSettings &operator=(const ScopedProcessSettings &) = delete;

private:
    const QVariantMap m_stored;
    const bool m_hadHome;
    const QByteArray m_home;
};

} // namespace vantelo::test
