/*
 * Lets scripts read, change and add to a graphics project by wrapping its model objects in small
 * adapters made on request. The project object finds items by position or by encoded unique ID,
 * and sources by position, and hands out a new wrapper that shares ownership of the model object;
 * a source in turn hands out its entries. A property write or a new item first passes the
 * project's access switch, then its keys split in two: name and frame are set here, the rest go to
 * the item to be checked and applied. A new item joins the project after all that has succeeded.
 */
#include "KVRIOLib/graphics/KVRCGProjectDocumentScriptingObject.h"

#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGFolderSource.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGLiveItem.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRCGWebFeedSource.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGProjectScripting.h"
#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "platform/Dispatch.h"
#include "platform/ObjectSpecifier.h"

#include <QRectF>

namespace {

using platform::Error;
using platform::Result;
using platform::ScriptingObject;

Error accessDenied(const KVRCGProjectDocument &project)
{
    // Both texts go into one arg() call, which fills the places in a single pass, so a project
    // whose name contains "%2" keeps it as written.
    return Error(ScriptingObject::kErrorDomain, ScriptingObject::ErrorAccessDenied,
                 QStringLiteral("Scripting of the project \u201C%1\u201D is switched off (%2).")
                     .arg(project.displayName(), KVRCGProjectDocument::kScriptControlDefaultsKey));
}

// The name and frame keys, which every kind has; the other keys are the
// kinds' remote-control keys ("hidden", "text", "imagePath", ...), which the
// item itself checks and applies.
bool isFrameOrNameKey(const QString &key)
{
    // "uniqueID" can be read but is not in this list, so an attempt to write it goes to the item's
    // own check like any remote-control key.
    return key == QLatin1String("displayName") || key == QLatin1String("x") || key == QLatin1String("y")
        || key == QLatin1String("width") || key == QLatin1String("height");
}

// The keys of the properties that are not the name or the frame, as the item's
// remote-control dictionary; an error with the item's own text when it has a
// key it does not take or a value of the wrong type. Nothing is applied.
platform::Result<QVariantMap> remoteControlValues(const KVRCGItem &item, const QVariantMap &properties)
{
    QVariantMap values;
    // For {x: 10, text: "Hi"} this leaves {text: "Hi"}.
    for (auto property = properties.cbegin(); property != properties.cend(); ++property)
        if (!isFrameOrNameKey(property.key()))
            values.insert(property.key(), property.value());
    QString error;
    // With nothing but name and frame keys the map is empty and the item is not asked, so the
    // caller gets an empty map rather than an error.
    if (!values.isEmpty() && !item.canApplyValuesFromRESTDictionary(values, &error))
        return Error(ScriptingObject::kErrorDomain, ScriptingObject::ErrorRefused, error);
    return values;
}

// The settable item properties by model key, applied to a new item or an
// existing one; the values were checked against the definition.
void applyItemProperty(KVRCGItem &item, const QString &key, const QVariant &value)
{
    if (key == QLatin1String("displayName")) {
        item.setDisplayName(value.toString());
        return;
    }
    // The item takes its frame as a whole, so a copy is read, one edge or size is changed and the
    // copy is written back.
    QRectF frame = item.frame();
    const double number = value.toDouble();
    // Moving an edge keeps the size, and setting a size keeps the left and top edges. From (10,
    // 20, 100 x 50), x = 30 gives (30, 20, 100 x 50) and then width = 200 gives (30, 20, 200 x
    // 50); the other order ends the same.
    if (key == QLatin1String("x"))
        frame.moveLeft(number);
    else if (key == QLatin1String("y"))
        frame.moveTop(number);
    else if (key == QLatin1String("width"))
        frame.setWidth(number);
    else if (key == QLatin1String("height"))
        frame.setHeight(number);
    else
        return;
    item.setFrame(frame);
}

// One item as scripts see it. It holds the project beside the item because a write must ask the
// project's access switch; reading a property does not ask it. Both pointers are used without a
// null check, so whoever makes the object must pass live ones.
class ItemScriptingObject : public ScriptingObject
{
public:
    ItemScriptingObject(std::shared_ptr<KVRCGProjectDocument> project, std::shared_ptr<KVRCGItem> item)
        : m_project(std::move(project)), m_item(std::move(item))
    {
    }

