#include "KVRIOLib/graphics/KVRCGProjectDocumentScriptingObject.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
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
    return Error(ScriptingObject::kErrorDomain, ScriptingObject::ErrorAccessDenied,
                 QStringLiteral("Scripting of the project \u201C%1\u201D is switched off (%2).")
                     .arg(project.displayName(), KVRCGProjectDocument::kScriptControlDefaultsKey));
}

// The settable item properties by model key, applied to a new item or an
// existing one; the values were checked against the definition.
void applyItemProperty(KVRCGItem &item, const QString &key, const QVariant &value)
{
    if (key == QLatin1String("displayName")) {
        item.setDisplayName(value.toString());
        return;
    }
    QRectF frame = item.frame();
    const double number = value.toDouble();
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

class ItemScriptingObject : public ScriptingObject
{
public:
    ItemScriptingObject(std::shared_ptr<KVRCGProjectDocument> project, std::shared_ptr<KVRCGItem> item)
        : m_project(std::move(project)), m_item(std::move(item))
    {
    }

    QStringList scriptingInterfaces() const override { return {KVRCGProjectScripting::kItemInterface}; }

    QVariant valueForScriptingKey(const QString &key) const override
    {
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

    Error setValueForScriptingKey(const QString &key, const QVariant &value) override
    {
        DISPATCH_ASSERT_MAIN_QUEUE();
        if (!m_project->acceptsAppleScriptEvents())
            return accessDenied(*m_project);
        applyItemProperty(*m_item, key, value);
        return {};
    }

private:
    std::shared_ptr<KVRCGProjectDocument> m_project;
    std::shared_ptr<KVRCGItem> m_item;
};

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
        const auto items = m_source->sourceItems();
        if (index < 0 || index >= items.size() || !items.at(index))
            return nullptr;
        return std::make_shared<SourceItemScriptingObject>(items.at(index));
    }

private:
    std::shared_ptr<KVRCGSource> m_source;
};

} // namespace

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
    if (index < 0)
        return nullptr;
    if (elementKey == KVRCGProjectScripting::kItemsKey) {
        const auto items = m_project->items();
        if (index >= items.size() || !items.at(index))
            return nullptr;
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
    const QString uniqueID = KVRCGProjectScripting::uniqueIDForPathElement(name);
    if (uniqueID.isEmpty())
        return nullptr;
    const auto item = m_project->itemWithUniqueID(uniqueID);
    return item ? std::make_shared<ItemScriptingObject>(m_project, item) : nullptr;
}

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
        if (const Error error = m_project->handleCloseScriptCommand())
            return Error(kErrorDomain, ErrorRefused, error.description());
        return QVariant();
    }
    if (commandKey == QLatin1String("newScriptingObjectOfClass") && arguments.size() == 2)
        return newItem(arguments.at(0).toString(), arguments.at(1).toMap());
    return ScriptingObject::performScriptingCommand(commandKey, arguments);
}

platform::Result<QVariant> KVRCGProjectDocumentScriptingObject::newItem(const QString &kind,
                                                                       const QVariantMap &properties)
{
    if (!m_project->acceptsAppleScriptEvents())
        return accessDenied(*m_project);
    // The kinds scripts may ask for, and the classes they stand for.
    static const QHash<QString, QString> kClasses{
        {QStringLiteral("graphic"), QStringLiteral("KVRCGItem")},
        {QStringLiteral("shape"), QStringLiteral("KVRShapeItem")},
    };
    const QString className = kClasses.value(kind);
    if (className.isEmpty())
        return Error(kErrorDomain, ErrorRefused,
                     QStringLiteral("There is no kind of item \u201C%1\u201D (graphic, shape).").arg(kind));
    const std::optional<platform::ObjectSpecifier> project = platform::ObjectSpecifier::specifierForDocument(*m_project);
    if (!project)
        return Error(kErrorDomain, ErrorRefused, QStringLiteral("The project is not open."));

    const auto item = m_project->newScriptingObjectOfClass(className, KVRCGProjectScripting::kItemsKey, {}, properties);
    if (!item)
        return Error(kErrorDomain, ErrorRefused, QStringLiteral("No item of the kind %1 could be made.").arg(kind));
    for (auto property = properties.cbegin(); property != properties.cend(); ++property)
        applyItemProperty(*item, property.key(), property.value());
    m_project->addItem(item);
    return QVariant(project->path() + QLatin1Char('/') + KVRCGProjectScripting::kItemsKey + QLatin1Char('/') +
                    KVRCGProjectScripting::pathElementForUniqueID(item->uniqueID()));
}
