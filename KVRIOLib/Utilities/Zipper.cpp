#include "KVRIOLib/Utilities/Zipper.h"

#include <QList>
#include <QtDebug>

#include <zip.h>

#include <sys/stat.h>

#include <limits>

namespace {

// Unix modes in the entries' external attributes, so that unzip gives the
// files and folders ordinary rights.
constexpr zip_uint32_t kFileMode = S_IFREG | 0644;
constexpr zip_uint32_t kFolderMode = S_IFDIR | 0755;

// An archive being built in memory. libzip reads the entries' bytes only
// when the archive is closed, so they are kept here until then.
class MemoryArchive
{
public:
    MemoryArchive()
    {
        zip_error_init(&m_error);
        m_buffer = zip_source_buffer_create(nullptr, 0, 0, &m_error);
        if (!m_buffer)
            return;
        m_archive = zip_open_from_source(m_buffer, ZIP_TRUNCATE, &m_error);
        if (!m_archive) {
            zip_source_free(m_buffer);
            m_buffer = nullptr;
            return;
        }
        // Kept past zip_close, which writes the archive into it.
        zip_source_keep(m_buffer);
    }

    ~MemoryArchive()
    {
        if (m_archive)
            zip_discard(m_archive);
        if (m_buffer)
            zip_source_free(m_buffer);
        zip_error_fini(&m_error);
    }

    MemoryArchive(const MemoryArchive &) = delete;
    MemoryArchive &operator=(const MemoryArchive &) = delete;

    bool isOpen() const { return m_archive != nullptr; }

    bool addFile(const QString &name, const QByteArray &contents)
    {
        m_contents.append(contents);
        const QByteArray &kept = m_contents.last();
        zip_source_t *source = zip_source_buffer(m_archive, kept.constData(), zip_uint64_t(kept.size()), 0);
        if (!source)
            return fail(name);
        const zip_int64_t index = zip_file_add(m_archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(name);
        }
        return setMode(index, kFileMode) || fail(name);
    }

    // `name` without its trailing "/": libzip adds it.
    bool addFolder(const QString &name)
    {
        const zip_int64_t index = zip_dir_add(m_archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        return (index >= 0 && setMode(index, kFolderMode)) || fail(name);
    }

    // Writes the archive and answers its bytes; null on failure.
    QByteArray close()
    {
        if (zip_close(m_archive) != 0) {
            qWarning().noquote() << "Zipper: the archive could not be written:" << zip_strerror(m_archive);
            return {};
        }
        m_archive = nullptr;
        m_contents.clear();
        QByteArray bytes;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(m_buffer, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)
            || stat.size > zip_uint64_t(std::numeric_limits<qsizetype>::max()) || zip_source_open(m_buffer) != 0) {
            qWarning().noquote() << "Zipper: the written archive could not be read:"
                                 << zip_error_strerror(zip_source_error(m_buffer));
            return {};
        }
        bytes.resize(qsizetype(stat.size));
        const zip_int64_t read = zip_source_read(m_buffer, bytes.data(), stat.size);
        zip_source_close(m_buffer);
        if (read < 0 || zip_uint64_t(read) != stat.size) {
            qWarning().noquote() << "Zipper: the written archive could not be read:"
                                 << zip_error_strerror(zip_source_error(m_buffer));
            return {};
        }
        return bytes;
    }

    QString openError() { return QString::fromUtf8(zip_error_strerror(&m_error)); }

private:
    bool setMode(zip_int64_t index, zip_uint32_t mode)
    {
        return zip_file_set_external_attributes(m_archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
    }

    bool fail(const QString &name)
    {
        qWarning().noquote() << "Zipper: could not add" << name << "to the archive:" << zip_strerror(m_archive);
        return false;
    }

    zip_error_t m_error;
    zip_source_t *m_buffer = nullptr;
    zip_t *m_archive = nullptr;
    QList<QByteArray> m_contents;
};

// Adds the wrapper under `name` (a path inside the archive), its folders'
// contents below it; false at the first file that cannot be read or added.
bool addWrapper(MemoryArchive &archive, const platform::FileWrapper &wrapper, const QString &name)
{
    if (wrapper.isRegularFile()) {
        const platform::Result<QByteArray> contents = wrapper.regularFileContents();
        if (!contents) {
            qWarning().noquote() << "Zipper: could not read" << name << "-" << contents.error().description();
            return false;
        }
        return archive.addFile(name, *contents);
    }
    if (!archive.addFolder(name))
        return false;
    for (const std::shared_ptr<platform::FileWrapper> &child : wrapper.fileWrappers()) {
        if (!addWrapper(archive, *child, name + QLatin1Char('/') + child->filename()))
            return false;
    }
    return true;
}

} // namespace

QByteArray Zipper::zip(const Zippable &object, const QString &fileName, bool *result)
{
    if (result)
        *result = false;
    // The name becomes a path when the archive is unpacked: one that could
    // lead out of the folder it is unpacked in is refused.
    if (!platform::FileWrapper::isUsableFilename(fileName)) {
        qWarning().noquote() << "Zipper: refused the file name" << fileName;
        return {};
    }
    const auto *wrapper = std::get_if<std::shared_ptr<platform::FileWrapper>>(&object);
    if (wrapper && !*wrapper)
        return {};

    MemoryArchive archive;
    if (!archive.isOpen()) {
        qWarning().noquote() << "Zipper: no archive could be made:" << archive.openError();
        return {};
    }
    const bool added = wrapper ? addWrapper(archive, **wrapper, fileName)
                               : archive.addFile(fileName, std::get<QByteArray>(object));
    if (!added)
        return {};
    QByteArray bytes = archive.close();
    if (result)
        *result = !bytes.isNull();
    return bytes;
}
