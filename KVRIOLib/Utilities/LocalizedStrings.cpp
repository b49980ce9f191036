#include "KVRIOLib/Utilities/LocalizedStrings.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

namespace {

const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("KVREngineMessageNoOutputSelected"),
         QStringLiteral("No video output is selected. Choose one in the Playback preferences.")},
    };
    return texts;
}

} // namespace

QString LocalizedStrings::localizedString(const char *key)
{
    const QString name = QString::fromUtf8(key);
    const auto found = table().constFind(name);
    if (found != table().constEnd())
        return *found;
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (!reported.contains(name)) {
        reported.insert(name);
        qWarning().noquote() << "No text for the message key" << name;
    }
    return name;
}

QStringList LocalizedStrings::keys()
{
    QStringList keys = table().keys();
    keys.sort();
    return keys;
}

bool LocalizedStrings::looksLikeIdentifier(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    static const QRegularExpression innerCapitalOrUnderscore(QStringLiteral("[a-z0-9][A-Z]|_"));
    const QString trimmed = text.trimmed();
    return word.match(trimmed).hasMatch() && innerCapitalOrUnderscore.match(trimmed).hasMatch();
}
