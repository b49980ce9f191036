#pragma once

#include <QString>

// Where the support desk is and the account the desk client works in the name
// of.
//
// The host is a user setting (the application's "Search Knowledge Base" reads
// the same one), empty until a site sets it: a host name or address with an
// optional port, no scheme and no path. Every desk address is "https://" and
// the host.
//
// The account e-mail and its token are not user settings: an administrator
// installs them in "Kelvra/SupportDesk.ini" of the user's config folder,
// owner-only (0600). The program only reads that file; a file that group or
// others may read or write is ignored. The token is kept in memory only as
// long as a request needs it and is never logged or shown.
//
// Thread contract: load() reads files and settings; call it on the main
// thread (the desk client does, before each request).
class SupportDeskSettings
{
public:
    // The settings key of the desk's host.
    static QString hostKey();
    // Keys inside the credentials file.
    static QString accountEmailKey();
    static QString tokenKey();
    // $XDG_CONFIG_HOME/Kelvra/SupportDesk.ini
    static QString credentialsFilePath();

    // A bare host name, IPv4 address or bracketed IPv6 address, with an
    // optional port 1-65535; nothing else (no scheme, user, path or query).
    static bool isValidHost(const QString &host);

    // The host setting and the credentials file as they stand now.
    static SupportDeskSettings load();

    const QString &host() const { return m_host; }
    const QString &accountEmail() const { return m_accountEmail; }
    const QString &token() const { return m_token; }
    // Why the desk cannot be used (never holds the token); empty when it can.
    const QString &problem() const { return m_problem; }
    bool isConfigured() const { return m_problem.isEmpty(); }
    // "https://<host>", empty without a valid host.
    QString deskAddress() const;

private:
    QString m_host;
    QString m_accountEmail;
    QString m_token;
    QString m_problem;
};
