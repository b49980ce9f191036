#include "KVRIOLib/playout/PlayoutLogging.h"

#include <QDebug>

namespace playout {

void consoleMessage(const QString &message)
{
    qWarning().noquote() << message;
}

void technicalLog(const QString &message, int level, bool show)
{
    // The technical log writer is not in the tree yet; until it is, the line
    // goes to the console with its level so it is not lost.
    qWarning().noquote() << QStringLiteral("[technical log level %1%2] %3")
                                .arg(QString::number(level), show ? QStringLiteral(", shown") : QString(), message);
}

} // namespace playout
