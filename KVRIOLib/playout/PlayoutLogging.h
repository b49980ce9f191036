#pragma once

#include <QString>

// Where the playout classes send their few log lines. Kept in one place so the
// classes do not care which writer is behind it.
namespace playout {

// A line for the system console (standard error, picked up by the journal):
// programming and configuration slips that the operator does not act on.
void consoleMessage(const QString &message);

// A technical-log line: level 0 critical to 3 detail; show also puts it in
// front of the operator. Callable from any thread.
void technicalLog(const QString &message, int level, bool show);

} // namespace playout
