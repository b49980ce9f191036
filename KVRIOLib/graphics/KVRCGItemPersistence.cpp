// KVRCGItem: the stored forms: the item element and its reading, the copy
// made through it, the dictionary form and the pasteboard.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/PropertyList.h"
#include "platform/XmlDocument.h"
#include "platform/XmlValue.h"

#include <QLocale>
#include <QMimeData>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace {

// Child and attribute names of the item element.
const QString kUniqueIDName = QStringLiteral("uniqueID");
// XMLElement writes and initWithXMLElement looks up through the same constants. Changing a text
// here makes elements already stored read as if that child were missing, which gives a zero, a no
// or an empty name rather than an error.
const QString kDisplayNameName = QStringLiteral("displayName");
const QString kOriginName = QStringLiteral("origin");
const QString kSizeName = QStringLiteral("size");
const QString kXName = QStringLiteral("x");
const QString kYName = QStringLiteral("y");
const QString kWidthName = QStringLiteral("width");
const QString kHeightName = QStringLiteral("height");
const QString kBeginTimeName = QStringLiteral("beginTime");
const QString kHoldDurationName = QStringLiteral("holdDuration");
const QString kStayForeverName = QStringLiteral("stayForever");
const QString kStopDelayName = QStringLiteral("stopDelay");
const QString kInAnimationName = QStringLiteral("inAnimation");
const QString kOutAnimationName = QStringLiteral("outAnimation");
const QString kLockedName = QStringLiteral("locked");
const QString kHiddenName = QStringLiteral("hidden");
const QString kPublishedName = QStringLiteral("published");
const QString kFlipHorizontalName = QStringLiteral("flipHorizontal");
const QString kFlipVerticalName = QStringLiteral("flipVertical");

// "%i" of a coordinate truncated toward zero; values beyond an int's range
// are clamped rather than left undefined.
QString wholeNumberText(double value)
{
    // NaN has to be caught before the cast below: std::clamp lets it through, and converting it to
    // an integer is undefined. Infinities also end up as 0 here, not at the limits.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // The fraction is dropped, not rounded: 12.9 gives 12 and -3.7 gives -3.
    const double truncated = std::trunc(value);
    // A value of 3000000000 becomes 2147483647. Both limits are exact in a double, so the cast to
    // qint64 that follows is in range.
    const double clamped = std::clamp(truncated, double(std::numeric_limits<int>::min()),
                                      double(std::numeric_limits<int>::max()));
    return platform::XmlValue::fromInt(qint64(clamped));
}

// The platform's Boolean reading of the first child of that name: a missing
// child reads no.
bool boolChild(const platform::XmlElement &element, const QString &name)
{
    const std::optional<QString> text = element.childText(name);
    return text && platform::XmlValue::toBool(*text);
}

