/*
 * Holds a file or folder tree in memory and moves it to and from disk. Reading builds the tree
 * recursively but notes only the paths of regular files, whose bytes are loaded on first request.
 * Writing a folder creates a complete new tree beside the target, copying files not yet loaded
 * from their source paths, then swaps it in by renaming. Only after the swap are the source paths
 * changed to the written files, so the order of these steps matters. Failures come back as values
 * in the domain used here, and a name is checked when a wrapper is added to a folder.
 */
#include "platform/FileWrapper.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFileWrapper, "vantelo.platform.filewrapper")

namespace platform {

namespace {

// Copies a file in the kernel (copy_file_range, which also lets a file
// system share the blocks), so large media never pass through this process;
// QFile::copy where the kernel cannot. The target must not exist.
bool copyRegularFile(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file being copied.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // O_EXCL makes an existing target fail instead of being overwritten.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // The copy keeps the original's permissions, as QFile::copy does.
    bool done = ::fchmod(out, st.st_mode & 07777) == 0;
    // If the permissions could not be set, nothing is left to copy here and the fallback below
    // takes over.
    off_t left = done ? st.st_size : 0;
    while (left > 0) {
        // With null offsets both descriptors advance by themselves, so a short copy simply
        // continues: of 10 bytes, a first call that copies 6 leaves 4 for the next.
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        // Zero before everything is copied means the source ended early; it counts as a failure,
        // like an error from the kernel.
        if (copied <= 0) {
            done = false;
            break;
        }
        left -= copied;
    }
    ::close(in);
    // Closing can still report a write error that was delayed.
    if (::close(out) != 0)
        done = false;
    if (!done) {
        // QFile::copy refuses an existing target, so the partial copy has to go first.
        QFile::remove(to);
        return QFile::copy(from, to);
    }
    return true;
}

const QString kDomain = QStringLiteral("FileWrapper");

enum Code {
    CodeNotFound = 1,
    CodeReadFailed = 2,
    CodeWriteFailed = 3,
    CodeBadName = 4,
    CodeNotAFolder = 5,
};

Error failure(int code, const QString &description)
{
    return Error(kDomain, code, description);
}

// "name 2.ext" for "name.ext" and the number 2; "name 2" without extension.
QString numberedName(const QString &name, int number)
{
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    // Only the last extension is split off: "clip.tar.gz" has 11 characters, less 2 and the dot
    // leaves "clip.tar", and the number 2 gives "clip.tar 2.gz".
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    QString numbered = QStringLiteral("%1 %2").arg(base).arg(number);
    if (!suffix.isEmpty())
        numbered += QLatin1Char('.') + suffix;
    return numbered;
}

} // namespace

std::shared_ptr<FileWrapper> FileWrapper::regularFile(const QByteArray &contents, const QString &preferredFilename)
{
    auto wrapper = std::make_shared<FileWrapper>(Private{}, Kind::RegularFile);
    wrapper->m_contents = contents;
    wrapper->m_preferredFilename = preferredFilename;
    return wrapper;
}

std::shared_ptr<FileWrapper> FileWrapper::directory(const QString &preferredFilename)
{
    auto wrapper = std::make_shared<FileWrapper>(Private{}, Kind::Directory);
    wrapper->m_preferredFilename = preferredFilename;
    return wrapper;
}

// Public so that std::make_shared can call it; the private tag type steers callers to the factory
// functions.
FileWrapper::FileWrapper(Private, Kind kind) : m_kind(kind) {}

// Child paths are made by joining names with "/", so a slash or ".." in a name would lead to
// another folder, and a null character would end the path early in system calls.
bool FileWrapper::isUsableFilename(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

Result<std::shared_ptr<FileWrapper>> FileWrapper::readFromPath(const QString &path)
{
    const QFileInfo info(path);
    // Links are followed here, so a link whose target is gone counts as not existing.
    if (!info.exists())
        return failure(CodeNotFound, QStringLiteral("The file \u201C%1\u201D doesn\u2019t exist.").arg(info.fileName()));
    if (!info.isDir()) {
        if (!info.isReadable())
            return failure(CodeReadFailed,
                           QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened because you don\u2019t have "
                                          "permission to view it.")
                               .arg(info.fileName()));
        auto wrapper = std::make_shared<FileWrapper>(Private{}, Kind::RegularFile);
        wrapper->m_preferredFilename = info.fileName();
        wrapper->m_sourcePath = info.absoluteFilePath();
        // Marks the contents as still on disk, so that regularFileContents() reads them and
        // writeTreeAt() copies the file instead.
        wrapper->m_contentsLoaded = false;
        return wrapper;
    }
    QDir folder(info.absoluteFilePath());
    if (!folder.isReadable())
        return failure(CodeReadFailed,
                       QStringLiteral("The folder \u201C%1\u201D couldn\u2019t be opened.").arg(info.fileName()));
    auto wrapper = std::make_shared<FileWrapper>(Private{}, Kind::Directory);
    wrapper->m_preferredFilename = info.fileName();
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() && entry.isDir()) {
            qCWarning(lcFileWrapper).noquote() << "left out a link to a folder:" << entry.absoluteFilePath();
            continue;
        }
        // One entry that fails makes the whole read fail, so a caller never takes part of a folder
        // for all of it.
        auto child = readFromPath(entry.absoluteFilePath());
        if (!child)
            return child.error();
        // Names within one folder on disk differ, so each child keeps its own name here without a
        // number.
        if (auto added = wrapper->addFileWrapper(*child); !added)
            return added.error();
    }
    return wrapper;
}

