#include "KVRIOLib/Utilities/ApplicationBundle.h"

#include <QCoreApplication>

QString ApplicationBundle::applicationBundleName()
{
    return QCoreApplication::applicationName();
}

bool ApplicationBundle::isKelvraApplication()
{
    // By class name: the application class lives in the application shell,
    // which this library does not link.
    const QCoreApplication *application = QCoreApplication::instance();
    return application && application->inherits("KelvraApplication");
}
