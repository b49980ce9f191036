#pragma once

#include "KVRIOLib/graphics/KVRAnimationValue.h"
#include "KVRIOLib/graphics/KVRPosition.h"
#include "KVRIOLib/graphics/KVRRect.h"
#include "platform/Observable.h"
#include "platform/XmlElement.h"

#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRCGItem;
class KVRKeyFrameAnimation;

// Transition types, in list order.
enum KVRAnimationType : int32_t {
    KVRAnimationTypeNone = 0,
    KVRAnimationTypeFade = 1,        // "opacity"
    KVRAnimationTypeExpand = 2,      // "position" (and "scissorBox" for items that clip their transitions)
    KVRAnimationTypePush = 3,        // the same key frames as expand
    KVRAnimationTypePushAndCrop = 4, // "position" within the item's frame and "scissorBox"
};

// Direction options: one vertical and one horizontal bit at most.
enum KVRAnimationOption : int32_t {
    KVRAnimationOptionNone = 0,
    KVRAnimationOptionTop = 1,
    KVRAnimationOptionMiddle = 2,
    KVRAnimationOptionBottom = 4,
    KVRAnimationOptionLeft = 8,
    KVRAnimationOptionCenter = 16,
    KVRAnimationOptionRight = 32,
};

// One preset transition of a graphic item (its in or out transition): a
// type (0 none), a direction option (0 none) and a duration in seconds,
// belonging to one item. Before the item is drawn its two transitions
// become key-frame animations (keyFrameAnimationsFromBasicInAnimation).
//
// Shared as std::shared_ptr; the item owns its two transitions, and a
// transition refers back to its item without keeping it alive. The type
// changes only with the item's consent (acceptAnimationType), so a
// transition that belongs to no item keeps its type.
//
// The first transition made in a process registers the transition defaults
// of new items in the item defaults (KVRCGItemDefaults), each only when the
// dictionary holds no value for it.
//
// Observable keys: "type", "option", "duration".
//
// Threads: edited on the main thread; the fields may be read from any
// thread. The vocabulary and the geometry operations may be used on any
// thread (the tables are built once, on first use).
class KVRBasicAnimation : public platform::Observable
{
public:
    static inline const QString kTypeKey = QStringLiteral("type");
    static inline const QString kOptionKey = QStringLiteral("option");
    static inline const QString kDurationKey = QStringLiteral("duration");

    // Item defaults of new transitions (read as integers).
    static inline const QString kDefaultBeginAnimationTypeKey = QStringLiteral("KVRDefaultBeginAnimationTypeKey");
    static inline const QString kDefaultBeginAnimationOptionKey = QStringLiteral("KVRDefaultBeginAnimationOptionKey");
    static inline const QString kDefaultEndAnimationTypeKey = QStringLiteral("KVRDefaultEndAnimationTypeKey");
    static inline const QString kDefaultEndAnimationOptionKey = QStringLiteral("KVRDefaultEndAnimationOptionKey");

    using AnimationDictionary = QMap<QString, std::shared_ptr<KVRKeyFrameAnimation>>;

    // Type 0, option 0, duration 0, no item.
    KVRBasicAnimation();

    KVRBasicAnimation(const KVRBasicAnimation &) = delete;
    KVRBasicAnimation &operator=(const KVRBasicAnimation &) = delete;

    int32_t type() const { return m_type.load(); }
    int32_t option() const { return m_option.load(); }
    double duration() const { return m_duration.load(); }

    // Nothing when the type is the current one, or when the item refuses it
    // (a transition without an item refuses every change). Else stored, and
    // an option the new type does not allow becomes its first allowed one.
    void setType(int32_t type);
    // Stored; an option the current type does not allow becomes its first
    // allowed one.
    void setOption(int32_t option);
    // Stored rounded to milliseconds, halves away from zero.
    void setDuration(double duration);

    // The item the transition belongs to; null when it has none or the item
    // is gone.
    std::shared_ptr<KVRCGItem> item() const;
    // Stores the owner without keeping it alive.
    void setItem(const std::weak_ptr<KVRCGItem> &item);

