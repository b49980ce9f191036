/*
 * Compiles a German locale into a temporary folder and switches the process to it, counting as
 * active only if the decimal point really became a comma.
 */
#include "CommaDecimalLocale.h"

#include "TestSupport.h"

#include <QDir>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

QString compiledLocaleFolder()
{
    // Runs once per process; a failure is remembered too, as an empty string.
    static const QString folder = [] {
        const QString root = vantelo::test::makeTempFolder(QStringLiteral("locales"));
        const vantelo::test::ProgramRun localedef = vantelo::test::runProgram(
            QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                          QStringLiteral("UTF-8"), root + QStringLiteral("/de_DE.UTF-8")},
            {}, std::chrono::seconds(60));
        if (!localedef.finished)
            return QString();
        return QDir(root + QStringLiteral("/de_DE.UTF-8")).exists() ? root : QString();
    }();
    return folder;
}

} // namespace

CommaDecimalLocale::CommaDecimalLocale()
{
    const QString folder = compiledLocaleFolder();
    if (folder.isEmpty())
        return;
    // Copied at once, since a later setlocale call may overwrite the returned text.
    m_previous = std::setlocale(LC_ALL, nullptr);
    // Has to be set before the switch, which looks for the locale there.
    setenv("LOCPATH", folder.toLocal8Bit().constData(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return;
    m_active = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    if (!m_previous.empty())
        std::setlocale(LC_ALL, m_previous.c_str());
    unsetenv("LOCPATH");
}
