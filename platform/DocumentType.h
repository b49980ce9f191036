#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

class Document;

// One kind of document the application opens: its type name (the name the
// document's reading and writing are given), the file-name extensions that
// stand for it, whether its files are packages (folders), whether the
// application writes it or only reads it, and how to make an empty document
// of it. The document controller keeps the registry.
struct DocumentType
{
    // "XMLPlaylistDocument".
    QString name;
    // Without the dot, compared without regard to case ("xpls"). A type
    // without extensions is only made by name.
    QStringList extensions;
    // Its files are folders.
    bool isPackage = false;
    // The application saves documents of this type (an editor); a type only
    // read (older formats) is never written.
    bool isWritable = false;
    // A new, empty document of the class that handles the type.
    std::function<std::shared_ptr<Document>()> makeDocument;
};

} // namespace platform
