/*
 * Maps element names to reader functions and uses that table to turn stored XML elements into
 * graphic items of the matching kind. The shared table is filled with the built-in kinds on first
 * use; names can be added and removed later. Reading copies the reader out under the lock and
 * calls it after the lock is released, so a reader may use the registry itself.
 */
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"

#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGLiveItem.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"

#include <algorithm>

KVRCGItemRegistry &KVRCGItemRegistry::shared()
{
    static KVRCGItemRegistry *const registry = [] {
        auto *made = new KVRCGItemRegistry;
        // The registry is passed in because nothing called from here may ask shared() for it: that
        // would enter the initialization of the static again before it has finished.
        registerBuiltInKinds(*made);
        return made;
    }();
    return *registry;
}

void KVRCGItemRegistry::registerBuiltInKinds(KVRCGItemRegistry &registry)
{
    registry.registerKind<KVRCGImageItem>(QStringLiteral("image"));
    registry.registerKind<KVRCGImageSequenceItem>(QStringLiteral("imageSequence"));
    registry.registerKind<KVRCGMovieItem>(QStringLiteral("movie"));
    registry.registerKind<KVRCGLiveItem>(QStringLiteral("live"));
    registry.registerKind<KVRShapeItem>(QStringLiteral("shape"));
    registry.registerKind<KVRCGTextItem>(KVRCGTextItem::kElementName);
    registry.registerKind<KVRCGDigitalClockItem>(KVRCGDigitalClockItem::kElementName);
    registry.registerKind<KVRAnalogClockItem>(KVRAnalogClockItem::kElementName);
    registry.registerKind<KVRCGTickerItem>(KVRCGTickerItem::kElementName);
    // One class serves two element names, so it is registered once for each.
    registry.registerKind<KVRCGDynamicTickerItem>(KVRCGDynamicTickerItem::kWatchFolderElementName);
    registry.registerKind<KVRCGDynamicTickerItem>(KVRCGDynamicTickerItem::kWebFeedElementName);
    // Conditions read from a project file name the property before any
    // ticker has been made.
    KVRCGDynamicTickerItem::registerConditionProperties();
}

bool KVRCGItemRegistry::registerElementName(const QString &name, Reader reader)
{
    // An empty function is refused because itemFromXMLElement takes one as the sign of an unknown
    // name.
    if (name.isEmpty() || !reader)
        return false;
    std::lock_guard lock(m_mutex);
    // QHash::insert would replace the reader; with this check the first registration stays until
    // it is removed.
    if (m_readers.contains(name))
        return false;
    m_readers.insert(name, std::move(reader));
    return true;
}

bool KVRCGItemRegistry::unregisterElementName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    return m_readers.remove(name) > 0;
}

bool KVRCGItemRegistry::isRegistered(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    return m_readers.contains(name);
}

QStringList KVRCGItemRegistry::elementNames() const
{
    QStringList names;
    {
        std::lock_guard lock(m_mutex);
        names = m_readers.keys();
    }
    // QHash gives its keys in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<KVRCGItem> KVRCGItemRegistry::itemFromXMLElement(const platform::XmlElement &element,
                                                                 const std::weak_ptr<KVRCGProjectInterface> &project,
                                                                 platform::Error *outError) const
{
    if (element.isNull())
        return nullptr;
    Reader reader;
    {
        std::lock_guard lock(m_mutex);
        // An unknown name gives an empty function. The copy stays usable even if another thread
        // unregisters the name meanwhile.
        reader = m_readers.value(element.name());
    }
    if (!reader)
        return nullptr;
    return reader(element, project, outError);
}
