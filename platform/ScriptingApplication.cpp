/*
 * Requests are answered by looking up functions that other layers registered under a key. Where no
 * elements are registered for the documents key, the document controller's list is used, and the
 * factories are tried on a document in the order they were added. Elements are worked out anew at
 * each request, so an index is good only for the list of that moment.
 */
#include "platform/ScriptingApplication.h"

#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "platform/ObjectSpecifier.h"

namespace platform {

ScriptingApplication::ScriptingApplication(DocumentController *controller) : m_controller(controller) {}

void ScriptingApplication::addDocumentScripting(DocumentScripting factory)
{
    if (factory)
        m_documentScripting.append(std::move(factory));
}

void ScriptingApplication::setCommand(const QString &key, Command command)
{
    m_commands.insert(key, std::move(command));
}

void ScriptingApplication::addScriptingInterface(const QString &name)
{
    if (!m_interfaces.contains(name))
        m_interfaces.append(name);
}

void ScriptingApplication::setElements(const QString &elementKey, Elements elements)
{
    m_elements.insert(elementKey, std::move(elements));
}

QVariant ScriptingApplication::valueForScriptingKey(const QString &) const
{
    return {};
}

qsizetype ScriptingApplication::countOfScriptingElements(const QString &elementKey) const
{
    // Registered elements come first, so a set installed for the documents key would hide the
    // controller's documents. An empty function counts as none.
    if (const auto elements = m_elements.constFind(elementKey); elements != m_elements.cend() && *elements)
        return (*elements)().size();
    if (elementKey != ObjectSpecifier::kDocumentsKey || !m_controller)
        return 0;
    // Documents that no factory takes are counted too, so an index below this count can still give
    // a null element.
    return m_controller->documents().size();
}

std::shared_ptr<ScriptingObject> ScriptingApplication::scriptingElementAtIndex(const QString &elementKey,
                                                                               qsizetype index) const
{
    if (const auto elements = m_elements.constFind(elementKey); elements != m_elements.cend() && *elements)
        return (*elements)().value(index);
    if (elementKey != ObjectSpecifier::kDocumentsKey || !m_controller)
        return nullptr;
    const auto documents = m_controller->documents();
    if (index < 0 || index >= documents.size())
        return nullptr;
    for (const DocumentScripting &factory : m_documentScripting)
        if (auto object = factory(documents.at(index)))
            return object;
    return nullptr;
}

Result<QVariant> ScriptingApplication::performScriptingCommand(const QString &commandKey, const QVariantList &arguments)
{
    const auto command = m_commands.constFind(commandKey);
    // An empty function stored for the key falls back to the base class, as a missing one does.
    if (command == m_commands.cend() || !*command)
        return ScriptingObject::performScriptingCommand(commandKey, arguments);
    return (*command)(arguments);
}

} // namespace platform
