#pragma once

namespace platform {
class Alert;
}

// The programs' presenter of platform::Alert: a warning message box with the
// buttons in the caller's order, the first one the default (Return), the
// fallback one answering Escape.
//
// Thread contract: main thread.
class AlertPanel
{
public:
    AlertPanel() = delete;

    // Shows the alert and answers the index of the chosen button (the
    // fallback when the box is closed without one).
    static int present(const platform::Alert &alert);
};
