#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace platform {

class Document;

// Where a scriptable object is, as scripts name it: a chain of index
// specifiers from the application object, each an element key and a place
// (counted from 0) among the container's elements of that key. Like any
// index specifier it names a place, not an object: after an edit the same
// specifier names whatever is at that place now.
//
// On the bus a specifier is an object path below the application's root:
// {("documents", 0), ("clips", 3)} is "<root>/documents/0/clips/3".
//
// A plain value type; threads: any.
class ObjectSpecifier
{
public:
    // The application object's path; everything scripts reach lies below it.
    static inline const QString kRootPath = QStringLiteral("/com/kelvramedia/VanteloVideo");
    // The element key of the application's documents.
    static inline const QString kDocumentsKey = QStringLiteral("documents");

    struct Step
    {
        QString key;
        qsizetype index = 0;
        bool operator==(const Step &) const = default;
    };

    // The application object.
    ObjectSpecifier() = default;
    // The element at the index among the container's elements of the key.
    ObjectSpecifier(const ObjectSpecifier &container, const QString &key, qsizetype index);

    // An open document: its place among the documents of the controller that
    // holds it. None when no controller holds it.
    static std::optional<ObjectSpecifier> specifierForDocument(const Document &document);

    const QList<Step> &steps() const { return m_steps; }
    bool isApplication() const { return m_steps.isEmpty(); }

    // The object path below the root path.
    QString path(const QString &rootPath = kRootPath) const;

    bool operator==(const ObjectSpecifier &) const = default;

private:
    QList<Step> m_steps;
};

} // namespace platform
