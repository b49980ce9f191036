#pragma once

#include "platform/ScriptingObject.h"

#include <QHash>
#include <QPointer>

#include <functional>

namespace platform {

class Document;
class DocumentController;

// The application object of the scripting tree: its elements "documents" are
// the open documents of a document controller, in the controller's order,
// each seen through the first scripting factory that takes it (documents no
// factory takes are not scriptable and have no object). Its commands are
// installed by the layers that own them (the playlist model installs the
// schedule reload), so that the platform knows none of them.
//
// Threads: main thread only.
class ScriptingApplication : public ScriptingObject
{
public:
    static inline const QString kInterface = QStringLiteral("com.kelvramedia.VanteloVideo.Application");

    // The scripting object of a document, or null when the factory does not
    // take documents of its kind.
    using DocumentScripting = std::function<std::shared_ptr<ScriptingObject>(const std::shared_ptr<Document> &document)>;
    using Command = std::function<Result<QVariant>(const QVariantList &arguments)>;
    // The elements of a key, made at the moment of the request.
    using Elements = std::function<QList<std::shared_ptr<ScriptingObject>>()>;

    // The controller is not owned; without one there are no documents.
    explicit ScriptingApplication(DocumentController *controller);

    void addDocumentScripting(DocumentScripting factory);
    // Installs (or replaces) the command of the model key.
    void setCommand(const QString &key, Command command);
    // Another interface of the application object, brought by the layer
    // that installs its commands and elements.
    void addScriptingInterface(const QString &name);
    // Installs (or replaces) the elements of a key other than "documents";
    // they are asked for at every request, nothing is kept.
    void setElements(const QString &elementKey, Elements elements);

    QStringList scriptingInterfaces() const override { return QStringList{kInterface} + m_interfaces; }
    QVariant valueForScriptingKey(const QString &key) const override;
    qsizetype countOfScriptingElements(const QString &elementKey) const override;
    std::shared_ptr<ScriptingObject> scriptingElementAtIndex(const QString &elementKey, qsizetype index) const override;
    Result<QVariant> performScriptingCommand(const QString &commandKey, const QVariantList &arguments) override;

private:
    QPointer<DocumentController> m_controller;
    QList<DocumentScripting> m_documentScripting;
    QHash<QString, Command> m_commands;
    QStringList m_interfaces;
    QHash<QString, Elements> m_elements;
};

} // namespace platform
