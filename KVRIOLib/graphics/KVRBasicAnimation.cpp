/*
 * Keeps the type, option and duration of an item's preset transition and turns an in and out pair
 * into key-frame animations. Two static tables tie each number to its file key and readable text;
 * the setters, the XML code and the description all draw on them. The setters announce their
 * changes and keep the option valid for the type, while reading from XML stores the fields
 * directly. The geometry functions compute resting and off-edge placements from the item's
 * animation box, and keyFrameAnimationsFromBasicInAnimation pairs those placements with times and
 * collects them by key.
 */
#include "KVRIOLib/graphics/KVRBasicAnimation.h"

#include "KVRIOLib/Utilities/ValueDescription.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemDefaults.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/VariantKind.h"

#include <QHash>
#include <QLocale>

#include <cmath>

namespace {

// The two vocabularies, built once per process (on first use, any thread).
struct Vocabulary
{
    // The three lists run in parallel: one index names the same entry in each, so an entry must be
    // added at the same position in all of them.
    QList<int32_t> numbers;
    QStringList keys;
    QStringList texts;
    QHash<QString, int32_t> valueForKey;
    // Stores the position in the lists rather than a text, so that one hash serves both keyFor and
    // textFor.
    QHash<int32_t, qsizetype> indexForValue;

    Vocabulary(QList<int32_t> numbersInOrder, QStringList keysInOrder, QStringList textsInOrder)
        : numbers(std::move(numbersInOrder)), keys(std::move(keysInOrder)), texts(std::move(textsInOrder))
    {
        // Reads the members, since the constructor's parameters have been moved from by now. The
        // key list must be at least as long as the number list.
        for (qsizetype index = 0; index < numbers.size(); ++index) {
            valueForKey.insert(keys.at(index), numbers.at(index));
            indexForValue.insert(numbers.at(index), index);
        }
    }

    // The null string marks an unknown value; XMLElement and orNull test for it with isNull.
    QString keyFor(int32_t value) const
    {
        const auto found = indexForValue.constFind(value);
        return found == indexForValue.cend() ? QString() : keys.at(*found);
    }
    QString textFor(int32_t value) const
    {
        const auto found = indexForValue.constFind(value);
        return found == indexForValue.cend() ? QString() : texts.at(*found);
    }
};

const Vocabulary &types()
{
    // "none" has to stay first, because XMLElement takes the first key as its fallback.
    static const Vocabulary vocabulary(
        {KVRAnimationTypeNone, KVRAnimationTypeFade, KVRAnimationTypeExpand, KVRAnimationTypePush,
         KVRAnimationTypePushAndCrop},
        {QStringLiteral("none"), QStringLiteral("fade"), QStringLiteral("expand"), QStringLiteral("push"),
         QStringLiteral("pushAndCrop")},
        {QStringLiteral("None"), QStringLiteral("Fade"), QStringLiteral("Expand"), QStringLiteral("Push"),
         QStringLiteral("Push And Crop")});
    return vocabulary;
}

const Vocabulary &options()
{
    // Combined values are the sum of a vertical bit (1, 2, 4) and a horizontal bit (8, 16, 32): 9
    // is top 1 plus left 8, 18 is middle 2 plus center 16, 36 is bottom 4 plus right 32. The order
    // matters too: optionsForType drops the first entry, and the second one, top, then becomes the
    // fallback direction.
    static const Vocabulary vocabulary({0, 1, 4, 8, 32, 9, 17, 33, 10, 18, 34, 12, 20, 36},
                                       {QStringLiteral("none"), QStringLiteral("top"), QStringLiteral("bottom"),
                                        QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("topLeft"),
                                        QStringLiteral("topCenter"), QStringLiteral("topRight"),
                                        QStringLiteral("middleLeft"), QStringLiteral("middleCenter"),
                                        QStringLiteral("middleRight"), QStringLiteral("bottomLeft"),
                                        QStringLiteral("bottomCenter"), QStringLiteral("bottomRight")},
                                       {QStringLiteral("None"), QStringLiteral("Top"), QStringLiteral("Bottom"),
                                        QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Top Left"),
                                        QStringLiteral("Top Center"), QStringLiteral("Top Right"),
                                        QStringLiteral("Middle Left"), QStringLiteral("Middle Center"),
                                        QStringLiteral("Middle Right"), QStringLiteral("Bottom Left"),
                                        QStringLiteral("Bottom Center"), QStringLiteral("Bottom Right")});
    return vocabulary;
}

QString orNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}