    QStringList scriptingInterfaces() const override
    {
        // The common interface comes first and the kind's own follow, found by the item's runtime
        // class. The list is built anew on each call because a ticker's part of it depends on the
        // source it has at that moment.
        QStringList interfaces{KVRCGProjectScripting::kItemInterface};
        if (dynamic_cast<const KVRCGTextItem *>(m_item.get()))
            interfaces << KVRCGProjectScripting::kTextItemInterface;
        if (dynamic_cast<const KVRCGImageItem *>(m_item.get()))
            interfaces << KVRCGProjectScripting::kImageItemInterface;
        if (dynamic_cast<const KVRCGMovieItem *>(m_item.get()))
            interfaces << KVRCGProjectScripting::kMovieItemInterface;
        if (const auto *ticker = dynamic_cast<const KVRCGDynamicTickerItem *>(m_item.get())) {
            // A ticker without a source fails both casts and answers with the common interface
            // alone.
            const auto source = ticker->source();
            if (std::dynamic_pointer_cast<KVRCGFolderSource>(source))
                interfaces << KVRCGProjectScripting::kFolderTickerItemInterface;
            else if (std::dynamic_pointer_cast<KVRCGWebFeedSource>(source))
                interfaces << KVRCGProjectScripting::kWebFeedTickerItemInterface;
        }
        return interfaces;
    }

    // Reads one property; an invalid QVariant means the item has no value under that key. Keys
    // that belong to one kind are tested against the item's class or its source before they are
    // read, except the two file paths.
    QVariant valueForScriptingKey(const QString &key) const override
    {
        if (key == QLatin1String("hidden"))
            return m_item->isHidden();
        if (key == QLatin1String("text")) {
            const auto *text = dynamic_cast<const KVRCGTextItem *>(m_item.get());
            return text ? QVariant(text->text()) : QVariant();
        }
        // Both names read the same file URL. toLocalFile gives an empty string when the URL is not
        // a local file.
        if (key == QLatin1String("imagePath") || key == QLatin1String("moviePath"))
            return m_item->fileURL().toLocalFile();
        if (const auto *ticker = dynamic_cast<const KVRCGDynamicTickerItem *>(m_item.get())) {
            const auto source = ticker->source();
            // A key that does not fit the ticker's source, such as "feedURL" on a folder ticker,
            // falls through to the end and gives an invalid value.
            if (key == QLatin1String("watchFolderPath"))
                if (const auto folder = std::dynamic_pointer_cast<KVRCGFolderSource>(source))
                    return folder->watchFolderPath();
            if (key == QLatin1String("feedURL"))
                if (const auto feed = std::dynamic_pointer_cast<KVRCGWebFeedSource>(source))
                    return feed->url().toString(QUrl::FullyEncoded);
        }
        const QRectF frame = m_item->frame();
        if (key == QLatin1String("uniqueID"))
            return m_item->uniqueID();
        if (key == QLatin1String("displayName"))
            return m_item->displayName();
        if (key == QLatin1String("x"))
            return frame.x();
        if (key == QLatin1String("y"))
            return frame.y();
        if (key == QLatin1String("width"))
            return frame.width();
        if (key == QLatin1String("height"))
            return frame.height();
        return {};
    }

    // Writes one property, or changes nothing and returns the reason. A default-made Error stands
    // for success.
    Error setValueForScriptingKey(const QString &key, const QVariant &value) override
    {
        DISPATCH_ASSERT_MAIN_QUEUE();
        // The switch is asked on every write, so turning it off also stops scripts that already
        // hold this object.
        if (!m_project->acceptsAppleScriptEvents())
            return accessDenied(*m_project);
        if (isFrameOrNameKey(key)) {
            applyItemProperty(*m_item, key, value);
            return {};
        }
        // A single-entry map sends the write through the same check that newItem uses, so both
        // refuse the same keys and value types with the same text.
        const platform::Result<QVariantMap> values = remoteControlValues(*m_item, {{key, value}});
        if (!values)
            return values.error();
        m_item->applyValuesFromRESTDictionary(*values);
        return {};
    }

private:
    std::shared_ptr<KVRCGProjectDocument> m_project;
    std::shared_ptr<KVRCGItem> m_item;
};

// The end of the path project, source, source entry: it has one readable property and no elements
// of its own.
class SourceItemScriptingObject : public ScriptingObject
{
public:
    explicit SourceItemScriptingObject(std::shared_ptr<KVRCGSourceItem> item) : m_item(std::move(item)) {}