    // "<KVRBasicAnimation: 0x...> <type text> (<option text>) <duration>s",
    // the duration with "%f"; a value outside the lists shows "(null)".
    QString description() const;

    // --- XML ----------------------------------------------------------------

    // An element without a name (the item names it "inAnimation" or
    // "outAnimation") with the attributes "type" (the type's key), "option"
    // (the option's key) and "duration" ("%f"). A type or option outside the
    // lists is written "none", so it reads back as 0.
    platform::XmlElement XMLElement() const;
    // A transition without an item with the three attributes as read: keys
    // through the tables (an unknown key, or a missing attribute, gives 0),
    // the duration as written. Nothing is validated and nothing fails.
    static std::shared_ptr<KVRBasicAnimation> fromXMLElement(const platform::XmlElement &element);

    // --- Vocabulary (tables built once per process) ----------------------------------

    // Key -> value; 0 for an unknown key.
    static int32_t typeFromString(const QString &key);
    static int32_t optionFromString(const QString &key);
    // Value -> key or text; a null text for a value outside the list.
    static QString keyFromAnimationType(int32_t type);
    static QString stringFromAnimationType(int32_t type);
    static QString keyFromAnimationOption(int32_t option);
    static QString stringFromAnimationOption(int32_t option);
    // The lists, in list order.
    static const QStringList &typesKeys();
    static const QList<int32_t> &typesNumbers();
    static const QStringList &typesReadableStrings();
    static const QStringList &optionsKeys();
    static const QList<int32_t> &optionsNumbers();
    static const QStringList &optionsReadableStrings();
    // Expand, push and push-and-crop: every option but none, in list order;
    // any other type: none only.
    static const QList<int32_t> &optionsForType(int32_t type);

    // --- Geometry (a = the item's anchor point, b = its animationBox) ------------------------

    // Where the anchor point goes to place the item just outside r beyond
    // the option's edge (top: maxY, bottom: minY, left: minX, right: maxX),
    // or centred in r for middle and centre; an axis without a bit keeps
    // a. z = 1.
    static KVRPosition positionWithCGItem(const KVRCGItem &item, int32_t option, const QRectF &r);
    // A rectangle of b's size at the same place (an axis without a bit
    // keeps b's).
    static QRectF rectWithCGItem(const KVRCGItem &item, int32_t option, const QRectF &r);
    // b collapsed toward the option's edge (width or height 0); an axis
    // without a bit stays whole.
    static KVRRect scissorRectWithAnimationOption(int32_t option, const KVRCGItem &item);
    // The origin of rectWithCGItem, z = 1.
    static KVRPosition positionWithCGItem2(const KVRCGItem &item, int32_t option, const QRectF &r);

    // Adds the two values at the two times to the dictionary's animation of
    // the key, or stores a new linear animation of them under the key.
    static void addAnimationNamed(const QString &key, const KVRAnimationValue &fromValue,
                                  const KVRAnimationValue &toValue, AnimationDictionary &dictionary,
                                  const QList<double> &keyTimes);

    // The key-frame animations of an item's two transitions (either may be
    // null), in a new dictionary. projectSize (0, 0) stands for 1920 x 1080.
    // The in transition's keys run from 0 to its duration, the out
    // transition's from the item's duration minus its own to the item's
    // duration (times local to the item); a transition of duration 0 or
    // type none adds nothing, and in and out transitions acting on the same
    // key share one animation of four keys.
    static AnimationDictionary keyFrameAnimationsFromBasicInAnimation(
        const std::shared_ptr<const KVRBasicAnimation> &inAnimation,
        const std::shared_ptr<const KVRBasicAnimation> &outAnimation, const QSizeF &projectSize,
        const KVRCGItem &item);

    QVariant valueForKey(const QString &key) const override;
    // "type", "option" and "duration" through their setters (numbers only).
    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    std::atomic<int32_t> m_type{0};
    std::atomic<int32_t> m_option{0};
    std::atomic<double> m_duration{0.0};

private:
    // Registers the four transition defaults, once per process.
    static void registerItemDefaults();

    mutable std::mutex m_itemLock; // guards m_item
    std::weak_ptr<KVRCGItem> m_item;
};
