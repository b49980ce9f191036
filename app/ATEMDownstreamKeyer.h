#pragma once

#include <QString>

// One downstream keyer of the connected switcher, by its display name
// ("Downstream Keyer 1", ...).
//
// Threads: main thread only.
class ATEMDownstreamKeyer
{
public:
    explicit ATEMDownstreamKeyer(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }

private:
    const QString m_name;
};