    QStringList scriptingInterfaces() const override { return {KVRCGProjectScripting::kSourceItemInterface}; }
    QVariant valueForScriptingKey(const QString &key) const override
    {
        return key == QLatin1String("title") ? QVariant(m_item->title()) : QVariant();
    }

private:
    std::shared_ptr<KVRCGSourceItem> m_item;
};

// A source has no properties for scripts; it serves as the step between the project and the
// source's entries.
class SourceScriptingObject : public ScriptingObject
{
public:
    explicit SourceScriptingObject(std::shared_ptr<KVRCGSource> source) : m_source(std::move(source)) {}

    QStringList scriptingInterfaces() const override { return {KVRCGProjectScripting::kSourceInterface}; }
    QVariant valueForScriptingKey(const QString &) const override { return {}; }
    qsizetype countOfScriptingElements(const QString &elementKey) const override
    {
        return elementKey == KVRCGProjectScripting::kSourceItemsKey ? m_source->sourceItems().size() : 0;
    }
    std::shared_ptr<ScriptingObject> scriptingElementAtIndex(const QString &elementKey, qsizetype index) const override
    {
        if (elementKey != KVRCGProjectScripting::kSourceItemsKey)
            return nullptr;
        // The list is copied once, so the bounds test and the fetch below see the same entries.
        const auto items = m_source->sourceItems();
        // A null entry is answered as absent because the wrapper uses its pointer without a check.
        if (index < 0 || index >= items.size() || !items.at(index))
            return nullptr;
        return std::make_shared<SourceItemScriptingObject>(items.at(index));
    }

private:
    std::shared_ptr<KVRCGSource> m_source;
};

} // namespace

// The project must not be null: the methods below use it directly.
KVRCGProjectDocumentScriptingObject::KVRCGProjectDocumentScriptingObject(std::shared_ptr<KVRCGProjectDocument> project)
    : m_project(std::move(project))
{
}

QStringList KVRCGProjectDocumentScriptingObject::scriptingInterfaces() const
{
    return {KVRCGProjectScripting::kProjectInterface};
}

QVariant KVRCGProjectDocumentScriptingObject::valueForScriptingKey(const QString &) const
{
    return {};
}

// Gives the upper bound for the positions that scriptingElementAtIndex takes; an unknown element
// key counts as an empty list.
qsizetype KVRCGProjectDocumentScriptingObject::countOfScriptingElements(const QString &elementKey) const
{
    if (elementKey == KVRCGProjectScripting::kItemsKey)
        return m_project->items().size();
    if (elementKey == KVRCGProjectScripting::kSourcesKey)
        return m_project->sources().size();
    return 0;
}

std::shared_ptr<platform::ScriptingObject>
KVRCGProjectDocumentScriptingObject::scriptingElementAtIndex(const QString &elementKey, qsizetype index) const
{
    // Tested once for both lists; the upper bound depends on the list and is tested in each
    // branch.
    if (index < 0)
        return nullptr;
    if (elementKey == KVRCGProjectScripting::kItemsKey) {
        const auto items = m_project->items();
        if (index >= items.size() || !items.at(index))
            return nullptr;
        // The item wrapper also gets the project, for the access test on writes. The source
        // wrapper below accepts no writes and does without it.
        return std::make_shared<ItemScriptingObject>(m_project, items.at(index));
    }
    if (elementKey == KVRCGProjectScripting::kSourcesKey) {
        const auto sources = m_project->sources();
        if (index >= sources.size() || !sources.at(index))
            return nullptr;
        return std::make_shared<SourceScriptingObject>(sources.at(index));
    }
    return nullptr;
}