// Push-and-crop is left out because it moves relative to the item's frame instead of the project
// and sets a scissor box whether or not the item clips its transitions.
bool isMovingType(int32_t type)
{
    return type == KVRAnimationTypeExpand || type == KVRAnimationTypePush;
}

} // namespace

KVRBasicAnimation::KVRBasicAnimation()
{
    registerItemDefaults();
}

void KVRBasicAnimation::registerItemDefaults()
{
    // Every constructor comes through here; call_once makes a second thread wait until the four
    // defaults are in place, and later calls return at once.
    static std::once_flag once;
    std::call_once(once, [] {
        KVRCGItemDefaults &defaults = KVRCGItemDefaults::shared();
        defaults.registerDefaultValue(int(KVRAnimationTypeFade), kDefaultBeginAnimationTypeKey);
        defaults.registerDefaultValue(int(KVRAnimationOptionNone), kDefaultBeginAnimationOptionKey);
        defaults.registerDefaultValue(int(KVRAnimationTypeFade), kDefaultEndAnimationTypeKey);
        defaults.registerDefaultValue(int(KVRAnimationOptionNone), kDefaultEndAnimationOptionKey);
    });
}

// --- Fields ------------------------------------------------------------------

void KVRBasicAnimation::setType(int32_t type)
{
    if (type == m_type.load())
        return;
    // The shared pointer keeps the item alive while it is being asked. An item that is already
    // gone gives null here and counts as a refusal.
    const std::shared_ptr<KVRCGItem> owner = item();
    if (!owner || !owner->acceptAnimationType(type))
        return;
    // The type is stored and announced before the option is adjusted, so code run by this
    // announcement can still read an option belonging to the previous type.
    willChange(kTypeKey);
    m_type.store(type);
    didChange(kTypeKey);
    // Going from fade with option 0 to push turns the option into 1 (top), the first direction.
    // Going from push with 9 to expand keeps 9, and going back to fade resets it to 0.
    const QList<int32_t> &allowed = optionsForType(type);
    if (!allowed.contains(m_option.load())) {
        willChange(kOptionKey);
        m_option.store(allowed.first());
        didChange(kOptionKey);
    }
}

void KVRBasicAnimation::setOption(int32_t option)
{
    // Unlike setType, this needs no item and announces the key even when the stored value ends up
    // the same.
    const QList<int32_t> &allowed = optionsForType(m_type.load());
    willChange(kOptionKey);
    // Under push, 3 (top plus middle) is not in the list and becomes 1; under fade every option
    // becomes 0.
    m_option.store(allowed.contains(option) ? option : allowed.first());
    didChange(kOptionKey);
}

void KVRBasicAnimation::setDuration(double duration)
{
    willChange(kDurationKey);
    // 1.23456 becomes 1234.56, then 1235, and is stored as 1.235. A duration such as 0.0004 rounds
    // to 0, which the key-frame builder treats as no transition.
    m_duration.store(std::round(duration * 1000.0) / 1000.0);
    didChange(kDurationKey);
}

std::shared_ptr<KVRCGItem> KVRBasicAnimation::item() const
{
    // A weak pointer must not be read while setItem assigns it on another thread, so both take the
    // lock. The returned shared pointer remains valid after the lock is released.
    std::lock_guard lock(m_itemLock);
    return m_item.lock();
}

void KVRBasicAnimation::setItem(const std::weak_ptr<KVRCGItem> &item)
{
    std::lock_guard lock(m_itemLock);
    m_item = item;
}

QString KVRBasicAnimation::description() const
{
    return QString::asprintf("<KVRBasicAnimation: %p> ", static_cast<const void *>(this))
        + orNull(stringFromAnimationType(type())) + QStringLiteral(" (") + orNull(stringFromAnimationOption(option()))
        + QStringLiteral(") ") + QString::asprintf("%fs", duration());
}

QVariant KVRBasicAnimation::valueForKey(const QString &key) const
{
    if (key == kTypeKey)
        return type();
    if (key == kOptionKey)
        return option();
    if (key == kDurationKey)
        return duration();
    return Observable::valueForKey(key);
}