Result<QByteArray> FileWrapper::regularFileContents() const
{
    if (m_kind != Kind::RegularFile)
        return failure(CodeNotAFolder, QStringLiteral("\u201C%1\u201D is a folder, not a file.").arg(m_preferredFilename));
    if (!m_contentsLoaded) {
        QFile file(m_sourcePath);
        QString why;
        if (!RegularFile::open(&file, &why))
            return failure(CodeReadFailed, QStringLiteral("The file \u201C%1\u201D couldn\u2019t be opened: %2")
                                               .arg(QFileInfo(m_sourcePath).fileName(), why));
        QByteArray contents = file.readAll();
        // readAll() returns what it got even after an error, so the error is checked before the
        // bytes are kept. A failed read leaves the wrapper unloaded, and the next call tries
        // again.
        if (file.error() != QFileDevice::NoError)
            return failure(CodeReadFailed, QStringLiteral("The file \u201C%1\u201D couldn\u2019t be read: %2")
                                               .arg(QFileInfo(m_sourcePath).fileName(), file.errorString()));
        m_contents = std::move(contents);
        m_contentsLoaded = true;
    }
    return m_contents;
}

QStringList FileWrapper::fileNames() const
{
    QStringList names;
    for (const auto &child : m_children)
        names.append(child->m_filename);
    return names;
}

std::shared_ptr<FileWrapper> FileWrapper::fileWrapperNamed(const QString &name) const
{
    for (const auto &child : m_children)
        if (child->m_filename == name)
            return child;
    return nullptr;
}

Result<QString> FileWrapper::addFileWrapper(const std::shared_ptr<FileWrapper> &child)
{
    if (m_kind != Kind::Directory)
        return failure(CodeNotAFolder, QStringLiteral("Files can only be added to a folder."));
    // A wrapper stores a single folder name, so it can be in one folder at a time; it must be
    // removed before it is added elsewhere.
    if (!child || child.get() == this || child->m_inFolder)
        return failure(CodeBadName, QStringLiteral("The file is already in a folder."));
    if (!isUsableFilename(child->m_preferredFilename))
        return failure(CodeBadName,
                       QStringLiteral("\u201C%1\u201D can\u2019t be used as a file name.").arg(child->m_preferredFilename));
    QString name = child->m_preferredFilename;
    // Each try starts from the preferred name: with "a.png" and "a 2.png" taken, the result is "a
    // 3.png", not "a 2 3.png".
    for (int number = 2; fileWrapperNamed(name); ++number)
        name = numberedName(child->m_preferredFilename, number);
    child->m_filename = name;
    child->m_inFolder = true;
    // The binary search relies on the children being sorted by m_filename. That name is set only
    // here and cleared on removal, so changing a preferred name later does not disturb the order.
    const auto position = std::lower_bound(m_children.begin(), m_children.end(), name,
                                           [](const auto &wrapper, const QString &n) { return wrapper->m_filename < n; });
    m_children.insert(position, child);
    return name;
}

Result<QString> FileWrapper::addRegularFile(const QByteArray &contents, const QString &preferredFilename)
{
    return addFileWrapper(regularFile(contents, preferredFilename));
}

// Clears the name and the mark before dropping the folder's reference, so a wrapper still held
// elsewhere can be added again.
bool FileWrapper::removeFileWrapperNamed(const QString &name)
{
    const auto found = std::find_if(m_children.begin(), m_children.end(),
                                    [&](const auto &child) { return child->m_filename == name; });
    if (found == m_children.end())
        return false;
    (*found)->m_inFolder = false;
    (*found)->m_filename.clear();
    m_children.erase(found);
    return true;
}

