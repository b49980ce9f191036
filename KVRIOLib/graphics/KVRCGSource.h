#pragma once

#include "platform/Error.h"
#include "platform/ObjectSpecifier.h"
#include "platform/Observable.h"
#include "platform/XmlElement.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <mutex>
#include <optional>

class KVRCGProjectDocument;
class KVRCGSourceItem;

// A content source of a dynamic ticker: an ordered list of entries it hands
// out one by one. The base answers as a source with nothing to offer; the
// folder and web-feed sources override.
//
// Made with std::make_shared (entries and specifiers refer to it weakly).
// The project is not owned: it sets itself when the source is added and
// clears itself when it is removed.
//
// Threads: subclasses take the source's recursive lock (sourceLock()) for
// their cursors, stop, reset and file changes, and hold it while they read
// an entry's text, which may take long (a stalled share, a slow feed). The
// entry list and the project have a lock of their own, taken last and never
// held for long, so that the ticker's rendering pass can read the entries'
// status while the source reads. The ticker asks for entries on a
// high-priority global queue.
class KVRCGSource : public platform::Observable, public std::enable_shared_from_this<KVRCGSource>
{
public:
    using ItemPtr = std::shared_ptr<KVRCGSourceItem>;

    KVRCGSource() = default;
    ~KVRCGSource() override;

    // A snapshot of the entries.
    QList<ItemPtr> sourceItems() const;
    void setSourceItems(const QList<ItemPtr> &items);
    // At least one entry.
    bool contentAvailable() const;

    // The next entry with its text filled in; none here.
    virtual ItemPtr nextSourceItem(platform::Error *outError = nullptr);
    // The folder or feed; empty here.
    virtual QUrl url() const { return {}; }
    virtual void startSource() {}
    virtual void stopSource() {}
    virtual void destroySource() {}
    virtual void reset() {}
    virtual void setPlayContentOnlyOnce(bool) {}
    // Settings the project's undo follows (through the ticker, as
    // "source.<key>"); none here.
    virtual QSet<QString> keysForValuesToObserveForUndo() const { return {}; }
    // The source's element in the project file; the null element here.
    virtual platform::XmlElement XMLElement() const { return {}; }
    virtual QString errorDescription() const { return QStringLiteral(""); }
    virtual QString warningDescription() const { return QStringLiteral(""); }
    // Nothing here.
    virtual std::optional<QVariantMap> dictionaryRepresentation() const { return std::nullopt; }
    // Takes out of the dictionary the values the source applies; nothing
    // here, and the error text stays as the caller set it.
    virtual void removeAppliableValuesFromRESTDictionary(QVariantMap &, QString *) {}
    virtual void applyValuesFromRESTDictionary(const QVariantMap &) {}

    // Where scripting finds the source: the project's answer.
    std::optional<platform::ObjectSpecifier> objectSpecifier() const;
    // The entry by identity among "sourceItems" of this source; nothing for
    // an entry the list does not hold.
    std::optional<platform::ObjectSpecifier> objectSpecifierForSourceItem(const KVRCGSourceItem &item) const;

    std::shared_ptr<KVRCGProjectDocument> CGProject() const;
    void setCGProject(const std::weak_ptr<KVRCGProjectDocument> &project);

protected:
    std::recursive_mutex &sourceLock() const { return m_lock; }

private:
    mutable std::recursive_mutex m_lock;
    mutable std::mutex m_itemsLock; // guards m_sourceItems and m_project; a leaf
    QList<ItemPtr> m_sourceItems;
    std::weak_ptr<KVRCGProjectDocument> m_project;
};