bool KVRBasicAnimation::setValueForKey(const QString &key, const QVariant &value)
{
    // By name, as the project's undo and key paths such as
    // "inAnimation.duration" set them; only numbers are taken.
    const bool known = key == kTypeKey || key == kOptionKey || key == kDurationKey;
    // Checked before the dispatch, because converting a text that is no number would give 0 and
    // silently select none or a zero duration.
    if (known && !platform::isNumberVariant(value)) {
        KVRConsole::log(QStringLiteral("can't setValue:%1 forKey:%2").arg(describeValue(value), key));
        return false;
    }
    if (key == kTypeKey) {
        // The true returned below says that the key was handled, not that the type changed:
        // setType may still have ignored the value.
        setType(value.toInt());
        return true;
    }
    if (key == kOptionKey) {
        setOption(value.toInt());
        return true;
    }
    if (key == kDurationKey) {
        setDuration(value.toDouble());
        return true;
    }
    return Observable::setValueForKey(key, value);
}

// --- XML ---------------------------------------------------------------------

platform::XmlElement KVRBasicAnimation::XMLElement() const
{
    // One fallback serves both attributes, since the type table and the option table use the same
    // key for 0.
    const QString none = types().keys.first();
    const QString typeKey = keyFromAnimationType(type());
    const QString optionKey = keyFromAnimationOption(option());
    platform::XmlElement element{QString()};
    element.setAttribute(kTypeKey, typeKey.isNull() ? none : typeKey);
    element.setAttribute(kOptionKey, optionKey.isNull() ? none : optionKey);
    // asprintf formats in the C locale whatever the user's.
    element.setAttribute(kDurationKey, QString::asprintf("%f", duration()));
    return element;
}

std::shared_ptr<KVRBasicAnimation> KVRBasicAnimation::fromXMLElement(const platform::XmlElement &element)
{
    auto animation = std::make_shared<KVRBasicAnimation>();
    // The fields are stored directly because the new transition has no item yet, and setType would
    // therefore ignore the type. It also means that the option is not matched to the type and the
    // duration is not rounded.
    animation->m_type.store(typeFromString(element.attribute(kTypeKey)));
    animation->m_option.store(optionFromString(element.attribute(kOptionKey)));
    bool ok = false;
    // The C locale matches the decimal point that XMLElement writes, so "0.500000" reads as 0.5
    // for every user. A missing or malformed text clears ok and yields 0.
    const double duration = QLocale::c().toDouble(element.attribute(kDurationKey).trimmed(), &ok);
    animation->m_duration.store(ok ? duration : 0.0);
    return animation;
}

// --- Vocabulary ------------------------------------------------------------------

int32_t KVRBasicAnimation::typeFromString(const QString &key)
{
    return types().valueForKey.value(key, 0);
}

int32_t KVRBasicAnimation::optionFromString(const QString &key)
{
    return options().valueForKey.value(key, 0);
}

QString KVRBasicAnimation::keyFromAnimationType(int32_t type)
{
    return types().keyFor(type);
}

QString KVRBasicAnimation::stringFromAnimationType(int32_t type)
{
    return types().textFor(type);
}

QString KVRBasicAnimation::keyFromAnimationOption(int32_t option)
{
    return options().keyFor(option);
}

QString KVRBasicAnimation::stringFromAnimationOption(int32_t option)
{
    return options().textFor(option);
}

const QStringList &KVRBasicAnimation::typesKeys()
{
    return types().keys;
}

const QList<int32_t> &KVRBasicAnimation::typesNumbers()
{
    return types().numbers;
}

const QStringList &KVRBasicAnimation::typesReadableStrings()
{
    return types().texts;
}

const QStringList &KVRBasicAnimation::optionsKeys()
{
    return options().keys;
}

const QList<int32_t> &KVRBasicAnimation::optionsNumbers()
{
    return options().numbers;
}

const QStringList &KVRBasicAnimation::optionsReadableStrings()
{
    return options().texts;
}

const QList<int32_t> &KVRBasicAnimation::optionsForType(int32_t type)
{
    // Leaves the 13 directions beginning with 1 (top), which is what the setters pick through
    // first(). Both lists are static because the function returns a reference.
    static const QList<int32_t> directions = optionsNumbers().mid(1);
    static const QList<int32_t> noneOnly = {KVRAnimationOptionNone};
    return type == KVRAnimationTypeExpand || type == KVRAnimationTypePush || type == KVRAnimationTypePushAndCrop
        ? directions
        : noneOnly;
}

// --- Geometry ------------------------------------------------------------------------