// Writes this wrapper and, for a folder, everything below it. It stops at the first error and
// leaves what was written so far; writeToPath() does the cleaning up.
Error FileWrapper::writeTreeAt(const QString &path) const
{
    if (m_kind == Kind::RegularFile) {
        if (!m_contentsLoaded) {
            // Still only on disk: copy it rather than load it.
            if (!copyRegularFile(m_sourcePath, path))
                return failure(CodeWriteFailed, QStringLiteral("The file \u201C%1\u201D couldn\u2019t be copied.")
                                                    .arg(QFileInfo(m_sourcePath).fileName()));
            return {};
        }
        QString message;
        if (!AtomicFile::write(path, m_contents, &message))
            return failure(CodeWriteFailed, message);
        return {};
    }
    // mkdir makes one level and fails if the name exists, so a folder is never merged into an old
    // one. It comes before the children, which need it.
    if (!QDir().mkdir(path))
        return failure(CodeWriteFailed,
                       QStringLiteral("The folder \u201C%1\u201D couldn\u2019t be created.").arg(QFileInfo(path).fileName()));
    for (const auto &child : m_children)
        if (Error error = child->writeTreeAt(path + QLatin1Char('/') + child->m_filename))
            return error;
    return {};
}

// Call this only once the tree is at its final path, because later reads and copies use the paths
// set here.
void FileWrapper::adoptWrittenPaths(const QString &path)
{
    if (m_kind == Kind::RegularFile) {
        // The written copy is now where the contents live; drop a copy held
        // in memory only when it came from disk anyway.
        m_sourcePath = path;
        return;
    }
    for (const auto &child : m_children)
        child->adoptWrittenPaths(path + QLatin1Char('/') + child->m_filename);
}

Error FileWrapper::writeToPath(const QString &path)
{
    const QFileInfo target(path);
    if (m_kind == Kind::RegularFile) {
        if (target.isDir())
            return failure(CodeWriteFailed,
                           QStringLiteral("A folder named \u201C%1\u201D is in the way.").arg(target.fileName()));
        if (!m_contentsLoaded) {
            // Copying a file onto itself would truncate it first.
            if (QFileInfo(m_sourcePath).canonicalFilePath() == target.canonicalFilePath())
                return {};
            // Loading first makes writeTreeAt() take the atomic write, which can replace an
            // existing file; its copying branch needs a target that does not exist.
            auto contents = regularFileContents();
            if (!contents)
                return contents.error();
        }
        if (Error error = writeTreeAt(target.absoluteFilePath()))
            return error;
        adoptWrittenPaths(target.absoluteFilePath());
        return {};
    }

    // A folder: write it whole beside the target, then swap it in.
    const QString folder = target.absolutePath();
    const QString stamp = QUuid::createUuid().toString(QUuid::Id128).left(12);
    // Both working names lie in the target's own folder, so the renames stay within one directory.
    // The random stamp keeps them apart from those of other writes.
    const QString fresh = QStringLiteral("%1/.%2.writing-%3").arg(folder, target.fileName(), stamp);
    const QString old = QStringLiteral("%1/.%2.replaced-%3").arg(folder, target.fileName(), stamp);
    // The old folder must still be in place during this step, since files not yet loaded may be
    // copied out of it. On failure only the new tree is removed.
    if (Error error = writeTreeAt(fresh)) {
        QDir(fresh).removeRecursively();
        return error;
    }
    // exists() follows links and is false for a link whose target is gone, yet such a link still
    // occupies the name.
    const bool hadOld = target.exists() || target.isSymLink();
    // A folder with entries cannot be renamed over, so the old one moves aside first.
    if (hadOld && !QDir().rename(target.absoluteFilePath(), old)) {
        QDir(fresh).removeRecursively();
        return failure(CodeWriteFailed,
                       QStringLiteral("\u201C%1\u201D couldn\u2019t be replaced.").arg(target.fileName()));
    }
    if (!QDir().rename(fresh, target.absoluteFilePath())) {
        // Puts the old item back under its name before the new tree is discarded.
        if (hadOld)
            QDir().rename(old, target.absoluteFilePath());
        QDir(fresh).removeRecursively();
        return failure(CodeWriteFailed,
                       QStringLiteral("\u201C%1\u201D couldn\u2019t be replaced.").arg(target.fileName()));
    }
    adoptWrittenPaths(target.absoluteFilePath());
    if (hadOld) {
        const QFileInfo oldInfo(old);
        // A link is removed as a link; removeRecursively() would empty the folder it points to. A
        // failure here is only logged, because the new folder is already in place.
        const bool removed = oldInfo.isDir() && !oldInfo.isSymLink() ? QDir(old).removeRecursively() : QFile::remove(old);
        if (!removed)
            qCWarning(lcFileWrapper).noquote() << "the replaced copy stays at" << old;
    }
    return {};
}

} // namespace platform
