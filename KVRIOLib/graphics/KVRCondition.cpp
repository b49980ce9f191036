/*
 * Watches one property of an item, compares it with an expected value and tells the item's project
 * when the match flips. A change reported by the item leads to a fresh comparison; setIsMet drops
 * results that change nothing and queues the others for the main queue. A process-wide registry
 * decides which properties a kind of item offers, and both comparing and observing ask it first,
 * so properties must be registered before conditions on them are created. The item is held weakly,
 * and fields are copied out under the lock before other objects are called. Conditions are also
 * written to and rebuilt from XML.
 */
#include "KVRIOLib/graphics/KVRCondition.h"

#include "KVRIOLib/graphics/ConditionItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/Dispatch.h"
#include "platform/VariantKind.h"

#include <QHash>
#include <QLocale>

namespace {

const QString kItemUniqueIDKey = QStringLiteral("itemUniqueID");
const QString kItemPropertyKey = QStringLiteral("itemProperty");
const QString kItemValueKey = QStringLiteral("itemValue");
const QString kItemValueTypeKey = QStringLiteral("itemValueType");
const QString kUserDescriptionKey = QStringLiteral("userDescription");
const QString kNumberType = QStringLiteral("number");
const QString kStringType = QStringLiteral("string");

struct PropertyRegistry
{
    // Guards kinds, which maps a kind name to its properties and their value kinds.
    std::mutex mutex;
    QHash<QString, QHash<QString, KVRCondition::ValueKind>> kinds;
};

PropertyRegistry &registry()
{
    // Built on first use, so a registration made during static initialisation elsewhere still
    // finds a live registry.
    static PropertyRegistry shared;
    return shared;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

platform::Error conditionError(const QString &message)
{
    return platform::Error(KVRCondition::kErrorDomain, KVRCondition::kErrorCode, message);
}

KVRCondition::Ptr fail(platform::Error *outError, const QString &message)
{
    // Callers may pass no error object; the null result alone then tells of the failure.
    if (outError)
        *outError = conditionError(message);
    return nullptr;
}

} // namespace

void KVRCondition::registerConditionProperty(const QString &kindName, const QString &property, ValueKind kind)
{
    std::lock_guard lock(registry().mutex);
    // Registering the same property again replaces its earlier kind.
    registry().kinds[kindName].insert(property, kind);
}

std::optional<KVRCondition::ValueKind> KVRCondition::registeredConditionProperty(const QString &kindName,
                                                                                const QString &property)
{
    std::lock_guard lock(registry().mutex);
    const auto kind = registry().kinds.constFind(kindName);
    if (kind == registry().kinds.cend())
        return std::nullopt;
    const auto found = kind->constFind(property);
    if (found == kind->cend())
        return std::nullopt;
    // Returned by value, because the iterator is good only while the lock is held and another
    // registration could move the entries.
    return *found;
}

KVRCondition::KVRCondition(ConstructionKey, const QString &key, const QVariant &value, const QString &userDescription,
                           bool isNone)
    : m_isNone(isNone), m_key(key), m_value(value), m_userDescription(userDescription)
{
}

KVRCondition::Ptr KVRCondition::create(const std::shared_ptr<ConditionItem> &item, const QString &key,
                                       const QVariant &value, const QString &userDescription)
{
    auto condition = std::make_shared<KVRCondition>(ConstructionKey{}, key, value, userDescription, false);
    {
        std::lock_guard lock(condition->m_lock);
        condition->m_item = item;
    }
    // The state is computed before observing starts, so the initial report is compared with a real
    // result and a condition that already holds at creation does not count as a flip. Observing
    // also has to wait until the shared pointer exists, since setIsMet calls shared_from_this.
    condition->m_isMet.store(condition->computeIsMet());
    condition->startObservingItem();
    return condition;
}

KVRCondition::Ptr KVRCondition::noneCondition()
{
    // A function-local static: made once, safely, on first use.
    static const Ptr none = std::make_shared<KVRCondition>(ConstructionKey{}, QString(), QVariant(),
                                                           QStringLiteral("None"), true);
    return none;
}

KVRCondition::~KVRCondition()
{
    // Reports from other threads must not reach a half-destroyed condition.
    stopObserving();
    stopObservingItem();
}

std::shared_ptr<ConditionItem> KVRCondition::item() const
{
    std::lock_guard lock(m_lock);
    return m_item.lock();
}

void KVRCondition::setItem(const std::shared_ptr<ConditionItem> &item)
{
    // The none condition is one shared object, so giving it an item would change it for all its
    // holders.
    if (m_isNone)
        return;
    willChange(QStringLiteral("item"));
    // Must come before startObservingItem, which overwrites m_observed: the old observable could
    // then no longer be found to remove this observer from it.
    stopObservingItem();
    {
        std::lock_guard lock(m_lock);
        m_item = item;
    }
    if (item)
        startObservingItem();
    didChange(QStringLiteral("item"));
}

QString KVRCondition::key() const
{
    std::lock_guard lock(m_lock);
    return m_key;
}

QVariant KVRCondition::value() const
{
    std::lock_guard lock(m_lock);
    return m_value;
}

void KVRCondition::setValue(const QVariant &value)
{
    // Both notices go out without m_lock held, because an observer may answer by calling value(),
    // which takes the same lock.
    willChange(QStringLiteral("value"));
    {
        std::lock_guard lock(m_lock);
        m_value = value;
    }
    didChange(QStringLiteral("value"));
}

QString KVRCondition::userDescription() const
{
    std::lock_guard lock(m_lock);
    return m_userDescription;
}

void KVRCondition::setUserDescription(const QString &description)
{
    willChange(QStringLiteral("userDescription"));
    {
        std::lock_guard lock(m_lock);
        m_userDescription = description;
    }
    didChange(QStringLiteral("userDescription"));
}

bool KVRCondition::isMet() const
{
    return m_isNone || m_isMet.load();
}

bool KVRCondition::valuesMatch(const QVariant &current, const QVariant &value)
{
    // A null or invalid value matches nothing, not even another null.
    if (!current.isValid() || current.isNull() || !value.isValid() || value.isNull())
        return false;
    if (isText(current) && isText(value))
        return current.toString() == value.toString();
    // Numbers of different types compare as doubles, so an integer 3 matches the 3.0 read from
    // XML. A text "3" does not match the number 3, as no conversion between text and number is
    // tried.
    if (platform::isNumberVariant(current) && platform::isNumberVariant(value))
        return current.toDouble() == value.toDouble();
    return false;
}

bool KVRCondition::computeIsMet() const
{
    std::shared_ptr<ConditionItem> item;
    QString key;
    QVariant value;
    {
        // One locked copy gives an item, key and value that belong together, and the item's own
        // code then runs without the lock. The local shared pointer keeps the item alive during
        // the comparison.
        std::lock_guard lock(m_lock);
        item = m_item.lock();
        key = m_key;
        value = m_value;
    }
    // A vanished item or an unregistered property counts as not met.
    if (!item || !registeredConditionProperty(item->conditionKindName(), key))
        return false;
    const auto observable = item->conditionObservable();
    return observable && valuesMatch(observable->valueForKey(key), value);
}

void KVRCondition::startObservingItem()
{
    const auto item = this->item();
    if (!item)
        return;
    const QString key = this->key();
    // Observation goes only through the properties the kind offers.
    if (!registeredConditionProperty(item->conditionKindName(), key)) {
        KVRConsole::log(QStringLiteral("%1 doesn't respond to %2").arg(item->conditionKindName(), key));
        return;
    }
    const auto observable = item->conditionObservable();
    if (!observable)
        return;
    {
        std::lock_guard lock(m_lock);
        // The observable itself is remembered, since by the time observing ends m_item may have
        // expired or point to another item.
        m_observed = observable;
    }
    using platform::ObservingOption;
    // The initial report runs the comparison through observeValue, which is how setItem gets the
    // state for a new item without computing it itself.
    observable->addObserver(*this, key, ObservingOption::New | ObservingOption::Old | ObservingOption::Initial);
}

void KVRCondition::stopObservingItem()
{
    std::shared_ptr<platform::Observable> observed;
    QString key;
    {
        std::lock_guard lock(m_lock);
        observed = m_observed.lock();
        // Taken and cleared under one lock, so a second call, such as the destructor's after
        // setItem, finds nothing left to remove.
        m_observed.reset();
        key = m_key;
    }
    if (observed)
        observed->removeObserver(*this, key);
}

void KVRCondition::observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &,
                                const void *)
{
    // The reported change is ignored and the live value read again, so a notice that arrives late
    // still leads to the current state.
    if (keyPath == key())
        setIsMet(computeIsMet());
}