// A missing child and a text that parses to NaN or infinity both read 0.0, so such a value does
// not get into the item's times.
double doubleChild(const platform::XmlElement &element, const QString &name)
{
    const std::optional<QString> text = element.childText(name);
    if (!text)
        return 0.0;
    const double value = platform::XmlValue::toDouble(*text);
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

// --- The item element ---------------------------------------------------------------

QString KVRCGItem::CGItemTypeKey() const
{
    // XMLElement names its element by this key, and dictionaryRepresentation stores it under
    // "type".
    return QStringLiteral("item");
}

// Builds the element from the item's getters. The reader finds children by name, so their order
// here does not matter to it. A property added here has to be read in initWithXMLElement as well,
// or newItemCopy loses it, since copies are made through this element.
platform::XmlElement KVRCGItem::XMLElement() const
{
    // Named after the kind here already, so that even the base's element
    // can be written; kinds that rename it change nothing.
    platform::XmlElement element(CGItemTypeKey());
    element.appendChild(kUniqueIDName, uniqueID());
    element.appendChild(kDisplayNameName, displayName());

    // Only whole units are stored: a frame at (10.6, 20.2) of 100.9 by 50 is written as x 10, y
    // 20, width 100, height 50. A copy or a pasted item can therefore lie a fraction of a unit
    // away from its original.
    const QRectF rect = frame();
    platform::XmlElement origin(kOriginName);
    origin.setAttribute(kXName, wholeNumberText(rect.x()));
    origin.setAttribute(kYName, wholeNumberText(rect.y()));
    element.appendChild(origin);
    platform::XmlElement size(kSizeName);
    size.setAttribute(kWidthName, wholeNumberText(rect.width()));
    size.setAttribute(kHeightName, wholeNumberText(rect.height()));
    element.appendChild(size);

    element.appendChild(kBeginTimeName, platform::XmlValue::fromDouble(beginTime(), 6));
    element.appendChild(kHoldDurationName, platform::XmlValue::fromDouble(holdDuration(), 6));
    element.appendChild(kStayForeverName, platform::XmlValue::fromBool(stayForever()));
    element.appendChild(kStopDelayName, platform::XmlValue::fromDouble(stayForeverDelay(), 6));

    // Both animations are written by the same method, so each element is renamed after the part it
    // plays; otherwise the reader could not tell in from out. Both have to be set by the time an
    // item is written.
    platform::XmlElement in = inAnimation()->XMLElement();
    in.setName(kInAnimationName);
    element.appendChild(in);
    platform::XmlElement out = outAnimation()->XMLElement();
    out.setName(kOutAnimationName);
    element.appendChild(out);

    element.appendChild(kLockedName, platform::XmlValue::fromBool(isLocked()));
    element.appendChild(kHiddenName, platform::XmlValue::fromBool(isHidden()));
    // Kinds that cannot be published leave the child out, and the reader takes its absence as not
    // published.
    if (isPublishable())
        element.appendChild(kPublishedName, platform::XmlValue::fromBool(isPublished()));
    element.appendChild(kFlipHorizontalName, platform::XmlValue::fromBool(flipTextureHorizontally()));
    element.appendChild(kFlipVerticalName, platform::XmlValue::fromBool(flipTextureVertically()));
    return element;
}

// Fills an existing item: initWithFrame sets up the starting state, then the stored properties are
// laid over it. Nothing here reports an error and the result is always true; missing children fall
// back to plain values instead.
bool KVRCGItem::initWithXMLElement(const platform::XmlElement &element,
                                   const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *)
{
    const platform::XmlElement origin = element.firstChildElement(kOriginName);
    const platform::XmlElement size = element.firstChildElement(kSizeName);
    const QRectF rect(platform::XmlValue::toInt(origin.attribute(kXName)),
                      platform::XmlValue::toInt(origin.attribute(kYName)),
                      platform::XmlValue::toInt(size.attribute(kWidthName)),
                      platform::XmlValue::toInt(size.attribute(kHeightName)));
    // This has to come before the setters below, since it sets the starting state they replace,
    // the unique ID included.
    initWithFrame(rect);

    // The project is the caller's choice and is not part of the element: newItemCopy hands on the
    // original's, itemsFromPasteboard gives an empty one.
    setCGProject(project);
    // An item keeps the identity init gave it when the element has none: an
    // empty ID would make items of a project indistinguishable.
    const QString uniqueID = element.childText(kUniqueIDName).value_or(QString());
    // An ID in the element replaces the new one, so a copy made by newItemCopy is handed the ID of
    // its original.
    if (!uniqueID.isEmpty())
        setUniqueID(uniqueID);
    setDisplayName(element.childText(kDisplayNameName).value_or(QString()));
    // The element does not carry this flag: whatever is read back counts as a user item.
    setIsUserItem(true);
    setBeginTime(doubleChild(element, kBeginTimeName));
    setHoldDuration(doubleChild(element, kHoldDurationName));
    setStayForever(boolChild(element, kStayForeverName));
    setStayForeverDelay(doubleChild(element, kStopDelayName));
    // A missing animation leaves the one from initWithFrame in place, while missing numbers and
    // flags are overwritten with zero and no.
    const platform::XmlElement in = element.firstChildElement(kInAnimationName);
    if (!in.isNull())
        setInAnimation(KVRBasicAnimation::fromXMLElement(in));
    const platform::XmlElement out = element.firstChildElement(kOutAnimationName);
    if (!out.isNull())
        setOutAnimation(KVRBasicAnimation::fromXMLElement(out));
    // Called once the times and both animations are in place, so that it works from the stored
    // values and not from the starting ones.
    updateKeyFrameAnimations();
    setIsLocked(boolChild(element, kLockedName));
    setIsHidden(boolChild(element, kHiddenName));
    setIsPublished(boolChild(element, kPublishedName));
    setFlipTextureHorizontally(boolChild(element, kFlipHorizontalName));
    setFlipTextureVertically(boolChild(element, kFlipVerticalName));
    return true;
}

// newItemCopy reads the stored element into what this returns, so each kind has to answer with an
// item of its own class.
std::shared_ptr<KVRCGItem> KVRCGItem::newBlankItem() const
{
    return std::make_shared<KVRCGItem>(ConstructionKey{});
}

// Copies by way of the stored form: this item is written to an element, which a blank item then
// reads. What the element leaves out is not copied, and the frame loses its fractions, so a width
// of 100.9 comes out as 100.
std::shared_ptr<KVRCGItem> KVRCGItem::newItemCopy() const
{
    std::shared_ptr<KVRCGItem> copy = newBlankItem();
    if (!copy)
        return nullptr;
    // On dereferenced items typeid gives the class of the object itself, so this compares the real
    // kinds and not the pointers' common base type.
    if (typeid(*copy) != typeid(*this)) {
        // A kind that does not answer newBlankItem would be copied as its
        // base: say so rather than hand back an item of another kind.
        KVRConsole::log(QStringLiteral("newItemCopy: %1 makes blank items of another kind").arg(CGItemTypeKey()));
        return nullptr;
    }
    // No error slot is passed: a kind that fails to read its own element shows only as a null
    // copy.
    if (!copy->initWithXMLElement(XMLElement(), m_project, nullptr))
        return nullptr;
    return copy;
}

// --- Dictionary and text forms ------------------------------------------------------

QString KVRCGItem::rectText(const QRectF &rect)
{
    // The shortest form that reads back exactly; QString::number ignores
    // the user's locale.
    const auto number = [](double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); };
    // A frame at (10.5, 20) of 100 by 50 gives {{10.5, 20}, {100, 50}}. The four-argument arg
    // fills all places in one pass.
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

// One line per item, its fields parted by tabs: the name with a colon, the frame, the ID. The
// frame keeps its fractions here, unlike in the element.
QString KVRCGItem::pasteboardDescription() const
{
    return displayName() + QStringLiteral(":\t") + rectText(frame()) + QLatin1Char('\t') + uniqueID();
}

// Unlike the element, this form gives the frame as one text with its fractions and lists
// "published" for every kind. It has no animations, flips or stop delay, so an item cannot be
// fully restored from it.
QVariantMap KVRCGItem::dictionaryRepresentation() const
{
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("type"), CGItemTypeKey());
    dictionary.insert(QStringLiteral("uniqueID"), uniqueID());
    dictionary.insert(QStringLiteral("displayName"), displayName());
    dictionary.insert(QStringLiteral("frame"), rectText(frame()));
    dictionary.insert(QStringLiteral("beginTime"), beginTime());
    dictionary.insert(QStringLiteral("holdDuration"), holdDuration());
    dictionary.insert(QStringLiteral("stayForever"), stayForever());
    dictionary.insert(QStringLiteral("locked"), isLocked());
    dictionary.insert(QStringLiteral("hidden"), isHidden());
    dictionary.insert(QStringLiteral("published"), isPublished());
    dictionary.insert(QStringLiteral("defaultValue"), QString(QLatin1String("")));
    return dictionary;
}

