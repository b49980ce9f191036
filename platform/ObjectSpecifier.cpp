/*
 * Grows a specifier by copying the container's steps and adding one, finds a document's place by
 * searching its controller's list, and renders the steps as text.
 */
#include "platform/ObjectSpecifier.h"

#include "platform/Document.h"
#include "platform/DocumentController.h"

namespace platform {

ObjectSpecifier::ObjectSpecifier(const ObjectSpecifier &container, const QString &key, qsizetype index)
    : m_steps(container.m_steps)
{
    m_steps.append({key, index});
}

std::optional<ObjectSpecifier> ObjectSpecifier::specifierForDocument(const Document &document)
{
    const DocumentController *controller = document.documentController();
    if (!controller)
        return std::nullopt;
    const auto documents = controller->documents();
    // Matches by address, so an equal but distinct document is not taken for this one.
    for (qsizetype index = 0; index < documents.size(); ++index)
        if (documents.at(index).get() == &document)
            return ObjectSpecifier(ObjectSpecifier(), kDocumentsKey, index);
    return std::nullopt;
}

QString ObjectSpecifier::path(const QString &rootPath) const
{
    // With no steps the result is rootPath unchanged; a rootPath ending in a slash would give a
    // double slash.
    QString text = rootPath;
    for (const Step &step : m_steps)
        text += QLatin1Char('/') + step.key + QLatin1Char('/') + QString::number(step.index);
    return text;
}

} // namespace platform
