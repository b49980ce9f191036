/*
 * Connects graphics projects to the scripting application and translates between an item's unique
 * ID and its name in a script path. The installed factory wraps each project document on request.
 * ASCII letters and digits stand for themselves and any other UTF-8 byte becomes an underscore
 * with two hex digits; decoding accepts just the spelling that encoding produces.
 */
#include "KVRIOLib/graphics/KVRCGProjectScripting.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGProjectDocumentScriptingObject.h"
#include "platform/ScriptingApplication.h"

#include <mutex>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initProjectScriptingResources()
{
    Q_INIT_RESOURCE(KVRCGProjectScripting);
}

QStringList KVRCGProjectScripting::definitionFiles()
{
    // Registration must precede use of the resource path; call_once also makes concurrent first
    // callers wait for it.
    static std::once_flag once;
    std::call_once(once, initProjectScriptingResources);
    return {QStringLiteral(":/scripting/com.kelvramedia.VanteloVideo.GraphicsProject.xml")};
}

void KVRCGProjectScripting::install(platform::ScriptingApplication &application)
{
    application.addDocumentScripting(
        [](const std::shared_ptr<platform::Document> &document) -> std::shared_ptr<platform::ScriptingObject> {
            // Other kinds of document fail the cast and get null, meaning this factory has no
            // object for them.
            auto project = std::dynamic_pointer_cast<KVRCGProjectDocument>(document);
            return project ? std::make_shared<KVRCGProjectDocumentScriptingObject>(std::move(project)) : nullptr;
        });
}

namespace {

bool isPlain(char c)
{
    // The underscore is left out because it marks an escape.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper case too: one ID, one path
}

} // namespace

QString KVRCGProjectScripting::pathElementForUniqueID(const QString &uniqueID)
{
    static const char kHex[] = "0123456789abcdef";
    QString element;
    // Works on bytes, not characters: "é" becomes "_c3_a9".
    for (const char c : uniqueID.toUtf8()) {
        if (isPlain(c)) {
            element += QLatin1Char(c);
        } else {
            // Without the cast a signed char above 0x7f would give a negative table index.
            const auto byte = static_cast<unsigned char>(c);
            element += QLatin1Char('_');
            element += QLatin1Char(kHex[byte >> 4]);
            element += QLatin1Char(kHex[byte & 0xf]);
        }
    }
    return element;
}

QString KVRCGProjectScripting::uniqueIDForPathElement(const QString &element)
{
    const QByteArray latin = element.toLatin1();
    QByteArray bytes;
    for (qsizetype position = 0; position < latin.size(); ++position) {
        const char c = latin.at(position);
        if (isPlain(c)) {
            bytes += c;
            continue;
        }
        // An escape needs two more characters: "a_2" fails with position 1, as 1 + 2 reaches the
        // size 3.
        if (c != '_' || position + 2 >= latin.size())
            return {};
        const int high = hexValue(latin.at(position + 1));
        const int low = hexValue(latin.at(position + 2));
        if (high < 0 || low < 0)
            return {};
        bytes += char(high * 16 + low);
        position += 2;
    }
    // Encoding again exposes other spellings: "_41" decodes to "A", which encodes as "A", so it is
    // refused.
    const QString uniqueID = QString::fromUtf8(bytes);
    // Bytes that are not UTF-8, or a plain character escaped, name nothing.
    return pathElementForUniqueID(uniqueID) == element ? uniqueID : QString();
}
