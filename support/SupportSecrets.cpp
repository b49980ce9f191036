/*
 * Strips secrets from settings before they are copied, and names the file that must stay behind.
 * The two withoutSecrets() overloads call each other: the map version drops secret keys and passes
 * the other values to the value version, which returns to it for nested maps.
 */
#include "support/SupportSecrets.h"

#include "support/SupportDeskSettings.h"


#include <QFileInfo>
#include <QStringList>
#include <QUrl>

// Matches anywhere in the name, so "apiToken" counts because it holds "token".
bool SupportSecrets::isSecretKey(const QString &key)
{
    static const char *const kWords[] = {"password", "token", "secret", "credential"};
    for (const char *word : kWords) {
        if (key.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

namespace {

QString withoutUserInfo(const QString &text)
{
    // Text without both marks is returned untouched, so ordinary text is never rewritten by a pass
    // through QUrl.
    if (!text.contains(QLatin1String("://")) || !text.contains(QLatin1Char('@')))
        return text;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.userInfo().isEmpty())
        return text;
    url.setUserInfo(QString());
    return url.toString();
}

} // namespace

QVariant SupportSecrets::withoutSecrets(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return withoutUserInfo(value.toString());
    case QMetaType::QUrl: {
        QUrl url = value.toUrl();
        url.setUserInfo(QString());
        return url;
    }
    case QMetaType::QStringList: {
        QStringList list = value.toStringList();
        for (QString &text : list)
            text = withoutUserInfo(text);
        return list;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        // Lists are walked item by item, so a map inside a list loses its secret keys too.
        for (QVariant &item : list)
            item = withoutSecrets(item);
        return list;
    }
    case QMetaType::QVariantMap:
        return withoutSecrets(value.toMap());
    default:
        return value;
    }
}

QVariantMap SupportSecrets::withoutSecrets(const QVariantMap &settings)
{
    QVariantMap kept;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        if (!isSecretKey(it.key()))
            kept.insert(it.key(), withoutSecrets(it.value()));
    }
    return kept;
}

QString SupportSecrets::credentialsFilePath()
{
    return SupportDeskSettings::credentialsFilePath();
}

bool SupportSecrets::isNeverCopied(const QString &path)
{
    const QString credentials = QFileInfo(credentialsFilePath()).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist. Without this return, a missing
    // account file would equal any other missing path.
    if (credentials.isEmpty())
        return false;
    return QFileInfo(path).canonicalFilePath() == credentials;
}