// Gives the name that scriptingElementNamed turns back into the same item. Sources have no names
// of this kind, so their key is left to the base class.
QString KVRCGProjectDocumentScriptingObject::scriptingElementName(const QString &elementKey, qsizetype index) const
{
    if (elementKey != KVRCGProjectScripting::kItemsKey)
        return ScriptingObject::scriptingElementName(elementKey, index);
    const auto items = m_project->items();
    if (index < 0 || index >= items.size() || !items.at(index))
        return {};
    return KVRCGProjectScripting::pathElementForUniqueID(items.at(index)->uniqueID());
}

std::shared_ptr<platform::ScriptingObject>
KVRCGProjectDocumentScriptingObject::scriptingElementNamed(const QString &elementKey, const QString &name) const
{
    if (elementKey != KVRCGProjectScripting::kItemsKey)
        return ScriptingObject::scriptingElementNamed(elementKey, name);
    // An empty result means the name is not a well-formed encoding, so there is no ID to look for.
    const QString uniqueID = KVRCGProjectScripting::uniqueIDForPathElement(name);
    if (uniqueID.isEmpty())
        return nullptr;
    // The search goes by ID and not by position, so a path keeps meaning the same item when others
    // are added before it.
    const auto item = m_project->itemWithUniqueID(uniqueID);
    return item ? std::make_shared<ItemScriptingObject>(m_project, item) : nullptr;
}

// Maps the definition's command keys to the project's handlers and to newItem. A command without a
// result answers with an invalid QVariant, which still counts as success.
platform::Result<QVariant> KVRCGProjectDocumentScriptingObject::performScriptingCommand(const QString &commandKey,
                                                                                       const QVariantList &arguments)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (commandKey == QLatin1String("handlePlayScriptCommand")) {
        m_project->handlePlayScriptCommand();
        return QVariant();
    }
    if (commandKey == QLatin1String("handlePauseScriptCommand")) {
        m_project->handlePauseScriptCommand();
        return QVariant();
    }
    if (commandKey == QLatin1String("handleStopScriptCommand")) {
        m_project->handleStopScriptCommand();
        return QVariant();
    }
    if (commandKey == QLatin1String("handleCloseScriptCommand")) {
        // The document's error is wrapped in the scripting error domain as a refusal; its
        // description is kept so that the script sees why the project stayed open.
        if (const Error error = m_project->handleCloseScriptCommand())
            return Error(kErrorDomain, ErrorRefused, error.description());
        return QVariant();
    }
    // Needs exactly two arguments, the kind and the property map. With any other number the
    // command goes on to the base class.
    if (commandKey == QLatin1String("newScriptingObjectOfClass") && arguments.size() == 2)
        return newItem(arguments.at(0).toString(), arguments.at(1).toMap());
    return ScriptingObject::performScriptingCommand(commandKey, arguments);
}