void KVRCondition::setIsMet(bool met)
{
    if (m_isNone)
        return;
    // One report per flip, also when two threads flip it at once.
    bool expected = !met;
    // The exchange succeeds only if the stored state is the opposite of met. For met = true, a
    // stored false is swapped and reported, while a stored true ends here.
    if (!m_isMet.compare_exchange_strong(expected, met))
        return;
    KVRConsole::log(QStringLiteral("Condition '%1', did change to %2")
                        .arg(userDescription(), met ? QStringLiteral("True") : QStringLiteral("False")));
    // The queued report keeps the condition alive until it has run.
    const Ptr self = shared_from_this();
    // Item, project and state are looked up when the report runs, not when it is queued. After two
    // quick flips, to true and back, both reports may therefore say false.
    platform::Dispatch::mainQueue()->async([self] {
        const auto item = self->item();
        const auto project = item ? item->CGProject() : nullptr;
        if (project)
            project->condition(self, self->isMet());
    });
}

QString KVRCondition::descriptionWithItemDisplayName() const
{
    const auto item = this->item();
    const QString name = item ? item->displayName() : QString();
    // Without an item or a name the description stands alone; with the name "Clock" and the
    // description "is running" the result is "'Clock' is running".
    if (name.isEmpty())
        return userDescription();
    return QStringLiteral("'%1' %2").arg(name, userDescription());
}

