#include "platform/XmlError.h"

namespace platform {

XmlError::XmlError(QString message, int line, int column)
    : m_message(std::move(message)), m_line(line), m_column(column)
{
}

QString XmlError::description() const
{
    QString place;
    if (!m_source.isEmpty())
        place = m_source;
    if (m_line > 0) {
        if (!place.isEmpty())
            place += QLatin1String(", ");
        place += QStringLiteral("line %1").arg(m_line);
        if (m_column > 0)
            place += QStringLiteral(", column %1").arg(m_column);
    }
    return place.isEmpty() ? m_message : place + QLatin1String(": ") + m_message;
}

Error XmlError::toError(Code code) const
{
    QVariantMap information;
    if (m_line > 0)
        information.insert(QStringLiteral("Line"), m_line);
    if (m_column > 0)
        information.insert(QStringLiteral("Column"), m_column);
    if (!m_source.isEmpty())
        information.insert(QStringLiteral("Path"), m_source);
    return Error(kDomain, code, description(), information);
}

} // namespace platform
