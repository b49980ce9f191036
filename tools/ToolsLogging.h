#pragma once

#include <QLoggingCategory>

// The tools program's own message log ("vantelo.tools"): the lines the log
// analyser writes about files it skips or rejects. Any thread.
Q_DECLARE_LOGGING_CATEGORY(lcTools)
