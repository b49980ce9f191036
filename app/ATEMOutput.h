#pragma once

#include <QString>

#include <cstdint>

// One place an input can be routed to: the program output, the preview, or
// an aux output of the connected switcher.
//
// Threads: main thread only.
class ATEMOutput
{
public:
    static constexpr int64_t kProgramIdentifier = -1;
    static constexpr int64_t kPreviewIdentifier = -2;

    ATEMOutput(QString name, int64_t identifier, int64_t selectedSource, bool isAux)
        : m_name(std::move(name)), m_identifier(identifier), m_selectedSource(selectedSource), m_isAux(isAux)
    {
    }

    const QString &name() const { return m_name; }
    // kProgramIdentifier, kPreviewIdentifier, or the aux output's input ID.
    int64_t identifier() const { return m_identifier; }
    // The input ID routed there as last read (0 until read).
    int64_t selectedSource() const { return m_selectedSource; }
    void setSelectedSource(int64_t source) { m_selectedSource = source; }
    bool isAux() const { return m_isAux; }

private:
    const QString m_name;
    const int64_t m_identifier;
    int64_t m_selectedSource;
    const bool m_isAux;
};
