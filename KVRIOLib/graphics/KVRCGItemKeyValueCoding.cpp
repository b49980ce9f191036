// KVRCGItem: remote control, the keys and names the project's undo uses,
// the derived keys, setting values by key, and scripting.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include "KVRIOLib/Utilities/ValueDescription.h"
#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/VariantKind.h"

#include <QHash>

#include <functional>
#include <vector>

namespace {

const QString kTimingKey = QStringLiteral("timing");

// What a remote-control value must be.
enum class ValueKind { Text, Number };

// Text must be a QString already; nothing is converted. The number 5 is refused for "displayName",
// and the string "5" is refused for "width".
bool isOfKind(const QVariant &value, ValueKind kind)
{
    if (kind == ValueKind::Text)
        return value.typeId() == QMetaType::QString;
    return platform::isNumberVariant(value);
}

// One key an outside controller may set. Kept as an ordered list: the keys
// are checked and applied in this order (width before height matters when
// the item keeps its aspect ratio).
struct RESTKey
{
    QString key;
    ValueKind kind;
    QString typeName; // in the wrong-type message
    // Called only after the value's kind was checked, so the conversions inside need no error
    // handling.
    std::function<void(KVRCGItem &, const QVariant &)> apply;
};

// The order has visible results. With the aspect ratio kept, a 200 x 100 item given width 400 and
// height 100 first becomes 400 x 200, and then setHeight brings it back to 200 x 100: the height
// wins. Without the ratio it ends as 400 x 100. "hidden" is sent as a number and read as a
// boolean, so zero shows the item and any other number hides it.
const std::vector<RESTKey> &restKeys()
{
    static const std::vector<RESTKey> keys = {
        {QStringLiteral("displayName"), ValueKind::Text, QStringLiteral("string"),
         [](KVRCGItem &item, const QVariant &value) { item.setDisplayName(value.toString()); }},
        {QStringLiteral("hidden"), ValueKind::Number, QStringLiteral("number"),
         [](KVRCGItem &item, const QVariant &value) { item.setIsHidden(value.toBool()); }},
        {QStringLiteral("originX"), ValueKind::Number, QStringLiteral("number"),
         [](KVRCGItem &item, const QVariant &value) { item.setMinX(value.toDouble()); }},
        {QStringLiteral("originY"), ValueKind::Number, QStringLiteral("number"),
         [](KVRCGItem &item, const QVariant &value) { item.setMinY(value.toDouble()); }},
        {QStringLiteral("width"), ValueKind::Number, QStringLiteral("number"),
         [](KVRCGItem &item, const QVariant &value) { item.setWidth(value.toDouble()); }},
        {QStringLiteral("height"), ValueKind::Number, QStringLiteral("number"),
         [](KVRCGItem &item, const QVariant &value) { item.setHeight(value.toDouble()); }},
    };
    return keys;
}

// Keys that may be set by name, with the kind of value each takes.
enum class SetterKind { Text, Boolean, Number, Rect };

struct Setter
{
    SetterKind kind;
    std::function<void(KVRCGItem &, const QVariant &)> apply;
};

// Boolean and Number pass the same test; they differ only in how the table's function reads the
// value. A Rect may be integer or floating point, because toRectF converts both.
bool fitsSetter(const QVariant &value, SetterKind kind)
{
    switch (kind) {
    case SetterKind::Text:
        return value.typeId() == QMetaType::QString;
    case SetterKind::Boolean:
    case SetterKind::Number:
        return platform::isNumberVariant(value);
    case SetterKind::Rect:
        return value.typeId() == QMetaType::QRectF || value.typeId() == QMetaType::QRect;
    }
    // Reached only for a value outside the enumeration, which then fits nothing.
    return false;
}

// These names are not those of remote control: "minX" and "isHidden" here are "originX" and
// "hidden" there. Order does not matter, since one call sets one key. Paths into the animations
// are absent and go through setValueForUndefinedKey.
const QHash<QString, Setter> &setters()
{
    using I = KVRCGItem;
    using V = QVariant;
    static const QHash<QString, Setter> table = {
        {QStringLiteral("displayName"), {SetterKind::Text, [](I &i, const V &v) { i.setDisplayName(v.toString()); }}},
        {QStringLiteral("frame"), {SetterKind::Rect, [](I &i, const V &v) { i.setFrame(v.toRectF()); }}},
        {QStringLiteral("width"), {SetterKind::Number, [](I &i, const V &v) { i.setWidth(v.toDouble()); }}},
        {QStringLiteral("height"), {SetterKind::Number, [](I &i, const V &v) { i.setHeight(v.toDouble()); }}},
        {QStringLiteral("minX"), {SetterKind::Number, [](I &i, const V &v) { i.setMinX(v.toDouble()); }}},
        {QStringLiteral("minY"), {SetterKind::Number, [](I &i, const V &v) { i.setMinY(v.toDouble()); }}},
        {QStringLiteral("keepAspectRatio"),
         {SetterKind::Boolean, [](I &i, const V &v) { i.setKeepAspectRatio(v.toBool()); }}},
        {QStringLiteral("isLocked"), {SetterKind::Boolean, [](I &i, const V &v) { i.setIsLocked(v.toBool()); }}},
        {QStringLiteral("isHidden"), {SetterKind::Boolean, [](I &i, const V &v) { i.setIsHidden(v.toBool()); }}},
        {QStringLiteral("isPublished"), {SetterKind::Boolean, [](I &i, const V &v) { i.setIsPublished(v.toBool()); }}},
        {QStringLiteral("flipTextureHorizontally"),
         {SetterKind::Boolean, [](I &i, const V &v) { i.setFlipTextureHorizontally(v.toBool()); }}},
        {QStringLiteral("flipTextureVertically"),
         {SetterKind::Boolean, [](I &i, const V &v) { i.setFlipTextureVertically(v.toBool()); }}},
        {QStringLiteral("stayForever"), {SetterKind::Boolean, [](I &i, const V &v) { i.setStayForever(v.toBool()); }}},
        {QStringLiteral("beginTime"), {SetterKind::Number, [](I &i, const V &v) { i.setBeginTime(v.toDouble()); }}},
        {QStringLiteral("holdDuration"),
         {SetterKind::Number, [](I &i, const V &v) { i.setHoldDuration(v.toDouble()); }}},
        {QStringLiteral("stayForeverDelay"),
         {SetterKind::Number, [](I &i, const V &v) { i.setStayForeverDelay(v.toDouble()); }}},
    };
    return table;
}

void logCannotSet(const QString &key, const QVariant &value)
{
    KVRConsole::log(QStringLiteral("can't setValue:%1 forKey:%2").arg(describeValue(value), key));
}

} // namespace