KVRPosition KVRBasicAnimation::positionWithCGItem(const KVRCGItem &item, int32_t option, const QRectF &r)
{
    // The item moves rigidly, so the anchor shifts by the same distance as the box. With r from x
    // 0 to 1920, a box from 100 to 300 and the anchor at 150, left gives 0 + 150 - 300 = -150,
    // which puts the box's right side on 0. Right gives 1920 + 150 - 100 = 1970, which puts its
    // left side on 1920.
    const QPointF a = item.anchorPoint();
    const QRectF b = item.animationBox();
    double x = a.x();
    // The bits are tested in turn, so if several horizontal bits were set the first match would
    // win: left, then center, then right.
    if (option & KVRAnimationOptionLeft)
        x = r.left() + a.x() - b.right();
    else if (option & KVRAnimationOptionCenter)
        x = r.center().x() + a.x() - b.center().x();
    else if (option & KVRAnimationOptionRight)
        x = r.right() + a.x() - b.left();
    double y = a.y();
    // Here y grows upward, so the top edge is QRectF's bottom(). With r up to 1080, a box starting
    // at y 50 and the anchor at 80, the result is 1080 + 80 - 50 = 1110, and the box then starts
    // exactly at 1080.
    if (option & KVRAnimationOptionTop)
        y = r.bottom() + a.y() - b.top();
    else if (option & KVRAnimationOptionMiddle)
        y = r.center().y() + a.y() - b.center().y();
    else if (option & KVRAnimationOptionBottom)
        y = r.top() + a.y() - b.bottom();
    return KVRPosition(x, y, 1.0);
}

QRectF KVRBasicAnimation::rectWithCGItem(const KVRCGItem &item, int32_t option, const QRectF &r)
{
    // Yields the box itself after the move that positionWithCGItem describes for the anchor. For a
    // box 200 wide and r starting at 0, left gives x = 0 - 200, so the rectangle spans -200 to 0.
    const QRectF b = item.animationBox();
    double x = b.left();
    if (option & KVRAnimationOptionLeft)
        x = r.left() - b.width();
    else if (option & KVRAnimationOptionCenter)
        x = r.center().x() - b.width() / 2.0;
    else if (option & KVRAnimationOptionRight)
        x = r.right();
    double y = b.top();
    if (option & KVRAnimationOptionTop)
        y = r.bottom();
    else if (option & KVRAnimationOptionMiddle)
        y = r.center().y() - b.height() / 2.0;
    else if (option & KVRAnimationOptionBottom)
        y = r.top() - b.height();
    return QRectF(x, y, b.width(), b.height());
}

KVRRect KVRBasicAnimation::scissorRectWithAnimationOption(int32_t option, const KVRCGItem &item)
{
    // QRectF's top() is the smallest y (minY), bottom() the largest (maxY).
    const QRectF b = item.animationBox();
    // For a box from x 100 to 300, left gives x 100, center x 200 and right x 300, each with width
    // 0. Left needs no new x because the box already starts there.
    double x = b.left();
    double width = b.width();
    if (option & KVRAnimationOptionLeft) {
        width = 0.0;
    } else if (option & KVRAnimationOptionCenter) {
        x = b.center().x();
        width = 0.0;
    } else if (option & KVRAnimationOptionRight) {
        x = b.right();
        width = 0.0;
    }
    // The vertical axis works the same way with y growing upward: top collapses onto the largest
    // y, while bottom keeps the smallest y and only loses its height.
    double y = b.top();
    double height = b.height();
    if (option & KVRAnimationOptionTop) {
        y = b.bottom();
        height = 0.0;
    } else if (option & KVRAnimationOptionMiddle) {
        y = b.center().y();
        height = 0.0;
    } else if (option & KVRAnimationOptionBottom) {
        height = 0.0;
    }
    return KVRRect(QRectF(x, y, width, height));
}

KVRPosition KVRBasicAnimation::positionWithCGItem2(const KVRCGItem &item, int32_t option, const QRectF &r)
{
    // This is the corner of the moved box, not its anchor; the numbers equal those of
    // positionWithCGItem only when the anchor lies at the box's smallest x and y.
    const QRectF rect = rectWithCGItem(item, option, r);
    return KVRPosition(rect.x(), rect.y(), 1.0);
}

void KVRBasicAnimation::addAnimationNamed(const QString &key, const KVRAnimationValue &fromValue,
                                          const KVRAnimationValue &toValue, AnimationDictionary &dictionary,
                                          const QList<double> &keyTimes)
{
    // An entry holding a null pointer counts as absent and is replaced below.
    const auto existing = dictionary.constFind(key);
    if (existing != dictionary.cend() && *existing) {
        (*existing)->addKeyValues({fromValue, toValue}, keyTimes);
        return;
    }
    // When create returns null nothing is inserted, so the key stays as it was.
    if (auto animation = KVRKeyFrameAnimation::create(key, keyTimes, {fromValue, toValue}))
        dictionary.insert(key, std::move(animation));
}

