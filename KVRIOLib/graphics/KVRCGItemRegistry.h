#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "platform/Error.h"
#include "platform/XmlElement.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class KVRCGProjectInterface;

// The element names under which graphic items are stored (in a project's
// file and on the pasteboard), each with the reader of its kind: the
// factory that turns an item element back into an item of the right kind.
//
// Each item kind adds its name as it lands, in registerBuiltInKinds
// (KVRCGItemRegistry.cpp): "image", "imageSequence", "shape", "movie",
// "live", and the project's text, clock and ticker kinds. The base's own
// name, "item", is never read back.
//
// shared() is the process-wide registry that projects and the pasteboard
// use; tests may add kinds of their own to it (and take them out again).
//
// Threads: any thread; the table is guarded by a mutex, which is not held
// while a reader runs.
class KVRCGItemRegistry
{
public:
    // Reads one element into a new item of a kind: null when the kind
    // reports an error (then in *outError when given).
    using Reader = std::function<std::shared_ptr<KVRCGItem>(
        const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
        platform::Error *outError)>;

    // Made on first use, with the built-in kinds; never destroyed.
    static KVRCGItemRegistry &shared();

    // An empty registry (tests).
    KVRCGItemRegistry() = default;

    KVRCGItemRegistry(const KVRCGItemRegistry &) = delete;
    KVRCGItemRegistry &operator=(const KVRCGItemRegistry &) = delete;

    // False, and nothing changes, when the name is empty, the reader is
    // missing or the name is taken.
    bool registerElementName(const QString &name, Reader reader);
    // The kind Item (made through KVRCGItem::createWithXMLElement<Item>).
    template <class Item>
    bool registerKind(const QString &name)
    {
        return registerElementName(
            name, [](const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                     platform::Error *outError) -> std::shared_ptr<KVRCGItem> {
                return KVRCGItem::createWithXMLElement<Item>(element, project, outError);
            });
    }
    // False when the name was not registered.
    bool unregisterElementName(const QString &name);
    bool isRegistered(const QString &name) const;
    // Sorted.
    QStringList elementNames() const;

    // itemFromXMLElement:CGProject:error: a new item of the kind the
    // element's name registers, read by that kind. Null for any other name
    // (the error slot untouched), and null with the kind's error when it
    // fails.
    std::shared_ptr<KVRCGItem> itemFromXMLElement(const platform::XmlElement &element,
                                                  const std::weak_ptr<KVRCGProjectInterface> &project,
                                                  platform::Error *outError = nullptr) const;

private:
    // The kinds this library stores, one line per kind.
    static void registerBuiltInKinds(KVRCGItemRegistry &registry);

    mutable std::mutex m_mutex; // guards m_readers
    QHash<QString, Reader> m_readers;
};