bool KVRCondition::isEqualTo(const platform::Observable *object) const
{
    const auto *other = dynamic_cast<const KVRCondition *>(object);
    if (!other)
        return false;
    // Needed for conditions with a null value, such as the none condition: valuesMatch would call
    // them unequal even to themselves.
    if (other == this)
        return true;
    // Each getter takes and releases its own lock, so two threads comparing the same pair in
    // opposite order cannot block each other.
    return item() == other->item() && key() == other->key() && valuesMatch(value(), other->value())
        && userDescription() == other->userDescription();
}

QVariant KVRCondition::valueForKey(const QString &key) const
{
    if (key == QLatin1String("key"))
        return this->key();
    if (key == QLatin1String("value"))
        return value();
    if (key == QLatin1String("userDescription"))
        return userDescription();
    if (key == QLatin1String("isMet"))
        return isMet();
    if (key == QLatin1String("descriptionWithItemDisplayName"))
        return descriptionWithItemDisplayName();
    return platform::Observable::valueForKey(key);
}

std::shared_ptr<platform::Observable> KVRCondition::observableForKey(const QString &key) const
{
    // Lets the key path "item.displayName", named in keyPathsAffectingKey, be followed from the
    // condition to its item.
    if (key == QLatin1String("item")) {
        const auto item = this->item();
        return item ? item->conditionObservable() : nullptr;
    }
    return platform::Observable::observableForKey(key);
}

QStringList KVRCondition::keyPathsAffectingKey(const QString &key) const
{
    if (key == QLatin1String("descriptionWithItemDisplayName"))
        return {QStringLiteral("userDescription"), QStringLiteral("item.displayName")};
    return platform::Observable::keyPathsAffectingKey(key);
}

KVRCondition::Ptr KVRCondition::createWithXMLElement(const platform::XmlElement &element,
                                                     const KVRCGProjectDocument &project, platform::Error *outError)
{
    const QString uniqueID = element.childText(kItemUniqueIDKey).value_or(QString());
    // The item is looked up in the project, so the project's items must be loaded before its
    // conditions.
    const std::shared_ptr<KVRCGItem> graphic = project.itemWithUniqueID(uniqueID);
    if (!graphic)
        return fail(outError, QStringLiteral("Item with '%1' missing for Condition").arg(uniqueID));

    const auto property = element.childText(kItemPropertyKey);
    const auto text = element.childText(kItemValueKey);
    const auto type = element.childText(kItemValueTypeKey);
    const auto description = element.childText(kUserDescriptionKey);
    if (!property || !text || !type || !description)
        return fail(outError, QStringLiteral("Missing attributes for Condition"));

    const std::shared_ptr<ConditionItem> item = graphic;
    // Refused here because create() would accept the property and merely leave the condition unmet
    // and unobserved.
    if (!registeredConditionProperty(item->conditionKindName(), *property))
        return fail(outError, QStringLiteral("%1 doesn't respond to %2").arg(item->conditionKindName(), *property));

    const auto observable = item->conditionObservable();
    // The property's present value decides which type is acceptable, and the stored type must
    // agree with it: "string" for a property that now holds a number is refused, as is a property
    // without a readable value.
    const QVariant current = observable ? observable->valueForKey(*property) : QVariant();
    QVariant value;
    if (isText(current) && *type == kStringType) {
        value = *text;
    } else if (current.isValid() && platform::isNumberVariant(current) && *type == kNumberType) {
        bool ok = false;
        // The C locale reads "1.5" the same way whatever the user's decimal sign is, matching how
        // XMLElement writes it.
        const double number = QLocale::c().toDouble(text->trimmed(), &ok);
        if (!ok)
            return fail(outError, QStringLiteral("wrong type for condition"));
        value = number;
    } else {
        return fail(outError, QStringLiteral("wrong type for condition"));
    }
    return create(item, *property, value, *description);
}

platform::XmlElement KVRCondition::XMLElement() const
{
    const auto item = this->item();
    const QVariant value = this->value();
    platform::XmlElement element{QString()};
    element.appendChild(kItemUniqueIDKey, item ? item->uniqueID() : QString());
    element.appendChild(kItemPropertyKey, key());
    if (platform::isNumberVariant(value)) {
        element.appendChild(kItemValueTypeKey, kNumberType);
        // The shortest form that reads back as the same double: 0.1 is written as "0.1" and 3.0 as
        // "3".
        element.appendChild(kItemValueKey,
                            QLocale::c().toString(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    } else if (isText(value)) {
        element.appendChild(kItemValueTypeKey, kStringType);
        element.appendChild(kItemValueKey, value.toString());
    } else {
        KVRConsole::log(QStringLiteral("wrong"));
    }
    element.appendChild(kUserDescriptionKey, userDescription());
    return element;
}
