#pragma once

#include <QString>

#include <cstdint>

// What the application delegate asks of the video switcher's controller: the
// switcher settings are applied through it ("ATEMSwitcherUseSwitcher",
// "ATEMSwitcherIPAddress", "ATEMSwitcherSelectedVideoSourceIndex"). The
// switcher controller implements it; tests use a recording double.
//
// Threads: main thread only.
class SwitcherControl
{
public:
    virtual ~SwitcherControl() = default;

    // Opens the link to the switcher at the address given last; returns at
    // once (the link comes up later).
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // True while an attempt runs or a retry waits: turning control off
    // must call it off too.
    virtual bool isConnectionPending() const = 0;
    // The switcher input that carries the clip player's output.
    virtual void setIndexOfClipPlayerInput(int64_t index) = 0;
    virtual void setSwitcherIPAddress(const QString &address) = 0;
};
