#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace platform {

// A file or a folder of a document as one object: what a document reads and
// writes when its file is a package (a folder, such as a graphics project
// with its "Assets"), and the plain file of every other document.
//
// A wrapper is shared by reference (std::shared_ptr), like the documents
// that keep one: the document, its "Assets" folder and the wrapper being
// written are one tree.
//
// A regular file read from disk keeps only its path until its contents are
// asked for, so a package of large media files is never loaded whole; when
// the package is written those files are copied from where they are.
//
// Names of the files in a folder are single path components: a name with
// "/", "." or ".." (one that could lead out of the package), or an empty
// name, is refused.
//
// Threads: one tree is used by one thread at a time (the documents' main
// thread).
class FileWrapper : public std::enable_shared_from_this<FileWrapper>
{
    struct Private
    {
    };

public:
    enum class Kind { RegularFile, Directory };

    // A file with the contents given.
    static std::shared_ptr<FileWrapper> regularFile(const QByteArray &contents, const QString &preferredFilename = {});
    // An empty folder.
    static std::shared_ptr<FileWrapper> directory(const QString &preferredFilename = {});
    // What is at the path: a file, or a folder with everything in it.
    // Symbolic links are followed for files; a link to a folder inside a
    // folder is left out (it could loop), with a log line. Fails when the
    // path does not exist or cannot be listed.
    static Result<std::shared_ptr<FileWrapper>> readFromPath(const QString &path);

    FileWrapper(Private, Kind kind);

    Kind kind() const { return m_kind; }
    bool isRegularFile() const { return m_kind == Kind::RegularFile; }
    bool isDirectory() const { return m_kind == Kind::Directory; }

    // The name the wrapper would like in its folder; the name under which it
    // is held there is filename().
    QString preferredFilename() const { return m_preferredFilename; }
    void setPreferredFilename(const QString &name) { m_preferredFilename = name; }
    QString filename() const { return m_filename; }

    // A regular file's contents (read from disk the first time for a file
    // read from a path). Fails for a folder or when the file cannot be read.
    Result<QByteArray> regularFileContents() const;
    // The file on disk this wrapper's contents come from; empty when they
    // are held in memory.
    QString sourcePath() const { return m_sourcePath; }

    // --- Folders -----------------------------------------------------------

    // The wrappers of the folder, by name in ascending order.
    std::vector<std::shared_ptr<FileWrapper>> fileWrappers() const { return m_children; }
    QStringList fileNames() const;
    std::shared_ptr<FileWrapper> fileWrapperNamed(const QString &name) const;

    // Adds the wrapper under its preferred name or, when that name is taken,
    // the first free of "name 2.ext", "name 3.ext", ...; answers the name
    // used. Fails for a regular file, a wrapper without a usable preferred
    // name, or one that is already in a folder.
    Result<QString> addFileWrapper(const std::shared_ptr<FileWrapper> &child);
    Result<QString> addRegularFile(const QByteArray &contents, const QString &preferredFilename);
    // False when no wrapper of that name is in the folder.
    bool removeFileWrapperNamed(const QString &name);

    // Writes the wrapper at the path, replacing what is there. A file is
    // written atomically; a folder is written whole beside the path and then
    // put in its place, so a failed write leaves the old file or folder as
    // it was. Afterwards the regular files of the tree read their contents
    // from the written copies.
    Error writeToPath(const QString &path);

    // Whether the text can name a file in a folder (see above).
    static bool isUsableFilename(const QString &name);

private:
    Error writeTreeAt(const QString &path) const;
    void adoptWrittenPaths(const QString &path);

    Kind m_kind;
    QString m_preferredFilename;
    QString m_filename;                   // name in the parent folder; empty when in none
    mutable QByteArray m_contents;        // regular file: contents in memory
    mutable bool m_contentsLoaded = true; // false while the contents are only on disk
    QString m_sourcePath;                 // regular file read from / written to disk
    std::vector<std::shared_ptr<FileWrapper>> m_children; // folder: sorted by name
    bool m_inFolder = false;
};

} // namespace platform