// --- Pasteboard ------------------------------------------------------------------------

void KVRCGItem::copyItems(const QList<std::shared_ptr<KVRCGItem>> &items, QMimeData &pasteboard)
{
    // Null entries are dropped first. When nothing is left the method returns before touching the
    // pasteboard, whose former contents stay.
    QList<std::shared_ptr<KVRCGItem>> present;
    for (const auto &item : items) {
        if (item)
            present.append(item);
    }
    if (present.isEmpty())
        return;

    platform::XmlElement root(kPasteboardRootName);
    QStringList lines;
    for (const auto &item : present) {
        platform::XmlElement element = item->XMLElement();
        // The path is added next to the kind's own children, for items with a file only. A local
        // file goes in as a plain path, other URLs as their full text.
        const QUrl url = item->fileURL();
        if (!url.isEmpty())
            element.appendChild(kAbsolutePathName, url.isLocalFile() ? url.toLocalFile() : url.toString());
        root.appendChild(element);
        lines.append(item->pasteboardDescription());
    }
    // Both conversions are done before the first setData, so a failure here leaves the pasteboard
    // as it was.
    const platform::Result<QByteArray> xml = platform::XmlDocument(root).toData();
    if (!xml) {
        KVRConsole::log(QStringLiteral("Failed to copy items: %1").arg(xml.error().description()));
        return;
    }
    // No kind has an asset path: the list of file names is empty.
    const platform::Result<QByteArray> fileNames =
        platform::PropertyList::toData(QVariantList(), platform::PropertyList::Format::Xml);

    // The items' XML is required, while a list of file names that could not be made is simply left
    // out.
    pasteboard.setData(kXMLCGItemPasteboardType, *xml);
    if (fileNames)
        pasteboard.setData(kFileNamesPasteboardType, *fileNames);
    pasteboard.setText(lines.join(QLatin1Char('\n')));
}