// --- Remote control -------------------------------------------------------------------------

bool KVRCGItem::canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const
{
    // A working copy: each known key with a good value is taken out, and whatever is left at the
    // end is unknown. For width 200 and an unknown "colour", only "colour" remains and is named in
    // the message. An empty dictionary passes.
    QVariantMap remaining = dictionary;
    for (const RESTKey &entry : restKeys()) {
        const auto found = remaining.constFind(entry.key);
        if (found == remaining.cend())
            continue;
        // The first wrong type ends the check, in the order of restKeys() and not of the
        // dictionary. Unknown keys are therefore reported only when all known ones have the right
        // type.
        if (!isOfKind(found.value(), entry.kind)) {
            // The caller may pass null when only the answer matters.
            if (outErrorString) {
                *outErrorString = QStringLiteral("Wrong type for '%1' property. Expected type '%2'")
                                      .arg(entry.key, entry.typeName);
            }
            return false;
        }
        remaining.remove(entry.key);
    }
    if (!remaining.isEmpty()) {
        if (outErrorString) {
            QString text = QStringLiteral("'%1' error: ").arg(CGItemTypeKey());
            for (const QString &key : remaining.keys())
                text += QStringLiteral("'%1' ").arg(key);
            text += remaining.size() == 1 ? QStringLiteral("property is invalid or not yet updatable")
                                          : QStringLiteral("properties are invalid or not yet updatable");
            *outErrorString = text;
        }
        return false;
    }
    // Clears text left from an earlier failed check, so an empty string goes with success.
    if (outErrorString)
        outErrorString->clear();
    return true;
}

// Walks the key list, not the dictionary, to keep the order that width and height need. Unknown
// keys and wrong types are passed over without a message and the result is still true, so callers
// that want to report errors must ask canApplyValuesFromRESTDictionary first.
bool KVRCGItem::applyValuesFromRESTDictionary(const QVariantMap &dictionary)
{
    for (const RESTKey &entry : restKeys()) {
        const auto found = dictionary.constFind(entry.key);
        // Values are checked before they are applied; one that slips through
        // unchecked is left out rather than read as something it is not.
        if (found != dictionary.cend() && isOfKind(found.value(), entry.kind))
            entry.apply(*this, found.value());
    }
    return true;
}

// --- Undo keys and names ------------------------------------------------------------------------

QSet<QString> KVRCGItem::keysForValuesToObserveForUndo() const
{
    // Every key returned here has a name in presentablePropertyNameForKey; one added here needs an
    // entry there too, or it gets an empty name.
    QSet<QString> keys = {
        QStringLiteral("frame"),
        QStringLiteral("keepAspectRatio"),
        QStringLiteral("isLocked"),
        QStringLiteral("isHidden"),
        QStringLiteral("isPublished"),
        QStringLiteral("displayName"),
        QStringLiteral("flipTextureVertically"),
        QStringLiteral("flipTextureHorizontally"),
    };
    // Adds the ten transition keys, six for timing and four for type and option, to the eight
    // above.
    keys.unite(keypathsForValuesAffectingTransitions());
    return keys;
}