// A new item of a kind scripts may ask for: every kind a project stores,
// and "graphic", which the project makes as a shape. Null for other names.
// A ticker of a folder takes its folder now (without one it has no source,
// as when read from a file); a web-feed ticker gets its source, which the
// "feedURL" property then points.
static std::shared_ptr<KVRCGItem> newItemOfKind(KVRCGProjectDocument &project, const QString &kind,
                                                const QVariantMap &properties)
{
    // These two kinds are made by the project, which receives the properties as well; newItem
    // still checks and applies them afterwards, as for the other kinds.
    if (kind == QLatin1String("graphic"))
        return project.newScriptingObjectOfClass(QStringLiteral("KVRCGItem"), KVRCGProjectScripting::kItemsKey, {},
                                                 properties);
    if (kind == QLatin1String("shape"))
        return project.newScriptingObjectOfClass(QStringLiteral("KVRShapeItem"), KVRCGProjectScripting::kItemsKey, {},
                                                 properties);
    if (kind == QLatin1String("image"))
        return KVRCGItem::create<KVRCGImageItem>();
    if (kind == QLatin1String("imageSequence"))
        return KVRCGItem::create<KVRCGImageSequenceItem>();
    if (kind == QLatin1String("analogClock"))
        return KVRCGItem::create<KVRAnalogClockItem>();
    if (kind == QLatin1String("digitalClock"))
        return KVRCGItem::create<KVRCGDigitalClockItem>();
    if (kind == QLatin1String("textField"))
        return KVRCGItem::create<KVRCGTextItem>();
    if (kind == QLatin1String("ticker"))
        return KVRCGItem::create<KVRCGTickerItem>();
    if (kind == QLatin1String("movie"))
        return KVRCGItem::create<KVRCGMovieItem>();
    if (kind == QLatin1String("live"))
        return KVRCGItem::create<KVRCGLiveItem>();
    if (kind == KVRCGDynamicTickerItem::kWatchFolderElementName) {
        auto ticker = KVRCGItem::create<KVRCGDynamicTickerItem>();
        // The path is needed here to build the source, yet it also stays in the properties, so
        // newItem passes it to the item again with the remaining keys.
        const QString folder = properties.value(QStringLiteral("watchFolderPath")).toString();
        // The source receives its ticker as a plain pointer, which carries no ownership.
        if (!folder.isEmpty())
            ticker->setSource(std::make_shared<KVRCGFolderSource>(folder, ticker.get()));
        return ticker;
    }
    if (kind == KVRCGDynamicTickerItem::kWebFeedElementName) {
        auto ticker = KVRCGItem::create<KVRCGDynamicTickerItem>();
        auto feed = KVRCGWebFeedSource::create();
        // The ticker is set as the feed's delegate before it takes the feed as its source, so the
        // feed has its delegate from the start of that step.
        feed->setDelegate(std::static_pointer_cast<KVRCGWebFeedSourceDelegate>(ticker));
        ticker->setSource(feed);
        return ticker;
    }
    // The caller turns null into the error that lists the kinds, so a new kind must be added both
    // here and to that text.
    return nullptr;
}

// Makes an item, sets it up and adds it, then answers with its path. Each test that can refuse
// comes before addItem.
platform::Result<QVariant> KVRCGProjectDocumentScriptingObject::newItem(const QString &kind,
                                                                       const QVariantMap &properties)
{
    if (!m_project->acceptsAppleScriptEvents())
        return accessDenied(*m_project);
    // Found before anything is made, because the answer is built from the project's path and a
    // project without one cannot give the script a usable result.
    const std::optional<platform::ObjectSpecifier> project = platform::ObjectSpecifier::specifierForDocument(*m_project);
    if (!project)
        return Error(kErrorDomain, ErrorRefused, QStringLiteral("The project is not open."));

    const auto item = newItemOfKind(*m_project, kind, properties);
    if (!item)
        return Error(kErrorDomain, ErrorRefused,
                     QStringLiteral("There is no kind of item \u201C%1\u201D (graphic, shape, image, imageSequence, "
                                    "analogClock, digitalClock, textField, ticker, watchFolderTicker, "
                                    "webFeedTicker, movie, live).")
                         .arg(kind));
    // Every property is checked before any is applied: a refused one leaves
    // the project as it was.
    const platform::Result<QVariantMap> values = remoteControlValues(*item, properties);
    // Returning here drops the last reference this method holds to the new item, which has not
    // been added.
    if (!values)
        return values.error();
    // The kind's own values first: a new file may size the frame, which the
    // frame values given then place.
    if (!values->isEmpty())
        item->applyValuesFromRESTDictionary(*values);
    // The map is walked in key order: displayName, height, width, x, y. The order does not affect
    // the frame arithmetic, since sizes and positions are changed independently.
    for (auto property = properties.cbegin(); property != properties.cend(); ++property)
        if (isFrameOrNameKey(property.key()))
            applyItemProperty(*item, property.key(), property.value());
    // Added last, so the project receives the item with its values already in place.
    m_project->addItem(item);
    // Here "project" is the specifier, not the document. An item with the ID "A-1" gets a path
    // ending in "/items/A_2d1", which scriptingElementNamed can resolve.
    return QVariant(project->path() + QLatin1Char('/') + KVRCGProjectScripting::kItemsKey + QLatin1Char('/') +
                    KVRCGProjectScripting::pathElementForUniqueID(item->uniqueID()));
}