QList<std::shared_ptr<KVRCGItem>> KVRCGItem::itemsFromPasteboard(const QMimeData &pasteboard)
{
    QList<std::shared_ptr<KVRCGItem>> items;
    // A pasteboard without this type is an ordinary case and gives an empty list without a log
    // line, unlike data that cannot be read.
    if (!pasteboard.hasFormat(kXMLCGItemPasteboardType))
        return items;
    platform::XmlReadOptions options;
    options.refuseDocumentType = true; // our own copies never carry one
    const platform::Result<platform::XmlDocument> document =
        platform::XmlDocument::fromData(pasteboard.data(kXMLCGItemPasteboardType), options);
    if (!document) {
        KVRConsole::log(QStringLiteral("Failed to paste items: %1").arg(document.error().description()));
        return items;
    }
    const platform::XmlElement root = document->rootElement();
    if (root.name() != kPasteboardRootName) {
        KVRConsole::log(QStringLiteral("Failed to paste items: the root element is \"%1\", not \"%2\"")
                            .arg(root.name(), kPasteboardRootName));
        return items;
    }
    const KVRCGItemRegistry &registry = KVRCGItemRegistry::shared();
    for (const platform::XmlElement &element : root.childElements()) {
        // Made anew for each element, so that one item's error is not reported again for the next.
        platform::Error error;
        // Pasted items belong to no project yet: the empty weak pointer leaves that to the caller.
        std::shared_ptr<KVRCGItem> item = registry.itemFromXMLElement(element, {}, &error);
        // A null item without an error means that no reader is registered for the name. Such an
        // element is passed over silently, and a failed one does not keep the rest from being
        // pasted.
        if (item) {
            items.append(std::move(item));
        } else if (error) {
            KVRConsole::log(QStringLiteral("Failed to paste item: %1").arg(error.description()));
        }
    }
    return items;
}
