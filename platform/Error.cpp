/*
 * Builds an error value and its two texts, one for the user and one for logs, both naming the
 * domain and code when the information holds no description.
 */
#include "platform/Error.h"

namespace platform {

Error::Error(const QString &domain, int code, const QString &description,
             const QVariantMap &information)
    : m_domain(domain), m_code(code), m_information(information)
{
    // An empty description leaves one already in the information untouched.
    if (!description.isEmpty())
        m_information.insert(kDescriptionKey, description);
}

QString Error::description() const
{
    const QString text = m_information.value(kDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("The operation could not be completed (%1 error %2).").arg(m_domain).arg(m_code);
}

QString Error::toString() const
{
    if (isNull())
        return QStringLiteral("no error");
    return QStringLiteral("%1 (%2 %3)").arg(description(), m_domain).arg(m_code);
}

} // namespace platform
