#pragma once

#include "platform/ScriptingObject.h"

#include <memory>

class KVRCGProjectDocument;

// A graphics project as scripts see it (interface GraphicsProject): the
// four commands, NewItem, and its elements "items" (named in paths by their
// encoded unique ID, KVRCGProjectScripting) and "sources" (by position),
// whose elements are "sourceItems". The item, source and source-entry
// objects are made per request here too and hold their model object.
//
// Scripting of the project is allowed only while acceptsAppleScriptEvents
// answers yes: otherwise the commands do nothing and answer nothing, and
// NewItem and every property write of its items are refused with
// ErrorAccessDenied, changing nothing. Close with unsaved changes is refused
// with the document's reason and the project stays open.
//
// Made per call by the scripting layer; holds the document. Threads: main
// thread only, like the document.
class KVRCGProjectDocumentScriptingObject : public platform::ScriptingObject
{
public:
    explicit KVRCGProjectDocumentScriptingObject(std::shared_ptr<KVRCGProjectDocument> project);

    QStringList scriptingInterfaces() const override;
    QVariant valueForScriptingKey(const QString &key) const override;
    qsizetype countOfScriptingElements(const QString &elementKey) const override;
    std::shared_ptr<ScriptingObject> scriptingElementAtIndex(const QString &elementKey, qsizetype index) const override;
    QString scriptingElementName(const QString &elementKey, qsizetype index) const override;
    std::shared_ptr<ScriptingObject> scriptingElementNamed(const QString &elementKey, const QString &name) const override;
    platform::Result<QVariant> performScriptingCommand(const QString &commandKey, const QVariantList &arguments) override;

private:
    platform::Result<QVariant> newItem(const QString &kind, const QVariantMap &properties);

    std::shared_ptr<KVRCGProjectDocument> m_project;
};