KVRBasicAnimation::AnimationDictionary KVRBasicAnimation::keyFrameAnimationsFromBasicInAnimation(
    const std::shared_ptr<const KVRBasicAnimation> &inAnimation,
    const std::shared_ptr<const KVRBasicAnimation> &outAnimation, const QSizeF &projectSize, const KVRCGItem &item)
{
    static const QString opacityKey = QStringLiteral("opacity");
    static const QString positionKey = QStringLiteral("position");
    static const QString scissorBoxKey = QStringLiteral("scissorBox");

    AnimationDictionary dictionary;
    // No project, or a project without a display mode.
    const QSizeF size = projectSize.width() == 0.0 && projectSize.height() == 0.0 ? QSizeF(1920.0, 1080.0)
                                                                                 : projectSize;
    // The project rectangle starts at the origin, so left and bottom mean 0 while right and top
    // mean the full width and height.
    const QRectF project(QPointF(0.0, 0.0), size);
    const QPointF anchor = item.anchorPoint();
    // The resting place is where the in transition ends and the out transition begins, so the item
    // stays put between the two.
    const KVRPosition atRest(anchor.x(), anchor.y(), 1.0);
    const KVRRect box(item.animationBox());
    const QRectF frame = item.frame();
    const bool clips = item.clipsTransitionsWithScissorBox();

    // A type outside the list passes this test but matches no branch below, so it adds nothing
    // either.
    if (inAnimation && inAnimation->duration() > 0.0 && inAnimation->type() != KVRAnimationTypeNone) {
        const int32_t option = inAnimation->option();
        const QList<double> times = {0.0, inAnimation->duration()};
        const int32_t type = inAnimation->type();
        if (isMovingType(type)) {
            addAnimationNamed(positionKey, positionWithCGItem(item, option, project), atRest, dictionary, times);
            // The clipping box travels with the item over the same times; left at rest, it would
            // cut the item off while it is still outside.
            if (clips)
                addAnimationNamed(scissorBoxKey, KVRRect(rectWithCGItem(item, option, project)), box, dictionary,
                                  times);
        } else if (type == KVRAnimationTypePushAndCrop) {
            // Measured against the item's own frame, the item slides in from that frame's edge
            // while the scissor box opens from the same side. If frame and box both span x 100 to
            // 300, left starts the item 200 further left with a scissor width of 0; halfway the
            // item's right side is at 200 and the scissor spans 100 to 200.
            addAnimationNamed(positionKey, positionWithCGItem(item, option, frame), atRest, dictionary, times);
            addAnimationNamed(scissorBoxKey, scissorRectWithAnimationOption(option, item), box, dictionary, times);
        } else if (type == KVRAnimationTypeFade) {
            addAnimationNamed(opacityKey, 0.0, 1.0, dictionary, times);
        }
    }

    // Handled after the in transition so that, for a shared key, the earlier times are added
    // first. With an item of 10 s, an in of 1 s and an out of 2 s, position gets keys at 0, 1, 8
    // and 10.
    if (outAnimation && outAnimation->duration() > 0.0 && outAnimation->type() != KVRAnimationTypeNone) {
        const int32_t option = outAnimation->option();
        const double itemDuration = item.duration();
        const QList<double> times = {itemDuration - outAnimation->duration(), itemDuration};
        const int32_t type = outAnimation->type();
        if (isMovingType(type)) {
            // The same placement as in the in transition, with the two values swapped: the item
            // leaves toward the option's edge instead of arriving from it.
            addAnimationNamed(positionKey, atRest, positionWithCGItem(item, option, project), dictionary, times);
            if (clips)
                addAnimationNamed(scissorBoxKey, box, KVRRect(rectWithCGItem(item, option, project)), dictionary,
                                  times);
        } else if (type == KVRAnimationTypePushAndCrop) {
            addAnimationNamed(positionKey, atRest, positionWithCGItem(item, option, frame), dictionary, times);
            // The scissor box closes toward the same edge that the item moves to, ending with no
            // width, no height or neither, depending on the option's bits.
            addAnimationNamed(scissorBoxKey, box, scissorRectWithAnimationOption(option, item), dictionary, times);
        } else if (type == KVRAnimationTypeFade) {
            addAnimationNamed(opacityKey, 1.0, 0.0, dictionary, times);
        }
    }
    // Stays empty when neither transition contributes, so callers must not expect a particular
    // key.
    return dictionary;
}