// Paths with a dot reach into the item's animations, so their durations count as part of its
// timing. The set is built once and returned by reference.
const QSet<QString> &KVRCGItem::keypathsForValuesAffectingTiming()
{
    static const QSet<QString> keys = {
        QStringLiteral("beginTime"),
        QStringLiteral("stayForever"),
        QStringLiteral("stayForeverDelay"),
        QStringLiteral("holdDuration"),
        QStringLiteral("inAnimation.duration"),
        QStringLiteral("outAnimation.duration"),
    };
    return keys;
}

const QSet<QString> &KVRCGItem::keypathsForValuesAffectingTransitions()
{
    static const QSet<QString> keys = [] {
        // A copy, so adding the type and option paths leaves the shared timing set as it is.
        QSet<QString> all = keypathsForValuesAffectingTiming();
        all.unite({
            QStringLiteral("inAnimation.type"),
            QStringLiteral("inAnimation.option"),
            QStringLiteral("outAnimation.type"),
            QStringLiteral("outAnimation.option"),
        });
        return all;
    }();
    return keys;
}

QString KVRCGItem::presentablePropertyNameForKey(const QString &key) const
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("frame"), QStringLiteral("Item modification")},
        {QStringLiteral("keepAspectRatio"), QStringLiteral("Keep Aspect Ratio")},
        {QStringLiteral("isLocked"), QStringLiteral("is Locked")},
        {QStringLiteral("isHidden"), QStringLiteral("is Hidden")},
        {QStringLiteral("isPublished"), QStringLiteral("is Published")},
        {QStringLiteral("displayName"), QStringLiteral("Rename Item")},
        {QStringLiteral("flipTextureVertically"), QStringLiteral("Flip Vertically")},
        {QStringLiteral("flipTextureHorizontally"), QStringLiteral("Flip Horizontally")},
        {QStringLiteral("beginTime"), QStringLiteral("Change Delay")},
        {QStringLiteral("stayForever"), QStringLiteral("Stay Forever")},
        {QStringLiteral("stayForeverDelay"), QStringLiteral("Stop Delay")},
        {QStringLiteral("holdDuration"), QStringLiteral("Change Hold Duration")},
        {QStringLiteral("inAnimation.duration"), QStringLiteral("Change Transition Duration")},
        {QStringLiteral("outAnimation.duration"), QStringLiteral("Change Transition Duration")},
        {QStringLiteral("inAnimation.type"), QStringLiteral("Change Transition Type")},
        {QStringLiteral("outAnimation.type"), QStringLiteral("Change Transition Type")},
        {QStringLiteral("inAnimation.option"), QStringLiteral("Change Transition Option")},
        {QStringLiteral("outAnimation.option"), QStringLiteral("Change Transition Option")},
    };
    // A key without an entry gives a null string.
    return names.value(key);
}

// --- Setting by key ------------------------------------------------------------------------------

bool KVRCGItem::setValueForKey(const QString &key, const QVariant &value)
{
    // Keys in the table are handled here; all others go to setValueForUndefinedKey, which logs and
    // refuses what it cannot resolve either.
    const auto setter = setters().constFind(key);
    if (setter == setters().cend())
        return setValueForUndefinedKey(key, value);
    // A known key with a value of the wrong kind is refused at once and leaves the item unchanged.
    // It is not tried as a key path.
    if (!fitsSetter(value, setter->kind)) {
        logCannotSet(key, value);
        return false;
    }
    setter->apply(*this, value);
    return true;
}

// Lets a key path arrive through the plain setter. "inAnimation.duration" has its dot at index 11,
// so the head "inAnimation" is looked up, and when it names an observable the whole path is passed
// on.
bool KVRCGItem::setValueForUndefinedKey(const QString &key, const QVariant &value)
{
    const qsizetype dot = key.indexOf(QLatin1Char('.'));
    // Above zero, not just found: a key that begins with a dot has no head to look up, and a key
    // without one gives -1. Only the first dot counts, so deeper paths are left to
    // setValueForKeyPath.
    if (dot > 0 && observableForKey(key.left(dot)))
        return setValueForKeyPath(key, value);
    logCannotSet(key, value);
    return false;
}

// --- Scripting ----------------------------------------------------------------------------------------

platform::Result<KVRUniqueIDSpecifier> KVRCGItem::objectSpecifier() const
{
    // The specifier comes from the project, since an item is addressed through its container.
    // Having no project and having a project that gives no specifier both end in the same error
    // below.
    if (const std::shared_ptr<KVRCGProjectInterface> project = CGProject()) {
        if (std::optional<KVRUniqueIDSpecifier> specifier = project->objectSpecifierForGraphic(*this))
            return *specifier;
    }
    return platform::Error(kErrorDomain, NoScriptableContainerError,
                           QStringLiteral("A scriptable graphic has no scriptable container, or one that doesn't "
                                          "implement -objectSpecifierForGraphic: correctly."));
}
