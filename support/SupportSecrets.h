#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// What must never leave the machine in a support folder, in one place: add
// a new kind of secret here and every copy the folder makes leaves it out.
//
// Thread-safe: pure functions (credentialsFilePath reads the environment).
class SupportSecrets
{
public:
    SupportSecrets() = delete;

    // A settings key whose value is a secret: its name holds "password",
    // "token", "secret" or "credential", in any case.
    static bool isSecretKey(const QString &key);

    // The settings without their secrets: keys that isSecretKey() names are
    // left out (in nested dictionaries too), and URLs written as text lose
    // their user and password part ("rtmp://u:p@host/app" becomes
    // "rtmp://host/app").
    static QVariantMap withoutSecrets(const QVariantMap &settings);
    static QVariant withoutSecrets(const QVariant &value);

    // The support desk's account file ("Kelvra/SupportDesk.ini" in the
    // user's configuration folder).
    static QString credentialsFilePath();

    // Whether a file or folder must never be copied into a support folder:
    // the desk's account file, also when reached through a link.
    static bool isNeverCopied(const QString &path);
};
