#pragma once

#include "platform/Error.h"
#include "platform/Observable.h"
#include "platform/Observer.h"
#include "platform/XmlElement.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class ConditionItem;
class KVRCGProjectDocument;

// A start or stop condition of a project: met while one property of an
// item equals a value. Texts compare exactly; numbers by value whatever
// their kind (1, 1.0 and true are equal); a text never equals a number,
// and nothing equals an absent value.
//
// Only properties that an item kind has registered (registerConditionProperty)
// are ever read or observed: a project file names the property, and it
// must not reach anything else of the item. The registry is keyed by the
// item's class name, so a subclass that offers conditions registers too.
//
// Made with create...() (shared: the reports it queues keep it alive). The
// item is not owned: the item keeps the conditions it offers, and a
// condition that outlives its item simply observes nothing.
//
// Threads: the item's property may change on any thread; the test and
// setIsMet run on that thread, with the console line. The report to the
// item's project (condition(this, isMet)) always runs on the main queue,
// with isMet as it is when the report runs. isMet may be read anywhere;
// item, key, value and description are read and replaced under a lock.
class KVRCondition : public platform::Observable,
                     public std::enable_shared_from_this<KVRCondition>,
                     private platform::Observer
{
public:
    using Ptr = std::shared_ptr<KVRCondition>;

    // The kinds of value a registered property holds.
    enum class ValueKind { Text, Number };

    static inline const QString kErrorDomain = QStringLiteral("KVRCondition");
    static constexpr int kErrorCode = 1;

    // Declares that items of the kind (their conditionKindName) offer the
    // property to conditions. Any thread; usually once per kind.
    static void registerConditionProperty(const QString &kindName, const QString &property, ValueKind kind);
    // The registered kind of the property, or nothing.
    static std::optional<ValueKind> registeredConditionProperty(const QString &kindName, const QString &property);

    // initWithItem:key:value:userDescription: the four values, the met
    // state computed without a report, then observation with an initial
    // report.
    static Ptr create(const std::shared_ptr<ConditionItem> &item, const QString &key, const QVariant &value,
                      const QString &userDescription);
    // The process-wide none condition: no item, key or value, "None",
    // always met, observing nothing.
    static Ptr noneCondition();
    // Read from a project file's condition element; the item is looked up in
    // the project. Null, with the error in *outError when given, when the
    // item is missing, a child is missing, the property is not offered or
    // its value is not of the written type.
    static Ptr createWithXMLElement(const platform::XmlElement &element, const KVRCGProjectDocument &project,
                                    platform::Error *outError = nullptr);

    ~KVRCondition() override;

    std::shared_ptr<ConditionItem> item() const;
    // Stops observing the old item and, when there is a new one, observes it
    // (with an initial report).
    void setItem(const std::shared_ptr<ConditionItem> &item);
    QString key() const;
    QVariant value() const;
    // Plain: the met state is not recomputed.
    void setValue(const QVariant &value);
    QString userDescription() const;
    void setUserDescription(const QString &description);
    // The user description (the none condition's is "None").
    QString description() const { return userDescription(); }

    bool isMet() const;
    // Stores a changed result, writes "Condition '%@', did change to %@" and
    // queues the report to the item's project; an unchanged result does
    // nothing.
    void setIsMet(bool met);

    // "'<item's display name>' <description>", or the description alone when
    // the item has no display name.
    QString descriptionWithItemDisplayName() const;

    // The same item object, an equal key and description, and a value that
    // compares equal as in the test. False for anything not a condition.
    bool isEqualTo(const platform::Observable *object) const;

    // The condition's element, unnamed (the project names it): itemUniqueID,
    // itemProperty, itemValueType and itemValue ("number" or "string"; for
    // any other value neither, and "wrong" on the console), userDescription.
    platform::XmlElement XMLElement() const;

    // The test.
    static bool valuesMatch(const QVariant &current, const QVariant &value);

    QVariant valueForKey(const QString &key) const override;
    std::shared_ptr<platform::Observable> observableForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // Only the create functions make conditions.
    struct ConstructionKey
    {
        explicit ConstructionKey() = default;
    };
    KVRCondition(ConstructionKey, const QString &key, const QVariant &value, const QString &userDescription,
                 bool isNone);

private:
    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;
    void startObservingItem();
    void stopObservingItem();
    bool computeIsMet() const;

    const bool m_isNone;
    mutable std::recursive_mutex m_lock;
    std::weak_ptr<ConditionItem> m_item;
    std::weak_ptr<platform::Observable> m_observed; // what startObservingItem registered with
    QString m_key;
    QVariant m_value;
    QString m_userDescription;
    std::atomic<bool> m_isMet{false};
};
