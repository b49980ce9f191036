/*
 * Loads and checks what the desk client needs: the host from the user's settings, and the account
 * e-mail and token from a separate file. load() goes through its checks in a fixed order and stops
 * at the first failure, leaving a sentence in m_problem; isConfigured() is just the absence of
 * that sentence. E-mail and token are set together at the very end, so a failed load holds
 * neither. The host is kept when only the account file is at fault, so deskAddress() still works
 * then.
 */
#include "support/SupportDeskSettings.h"

#include "platform/Defaults.h"
#include "platform/Folders.h"

#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// Printable ASCII without blanks: what an e-mail address or a token may hold
// before it goes into an authorization header.
bool isHeaderSafe(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // Refuses blanks and control characters (up to 0x20), and delete and everything above
        // (from 0x7f), such as accented letters.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

QString SupportDeskSettings::hostKey()
{
    return QStringLiteral("KelvraSupportDeskURL");
}

QString SupportDeskSettings::accountEmailKey()
{
    return QStringLiteral("accountEmail");
}

QString SupportDeskSettings::tokenKey()
{
    return QStringLiteral("apiToken");
}

QString SupportDeskSettings::credentialsFilePath()
{
    return platform::Folders::preferencesFolder() + QStringLiteral("/Kelvra/SupportDesk.ini");
}

// A label has 1 to 63 characters (1 + up to 61 + 1) and neither starts nor ends with a hyphen:
// "desk-1:8443" passes, "-desk" does not.
bool SupportDeskSettings::isValidHost(const QString &host)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*"
        "|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(host);
    if (!match.hasMatch())
        return false;
    // The pattern lets through one to five digits, so "desk:70000" gets this far and fails on the
    // range.
    if (match.hasCaptured(1)) {
        const int port = match.captured(1).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

SupportDeskSettings SupportDeskSettings::load()
{
    SupportDeskSettings settings;
    settings.m_host = platform::Defaults::standard().stringForKey(hostKey());
    if (settings.m_host.isEmpty()) {
        settings.m_problem = QStringLiteral("no support desk host is set (setting \"%1\")").arg(hostKey());
        return settings;
    }
    if (!isValidHost(settings.m_host)) {
        settings.m_problem = QStringLiteral("the support desk host \"%1\" is not a host name with an optional port")
                                 .arg(settings.m_host);
        // Cleared so that deskAddress() builds no address from a refused host.
        settings.m_host.clear();
        return settings;
    }

    const QString path = credentialsFilePath();
    struct stat status {};
    // stat() follows links, so the type and mode checked below are those of the file a link leads
    // to.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        settings.m_problem = QStringLiteral("the support desk account file %1 is missing").arg(path);
        return settings;
    }
    if (!S_ISREG(status.st_mode)) {
        settings.m_problem = QStringLiteral("the support desk account file %1 is not a regular file").arg(path);
        return settings;
    }
    // 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused, shown as "0640".
    if ((status.st_mode & 077) != 0) {
        // A credential others can read is no longer the account's alone, and
        // one others can write could send the user's data to another account.
        settings.m_problem =
            QStringLiteral("the support desk account file %1 may be read or written by group or others (mode %2); "
                           "it is ignored")
                .arg(path)
                .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return settings;
    }

    const platform::Defaults file(path);
    const QString email = file.stringForKey(accountEmailKey());
    const QString token = file.stringForKey(tokenKey());
    // Basic authorization splits user and password at the first colon, so an e-mail holding one
    // would be cut in the wrong place.
    if (!isHeaderSafe(email) || !email.contains(QLatin1Char('@')) || email.contains(QLatin1Char(':'))) {
        settings.m_problem = QStringLiteral("the support desk account file %1 holds no valid \"%2\"")
                                 .arg(path, accountEmailKey());
        return settings;
    }
    if (!isHeaderSafe(token)) {
        settings.m_problem =
            QStringLiteral("the support desk account file %1 holds no valid \"%2\"").arg(path, tokenKey());
        return settings;
    }
    settings.m_accountEmail = email;
    settings.m_token = token;
    return settings;
}

QString SupportDeskSettings::deskAddress() const
{
    if (m_host.isEmpty())
        return {};
    return QStringLiteral("https://") + m_host;
}
