#pragma once

#include <QString>

// The process's standard log for the rendering core's diagnostic texts that
// are not technical-log messages (GL errors, deprecated calls, timings): one
// line on standard error per call, written whole.
//
// Threads: any thread.
class KVRConsole
{
public:
    static void log(const QString &text);
    static void logf(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
};
