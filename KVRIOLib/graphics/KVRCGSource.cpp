/*
 * Holds a ticker source's entry list and its weak link to the project under one mutex, and answers
 * scripting lookups by chaining specifiers: an entry is found by its position in the source, and
 * the source by asking its project.
 */
#include "KVRIOLib/graphics/KVRCGSource.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"

KVRCGSource::~KVRCGSource() = default;

QList<KVRCGSource::ItemPtr> KVRCGSource::sourceItems() const
{
    std::lock_guard lock(m_itemsLock);
    return m_sourceItems;
}

void KVRCGSource::setSourceItems(const QList<ItemPtr> &items)
{
    std::lock_guard lock(m_itemsLock);
    m_sourceItems = items;
}

bool KVRCGSource::contentAvailable() const
{
    std::lock_guard lock(m_itemsLock);
    return !m_sourceItems.isEmpty();
}

KVRCGSource::ItemPtr KVRCGSource::nextSourceItem(platform::Error *)
{
    return nullptr;
}

std::optional<platform::ObjectSpecifier> KVRCGSource::objectSpecifier() const
{
    const auto project = CGProject();
    if (!project)
        return std::nullopt;
    return project->objectSpecifierForSource(*this);
}

std::optional<platform::ObjectSpecifier> KVRCGSource::objectSpecifierForSourceItem(const KVRCGSourceItem &item) const
{
    qsizetype index = -1;
    {
        std::lock_guard lock(m_itemsLock);
        for (qsizetype i = 0; i < m_sourceItems.size(); ++i) {
            // Compared by address, so another entry with the same text does not match; the third
            // entry gives index 2.
            if (m_sourceItems.at(i).get() == &item) {
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        return std::nullopt;
    // Called after the search has released m_itemsLock: objectSpecifier() takes that non-recursive
    // mutex through CGProject() and would deadlock.
    const auto container = objectSpecifier();
    if (!container)
        return std::nullopt;
    return platform::ObjectSpecifier(*container, QStringLiteral("sourceItems"), index);
}

std::shared_ptr<KVRCGProjectDocument> KVRCGSource::CGProject() const
{
    std::lock_guard lock(m_itemsLock);
    return m_project.lock();
}

void KVRCGSource::setCGProject(const std::weak_ptr<KVRCGProjectDocument> &project)
{
    std::lock_guard lock(m_itemsLock);
    m_project = project;
}
