#pragma once

#include <QLoggingCategory>

// The support module's message log ("vantelo.support"): the desk client's
// status lines and configuration problems. Nothing written here ever holds
// the desk's account token or a user's password. Any thread.
Q_DECLARE_LOGGING_CATEGORY(lcSupport)
