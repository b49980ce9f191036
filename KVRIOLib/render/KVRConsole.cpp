#include "KVRIOLib/render/KVRConsole.h"

#include <cstdarg>
#include <cstdio>

void KVRConsole::log(const QString &text)
{
    // One write per line, so that lines of several threads never interleave.
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void KVRConsole::logf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    log(QString::vasprintf(format, arguments));
    va_end(arguments);
}
