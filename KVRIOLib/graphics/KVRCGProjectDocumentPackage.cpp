// The project as a package on disk: reading and writing project.xml, the
// schema check, and the "Assets" folder of collected media.

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/graphics/KVRCGAssetItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "platform/XmlDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initProjectSchemaResource()
{
    // The argument is the base name of the resource collection. The linker may leave out a static
    // library's resource object that nothing refers to, and then paths starting with ":/graphics"
    // would not open.
    Q_INIT_RESOURCE(KVRCGProjectSchema);
}

namespace {

// Used in two places: projectSchemaData opens it, and readFromData writes it into the root element
// as the schema location.
const QString kSchemaResource = QStringLiteral(":/graphics/CGProject.xsd");
const QString kSchemaInstanceURI = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
const QString kSchemaLocationAttribute = QStringLiteral("xsi:noNamespaceSchemaLocation");
// Larger than any project.xml we write (thumbnails included), small enough
// that a hostile package cannot make us read a disk image.
constexpr qint64 kMaxProjectFileBytes = 64ll * 1024 * 1024;

platform::Error projectError(int code, const QString &description)
{
    return platform::Error(KVRCGProjectDocument::kOSStatusErrorDomain, code, description);
}

// A package with no project in it fails with no error of the project's own:
// the document framework's plain read failure, naming the document as the
// framework's open alert does.
platform::Error plainReadFailure(const QString &name)
{
    return platform::Error(platform::Document::kErrorDomain, platform::Document::ErrorReadFailed,
                           QStringLiteral("The document \u201c%1\u201d could not be opened.").arg(name));
}

// Surrounding blanks and case do not count, so " Yes " and "TRUE" are true. Any other text, such
// as "0", "on" or an empty string, is false.
bool parseBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1");
}

// The file's type without following a link.
enum class EntryKind { Missing, RegularFile, Directory, Other };
// A symbolic link comes back as Other, because lstat describes the link and not its target. Any
// failure of lstat, a refused permission as much as an absent path, comes back as Missing, which
// the callers pass over without a console line.
EntryKind entryKind(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return EntryKind::Missing;
    if (S_ISREG(st.st_mode))
        return EntryKind::RegularFile;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Directory;
    return EntryKind::Other;
}

// Reads a regular file without following a link and without blocking on a
// FIFO put in its place between the check and the open.
platform::Result<QByteArray> readRegularFileNoFollow(const QString &path)
{
    // O_NOFOLLOW makes the open fail when the last component is a link, O_NONBLOCK lets the open
    // of a FIFO return at once, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return platform::Error(QStringLiteral("POSIX"), errno, QStringLiteral("Cannot open %1.").arg(path));
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path has been given to another file since. A file of exactly 67108864 bytes passes;
    // one byte more is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxProjectFileBytes) {
        ::close(fd);
        return platform::Error(QStringLiteral("POSIX"), EINVAL,
                               QStringLiteral("%1 is not a readable project file.").arg(path));
    }
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor once the open succeeds and closes it when
    // it goes out of scope. When the open fails nothing has been handed over, so the descriptor is
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return platform::Error(QStringLiteral("POSIX"), EIO, QStringLiteral("Cannot read %1.").arg(path));
    }
    return file.readAll();
}

// A folder of the package, holding only regular files and folders (links,
// FIFOs and devices are left out, with a console line); regular files stay
// on disk until written.
std::shared_ptr<platform::FileWrapper> readPackageFolder(const QString &path, const QString &name, int depth)
{
    auto folder = platform::FileWrapper::directory(name);
    // QDir::System brings FIFOs, devices and broken links into the list. Without it they would be
    // dropped before the switch below could write their console line. Sorting by name keeps the
    // order of the entries the same from one read to the next.
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot,
                                                   QDir::Name);
    for (const QString &entry : names) {
        const QString entryPath = path + QLatin1Char('/') + entry;
        if (!platform::FileWrapper::isUsableFilename(entry)) {
            KVRConsole::log(QStringLiteral("Package entry '%1' left out: unusable name").arg(entryPath));
            continue;
        }
        switch (entryKind(entryPath)) {
        case EntryKind::RegularFile: {
            // A file that cannot be wrapped is passed over and the rest of the folder still loads.
            auto file = platform::FileWrapper::readFromPath(entryPath);
            if (file) {
                (*file)->setPreferredFilename(entry);
                (void)folder->addFileWrapper(*file);
            }
            break;
        }
        // readFromURL starts with depth 1 for "Assets", so the folder in "Assets/frames/0001.png"
        // is read at depth 2 and its file is taken. A folder inside "frames" is met at depth 2 and
        // left out, which agrees with wrapper IDs of at most two parts.
        case EntryKind::Directory:
            // Asset folders hold files; anything deeper is not ours.
            if (depth < 2)
                (void)folder->addFileWrapper(readPackageFolder(entryPath, entry, depth + 1));
            else
                KVRConsole::log(QStringLiteral("Package entry '%1' left out: too deep").arg(entryPath));
            break;
        case EntryKind::Other:
            KVRConsole::log(QStringLiteral("Package entry '%1' left out: not a file or folder").arg(entryPath));
            break;
        case EntryKind::Missing:
            break;
        }
    }
    return folder;
}

// An unattached copy of a wrapper tree; regular files read from disk stay
// on disk (their path is copied, not their contents).
std::shared_ptr<platform::FileWrapper> copyOfWrapper(const std::shared_ptr<platform::FileWrapper> &wrapper,
                                                     const QString &name)
{
    if (wrapper->isDirectory()) {
        auto folder = platform::FileWrapper::directory(name);
        // A child that cannot be copied is dropped and the folder still comes back, so a null
        // result at the top means a single file that could not be read.
        for (const auto &child : wrapper->fileWrappers()) {
            if (auto copy = copyOfWrapper(child, child->filename()))
                (void)folder->addFileWrapper(copy);
        }
        return folder;
    }
    // A file known by its path is wrapped again from that path, so this can fail if the file has
    // gone since the package was read. A file without a path, such as one held in memory, is
    // copied by its contents further down.
    if (!wrapper->sourcePath().isEmpty()) {
        auto file = platform::FileWrapper::readFromPath(wrapper->sourcePath());
        if (!file)
            return nullptr;
        (*file)->setPreferredFilename(name);
        return *file;
    }
    auto contents = wrapper->regularFileContents();
    if (!contents)
        return nullptr;
    return platform::FileWrapper::regularFile(*contents, name);
}

// A wrapper ID names one entry of "Assets", or one file inside a folder
// entry ("folder/file"); each part a single usable component.
bool isSafeWrapperID(const QString &wrapperID)
{
    if (wrapperID.isEmpty() || wrapperID.contains(QChar(0)) || wrapperID.contains(QLatin1Char('\\')))
        return false;
    // "frames/0001.png" gives two parts and "a/b/c" three, which is refused. The split keeps empty
    // parts, so a leading or trailing slash puts an empty name to isUsableFilename instead of
    // vanishing.
    const QStringList parts = wrapperID.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return false;
    for (const QString &part : parts) {
        if (!platform::FileWrapper::isUsableFilename(part))
            return false;
    }
    return true;
}

KVRDisplayMode::Ptr catalogueMode(int32_t width, int32_t displayWidth, int32_t height, double rate, bool interlaced)
{
    // Rates are written with two decimals, so 23.976 comes back as 23.98:
    // when nothing lies within a thousandth, take the format of that size
    // and scan whose rate rounds to the written one.
    for (const double tolerance : {0.001, 0.005}) {
        // For a written 23.98, a mode at 23.976 is off by 0.004: it misses the first pass and
        // matches in the second, while 24 is off by 0.02 and misses both. The whole list is tried
        // with the tight tolerance first, so a loose match early in the list cannot win over a
        // close one after it.
        for (const auto &mode : KVRDisplayMode::displayModesArray()) {
            // A mode without a display width counts as displayed at its plain width, the same rule
            // updateWithXMLElement applies to a file without one.
            if (mode->width() == width && mode->height() == height
                && mode->displayWidth().value_or(mode->width()) == displayWidth
                && mode->interlaced() == interlaced && std::fabs(mode->frameRate() - rate) < tolerance)
                return mode;
        }
    }
    // No mode of the catalogue fits in either pass, so the values go on as they were read.
    return KVRDisplayMode::displayModeWithWidth(width, displayWidth, height, rate, interlaced);
}

} // namespace

// --- Type and schema ------------------------------------------------------------

platform::DocumentType KVRCGProjectDocument::documentType()
{
    platform::DocumentType type;
    type.name = kDocumentType;
    type.extensions = {kPackageExtension};
    type.isPackage = true;
    type.isWritable = true;
    type.makeDocument = [] { return std::make_shared<KVRCGProjectDocument>(); };
    return type;
}

QByteArray KVRCGProjectDocument::projectSchemaData()
{
    // The resource has to be registered before its path can be opened, and call_once keeps that to
    // one run even when several threads ask together. If the open fails, the empty array goes on
    // to the schema parser.
    static std::once_flag once;
    std::call_once(once, initProjectSchemaResource);
    QFile file(kSchemaResource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

const platform::XmlSchema &KVRCGProjectDocument::projectSchema()
{
    // Loaded on first use and kept for the life of the process. The result of a failed load is
    // kept as well and not tried again, which is why readFromData asks isNull() before it checks a
    // document.
    static const platform::XmlSchema schema = [] {
        auto loaded = platform::XmlSchema::fromData(projectSchemaData());
        if (!loaded) {
            KVRConsole::log(QStringLiteral("The project schema cannot be loaded: %1").arg(loaded.error().description()));
            return platform::XmlSchema();
        }
        return *loaded;
    }();
    return schema;
}

// --- Reading ----------------------------------------------------------------------

platform::Error KVRCGProjectDocument::readFromURL(const QUrl &url, const QString &type)
{
    // The checks below work on paths on disk, so any other URL is left to the framework's own
    // reading.
    if (!url.isLocalFile())
        return platform::Document::readFromURL(url, type);
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isDir())
        return plainReadFailure(QFileInfo(path).fileName());

    // Only project.xml and Assets are taken, and only as a regular file and
    // a folder inside the package.
    auto package = platform::FileWrapper::directory(QFileInfo(path).fileName());
    // Both names are loaded when both are there; readFromFileWrapper prefers kProjectFileName and
    // falls back to "xml". A member that is refused here does not end the read: if neither is
    // left, the empty contents bring the read failure later.
    for (const QString &name : {kProjectFileName, QStringLiteral("xml")}) {
        const QString memberPath = path + QLatin1Char('/') + name;
        const EntryKind kind = entryKind(memberPath);
        if (kind == EntryKind::Missing)
            continue;
        if (kind != EntryKind::RegularFile) {
            KVRConsole::log(QStringLiteral("Package entry '%1' left out: not a regular file").arg(memberPath));
            continue;
        }
        auto contents = readRegularFileNoFollow(memberPath);
        if (!contents) {
            KVRConsole::log(contents.error().description());
            continue;
        }
        (void)package->addRegularFile(*contents, name);
    }
    const QString assetsPath = path + QLatin1Char('/') + kAssetsFolderName;
    const EntryKind assetsKind = entryKind(assetsPath);
    if (assetsKind == EntryKind::Directory)
        (void)package->addFileWrapper(readPackageFolder(assetsPath, kAssetsFolderName, 1));
    else if (assetsKind != EntryKind::Missing)
        KVRConsole::log(QStringLiteral("Package entry '%1' left out: not a folder").arg(assetsPath));
    return readFromFileWrapper(package, type);
}

platform::Error KVRCGProjectDocument::readFromFileWrapper(const std::shared_ptr<platform::FileWrapper> &wrapper,
                                                          const QString &type)
{
    // A document that has no URL yet is named in the error by its display name.
    const QString name = fileURL().isEmpty() ? displayName() : fileURL().fileName();
    if (!wrapper || !wrapper->isDirectory())
        return plainReadFailure(name);
    std::shared_ptr<platform::FileWrapper> xml = wrapper->fileWrapperNamed(kProjectFileName);
    if (!xml || !xml->isRegularFile())
        xml = wrapper->fileWrapperNamed(QStringLiteral("xml"));
    QByteArray contents;
    if (xml && xml->isRegularFile()) {
        auto read = xml->regularFileContents();
        if (read)
            contents = *read;
    }
    if (auto assets = wrapper->fileWrapperNamed(kAssetsFolderName); assets && assets->isDirectory()) {
        // The package's folder is kept as it is; the writer copies what it
        // needs into a new tree.
        std::lock_guard lock(m_valuesLock);
        m_fileWrapper = assets;
        // The map's values are entry names of the former folder, so it is emptied in the same
        // locked step that replaces the folder; otherwise an item could be given a name that means
        // something else in the new one. A package without "Assets" leaves both as they were.
        m_assetIDToAssetKey.clear();
    }
    // An absent, unreadable or empty project file all arrive here as an empty array and give the
    // same failure.
    if (contents.isEmpty())
        return plainReadFailure(name);
    // Passes the project's own type and not the caller's, so the type check in readFromData holds
    // for whatever type the package was opened with.
    return readFromData(contents, kDocumentType);
}

QDateTime KVRCGProjectDocument::packageModificationDate() const
{
    // The invalid date returned for a document without a local file makes presentedItemDidChange
    // stop without a report.
    if (!fileURL().isLocalFile())
        return {};
    return modificationDateOfItemAtPath(fileURL().toLocalFile());
}

platform::Error KVRCGProjectDocument::readFromData(const QByteArray &data, const QString &type)
{
    // 1. The dates of the file.
    const QString path = fileURL().isLocalFile() ? fileURL().toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        KVRConsole::log(QStringLiteral("The attributes of '%1' cannot be read").arg(path));
    } else {
        // Not every file system records a creation time, so the modification time stands in for
        // it. Missing attributes are only logged, since data can also be read for a document that
        // has no file.
        const QDateTime birth = info.birthTime();
        m_creationDate = birth.isValid() ? birth : info.lastModified();
        m_lastModificationDateWhenOpeningDocument = packageModificationDate();
    }
    // 2.
    if (type != kDocumentType)
        return projectError(kErrorReadProject, QStringLiteral("Not a graphics project."));
    // 3. Outside input: no network, no DTD, no external entities.
    platform::XmlReadOptions options;
    options.refuseDocumentType = true;
    auto document = platform::XmlDocument::fromData(data, options);
    if (!document)
        return document.error();
    // 4. Whatever schema the file names, ours is the one it is checked
    // against.
    platform::XmlElement root = document->rootElement();
    // The schema declares the item elements globally too; only a project
    // is a project.
    if (root.name() != QLatin1String("CGProject")) {
        const platform::Error notProject = projectError(kErrorReadProject, QStringLiteral("Not a graphics project."));
        KVRConsole::log(QStringLiteral("failed: %1").arg(notProject.description()));
        return notProject;
    }
    // The order matters: the file's own schema location goes first, then the prefix "xsi" is
    // bound, and only then is an attribute with that prefix set.
    root.removeAttribute(kSchemaLocationAttribute);
    root.setNamespace(QStringLiteral("xsi"), kSchemaInstanceURI);
    root.setAttribute(kSchemaLocationAttribute, kSchemaResource);
    // 5, 6.
    platform::Error error = projectSchema().isNull()
                                ? projectError(kErrorReadProject, QStringLiteral("The project schema is missing."))
                                : projectSchema().check(*document);
    // An error that tests false means success, so the document takes over values only from a tree
    // that passed the schema. A file that fails the check leaves the title, the display mode and
    // the items as they were.
    if (!error)
        error = updateWithXMLElement(root);
    if (error) {
        // Code numbers belong to a domain, so both are compared: an error from elsewhere that
        // happens to have the same number is still logged with its description.
        if (error.code() == kErrorReadProject && error.domain() == kOSStatusErrorDomain)
            KVRConsole::log(QStringLiteral("Failed to read project"));
        else
            KVRConsole::log(QStringLiteral("failed: %1").arg(error.description()));
        return error;
    }
    return {};
}

platform::Error KVRCGProjectDocument::updateWithXMLElement(const platform::XmlElement &root)
{
    platform::UndoManager &undo = undoManager();
    undo.disableUndoRegistration();
    // Filling the document from a file is not an edit the user could undo. The destructor turns
    // registration on again at every return below, the early error returns included, so no path
    // may enable it by hand as well.
    struct Enable
    {
        platform::UndoManager &undo;
        ~Enable() { undo.enableUndoRegistration(); }
    } enableAgain{undo};

    platform::Error error;
    // 1.
    const int32_t width = root.attribute(QStringLiteral("width")).toInt();
    const int32_t height = root.attribute(QStringLiteral("height")).toInt();
    int32_t displayWidth = root.attribute(QStringLiteral("displayWidth")).toInt();
    const double rate = root.attribute(QStringLiteral("framesPerSeconds")).toDouble();
    const bool interlaced = parseBool(root.attribute(QStringLiteral("interlaced")));
    // 2.
    setTitle(root.attribute(QStringLiteral("title")));
    setCollectsAssets(parseBool(root.attribute(QStringLiteral("collectAssets"))));
    setUniqueIDValue(root.attribute(QStringLiteral("uniqueID")));
    // 3.
    if (displayWidth == 0)
        displayWidth = width;
    // An absent displayWidth converts to 0 and has just been replaced by width; XMLElement leaves
    // the attribute out when the two are equal.
    setDisplayMode(catalogueMode(width, displayWidth, height, rate, interlaced));
    // 4.
    const platform::XmlElement thumbnail = root.firstChildElement(QStringLiteral("thumbnail"));
    if (!thumbnail.isNull()) {
        // Decoding is strict: one character outside the alphabet, a line break in the middle
        // included, rejects the whole thumbnail. The project still loads then and its preview data
        // is left alone. The trim removes the blanks around the text, which would count as such
        // characters.
        const auto decoded = QByteArray::fromBase64Encoding(thumbnail.text().trimmed().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            setPreviewData(decoded.decoded);
    }
    // The document must already be owned by a shared_ptr, as makeDocument arranges; on one made
    // any other way shared_from_this throws.
    const auto self = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    // 5. Smiles first: text items look their aliases up.
    const platform::XmlElement smiles = root.firstChildElement(QStringLiteral("smiles"));
    for (const platform::XmlElement &child : smiles.childElements()) {
        if (error)
            break;
        ItemPtr smile = itemFromXMLElement(child, self, &error);
        if (error)
            break;
        // A smile that yields neither an object nor an error fails the load, whereas an item in
        // the same case is skipped. Text items refer to smiles by alias, so one cannot be left out
        // without a word.
        if (!smile)
            return projectError(kErrorReadProject, QStringLiteral("Failed to read project"));
        addSmile(smile);
    }
    // 6. An element of a kind we do not know is skipped.
    const platform::XmlElement items = root.firstChildElement(QStringLiteral("items"));
    for (const platform::XmlElement &child : items.childElements()) {
        if (error)
            break;
        if (ItemPtr item = itemFromXMLElement(child, self, &error))
            addItem(item);
    }
    // An error from either loop leaves here: once it is set, neither loop reads another element.
    // Smiles and items added before the error stay in the document.
    if (error)
        return error;
    // 7.
    const platform::XmlElement closedCaption = root.firstChildElement(QStringLiteral("closedCaptionItemUniqueID"));
    // This comes after the items because the ID is looked up among those already added. An ID that
    // matches no item, or one that is not a movie, is ignored.
    if (!closedCaption.isNull()) {
        if (auto movie = std::dynamic_pointer_cast<KVRCGMovieItem>(itemWithUniqueID(closedCaption.text().trimmed())))
            setClosedCaptionItem(movie);
    }
    // 8. A condition equal to an offered one selects that one.
    for (const bool start : {true, false}) {
        const platform::XmlElement element =
            root.firstChildElement(start ? QStringLiteral("startCondition") : QStringLiteral("stopCondition"));
        if (element.isNull())
            continue;
        KVRCondition::Ptr read = KVRCondition::createWithXMLElement(element, *this, &error);
        if (error)
            return error;
        // Neither a condition nor an error: the selection stays as it is.
        if (!read)
            continue;
        const QList<KVRCondition::Ptr> offered = start ? possibleStartConditions() : possibleStopConditions();
        KVRCondition::Ptr selected;
        for (const auto &condition : offered) {
            if (condition && condition->isEqualTo(read.get())) {
                selected = condition;
                break;
            }
        }
        // A condition that is not on offer is added before it is selected, so the selected object
        // is one of the possible ones whichever way it was found.
        if (!selected) {
            selected = read;
            if (start)
                addPossibleStartConditions({read});
            else
                addPossibleStopConditions({read});
        }
        if (start)
            setSelectedStartCondition(selected);
        else
            setSelectedStopCondition(selected);
    }
    // 9.
    updateProjectDuration();
    // 2 when no item is still getting ready for playback, 1 when at least one is. It is worked out
    // last, when all items have been added.
    setLoadingStatus(notReadyForPlaybackItems().isEmpty() ? 2 : 1);
    return {};
}

KVRCGProjectDocument::ItemPtr KVRCGProjectDocument::itemFromXMLElement(
    const platform::XmlElement &element, const std::shared_ptr<KVRCGProjectDocument> &project,
    platform::Error *outError)
{
    // The project holds its items by shared pointer, so items are offered a weak one back. A
    // strong one would close a ring in which neither side is ever freed.
    const std::weak_ptr<KVRCGProjectInterface> weak =
        std::static_pointer_cast<KVRCGProjectInterface>(project);
    return KVRCGItemRegistry::shared().itemFromXMLElement(element, weak, outError);
}

// --- Writing ----------------------------------------------------------------------

platform::XmlElement KVRCGProjectDocument::XMLElement() const
{
    platform::XmlElement root(QStringLiteral("CGProject"));
    const KVRDisplayMode::Ptr mode = displayMode();
    root.setAttribute(QStringLiteral("title"), title());
    root.setAttribute(QStringLiteral("collectAssets"),
                      collectsAssets() ? QStringLiteral("true") : QStringLiteral("false"));
    // Without a display mode the size, rate and scan attributes are all left out.
    if (mode) {
        root.setAttribute(QStringLiteral("width"), QString::number(mode->width()));
        const int32_t displayWidth = mode->displayWidth().value_or(mode->width());
        // A mode of 1440 shown at 1920 writes displayWidth 1920; a mode of 1920 shown at 1920
        // writes none, and the reader fills in the width.
        if (displayWidth != mode->width())
            root.setAttribute(QStringLiteral("displayWidth"), QString::number(displayWidth));
        root.setAttribute(QStringLiteral("height"), QString::number(mode->height()));
        // Two decimals, a point whatever the user's locale.
        root.setAttribute(QStringLiteral("framesPerSeconds"), QString::asprintf("%0.2f", mode->frameRate()));
        root.setAttribute(QStringLiteral("interlaced"),
                          mode->interlaced() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    root.setAttribute(QStringLiteral("uniqueID"), uniqueID());

    platform::XmlElement items(QStringLiteral("items"));
    {
        // The lock is held while the items write themselves, so the list cannot change under the
        // loop. It is released before the lock of the smiles is taken; the two are not held
        // together here.
        std::lock_guard lock(m_itemsLock);
        for (const auto &item : m_items)
            items.appendChild(item->XMLElement());
    }
    // Items stand before smiles in the file although they are loaded after them. The reader finds
    // each group by its element name, so this order does not decide the order of loading.
    root.appendChild(items);
    platform::XmlElement smiles(QStringLiteral("smiles"));
    {
        std::lock_guard lock(m_smilesLock);
        for (const auto &smile : m_smilesArray)
            smiles.appendChild(smile->XMLElement());
    }
    root.appendChild(smiles);
    if (const auto closedCaption = closedCaptionItem())
        root.appendChild(QStringLiteral("closedCaptionItemUniqueID"), closedCaption->uniqueID());
    // Compared as a pointer, so "none" is recognised by being this shared object, not by its
    // contents. It is written as no element at all, and the reader leaves the selection alone when
    // the element is absent.
    const KVRCondition::Ptr none = KVRCondition::noneCondition();
    if (const auto start = selectedStartCondition(); start && start != none) {
        platform::XmlElement element = start->XMLElement();
        // The condition's own element name is replaced, because the reader tells start from stop
        // by the name alone.
        element.setName(QStringLiteral("startCondition"));
        root.appendChild(element);
    }
    if (const auto stop = selectedStopCondition(); stop && stop != none) {
        platform::XmlElement element = stop->XMLElement();
        element.setName(QStringLiteral("stopCondition"));
        root.appendChild(element);
    }
    // Written even without a preview, as an empty element; the reader ignores a thumbnail that
    // decodes to nothing.
    root.appendChild(QStringLiteral("thumbnail"), QString::fromLatin1(previewData().toBase64()));
    return root;
}

platform::Result<QByteArray> KVRCGProjectDocument::dataOfType(const QString &type) const
{
    if (type != kDocumentType)
        return projectError(kErrorUnsupportedType, QStringLiteral("Graphics projects are only written as %1.")
                                                        .arg(kDocumentType));
    return platform::XmlDocument(XMLElement()).toData();
}

platform::Result<std::shared_ptr<platform::FileWrapper>> KVRCGProjectDocument::fileWrapperOfType(
    const QString &type) const
{
    auto package = platform::FileWrapper::directory();
    std::shared_ptr<platform::FileWrapper> assets;
    if (collectsAssets()) {
        assets = platform::FileWrapper::directory(kAssetsFolderName);
        const auto source = documentFileWrapper();
        // Both lists are copied under their locks and walked afterwards, so no lock is held while
        // media is read. Only entries that a smile or an item refers to are copied, so media
        // nobody uses any more drops out of the package at the next save.
        ItemList referring;
        {
            std::lock_guard lock(m_smilesLock);
            referring += m_smilesArray;
        }
        {
            std::lock_guard lock(m_itemsLock);
            referring += m_items;
        }
        for (const auto &item : referring) {
            const auto *asset = dynamic_cast<const KVRCGAssetItem *>(item.get());
            if (!asset || asset->assetWrapperID().isEmpty())
                continue;
            // "frames/0001.png" gives "frames": the folder is copied as a whole, not just the file
            // the ID names.
            const QString entryName = asset->assetWrapperID().section(QLatin1Char('/'), 0, 0);
            if (assets->fileWrapperNamed(entryName))
                continue; // two items on one asset
            const auto entry = source ? source->fileWrapperNamed(entryName) : nullptr;
            if (!entry)
                continue;
            if (auto copy = copyOfWrapper(entry, entryName))
                (void)assets->addFileWrapper(copy);
            else
                KVRConsole::log(QStringLiteral("The asset '%1' cannot be read").arg(entryName));
        }
    }
    // A type that is not supported or a failed serialisation ends the save with an error, while an
    // asset that cannot be read only costs a console line.
    auto data = dataOfType(type);
    if (!data)
        return data.error();
    // When assets are collected, the folder is added even if nothing was copied into it.
    if (assets)
        (void)package->addFileWrapper(assets);
    (void)package->addRegularFile(*data, kProjectFileName);
    return package;
}

platform::Error KVRCGProjectDocument::writeToURL(const QUrl &url, const QString &type, SaveOperation operation,
                                                 const QUrl &originalContentsURL)
{
    // A project saved under another name is a project of its own. The new ID has to be set before
    // the framework writes, since XMLElement takes it from the document.
    if (operation == SaveOperation::SaveAs)
        setUniqueIDValue(GenerateUniqueID::generateUniqueID());
    return platform::Document::writeToURL(url, type, operation, originalContentsURL);
}

void KVRCGProjectDocument::setUniqueIDValue(const QString &uniqueID)
{
    // Both notifications are sent outside the lock, so an observer that reads a value guarded by
    // the same lock does not wait for its own thread.
    willChange(QStringLiteral("uniqueID"));
    {
        std::lock_guard lock(m_valuesLock);
        m_uniqueID = uniqueID;
    }
    didChange(QStringLiteral("uniqueID"));
}

// --- Assets -------------------------------------------------------------------------

void KVRCGProjectDocument::addOrUpdateFileWrapperWithItem(const ItemPtr &item)
{
    auto *asset = dynamic_cast<KVRCGAssetItem *>(item.get());
    if (!asset)
        return;
    const QString assetID = asset->assetUniqueID();
    if (assetID.isEmpty())
        return;
    // setFileURL is moving this item onto its copy inside the package. The entry exists already,
    // so the item gets the entry's name back and the media is not collected a second time.
    if (const auto repointed = m_repointedWrapperIDs.constFind(item.get());
        repointed != m_repointedWrapperIDs.constEnd()) {
        asset->setAssetWrapperID(repointed.value());
        keepAssetEntry(*asset, repointed.value());
        return;
    }
    const auto assets = documentFileWrapper();
    {
        std::lock_guard lock(m_valuesLock);
        // Items with the same asset ID share one entry: a later item takes the name recorded for
        // an earlier one, and its file is not copied again.
        const auto known = m_assetIDToAssetKey.constFind(assetID);
        if (known != m_assetIDToAssetKey.constEnd())
            asset->setAssetWrapperID(known.value());
    }
    const QString current = asset->assetWrapperID();
    // Just the first part is looked up, so "frames/0001.png" needs an entry "frames". A name with
    // no entry in the folder falls through, and the media is collected anew from the item's URL.
    if (!current.isEmpty() && assets->fileWrapperNamed(current.section(QLatin1Char('/'), 0, 0))) {
        {
            std::lock_guard lock(m_valuesLock);
            m_assetIDToAssetKey.insert(assetID, current);
        }
        KVRConsole::log(QStringLiteral("2setting '%1' for key '%2'").arg(current, assetID));
        return;
    }

    const QFileInfo file(asset->fileURL().toLocalFile());
    const QString fileName = file.fileName();
    // The test for greater than 0 keeps a leading dot in the name: ".still" is all base and has no
    // extension. "clip.v2.mov" splits into "clip.v2" and ".mov", and a name without a dot is all
    // base.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    const bool several = asset->hasFileURLs();
    auto nameWith = [&](int number) {
        // With "clip.mov" taken, the loop below tries "clip 2.mov", then "clip 3.mov". An asset of
        // several files gets a folder, which carries no extension: "shot.png" gives "shot", then
        // "shot 2".
        const QString stem = number < 2 ? base : QStringLiteral("%1 %2").arg(base).arg(number);
        return several ? stem : stem + extension;
    };
    QString name = nameWith(1);
    for (int number = 2; assets->fileWrapperNamed(name); ++number)
        name = nameWith(number);
    if (!platform::FileWrapper::isUsableFilename(name)) {
        KVRConsole::log(QStringLiteral("The media of '%1' cannot be collected").arg(file.filePath()));
        return;
    }

    std::shared_ptr<platform::FileWrapper> entry;
    QString firstFile;
    if (several) {
        entry = platform::FileWrapper::directory(name);
        for (const QUrl &url : asset->fileURLs()) {
            auto part = platform::FileWrapper::readFromPath(url.toLocalFile());
            if (!part || !(*part)->isRegularFile())
                continue;
            const QString partName = QFileInfo(url.toLocalFile()).fileName();
            (*part)->setPreferredFilename(partName);
            // The first file that was really added stands for the whole asset in the wrapper ID.
            // Parts that cannot be read are passed over, and the asset is given up only when none
            // is left.
            if (entry->addFileWrapper(*part) && firstFile.isEmpty())
                firstFile = partName;
        }
        if (firstFile.isEmpty()) {
            KVRConsole::log(QStringLiteral("No file of '%1' can be read").arg(file.filePath()));
            return;
        }
    } else {
        auto read = platform::FileWrapper::readFromPath(file.filePath());
        if (!read) {
            KVRConsole::log(read.error().description());
            return;
        }
        if (!(*read)->isRegularFile()) {
            KVRConsole::log(QStringLiteral("'%1' is not a file").arg(file.filePath()));
            return;
        }
        entry = *read;
        entry->setPreferredFilename(name);
    }
    auto added = assets->addFileWrapper(entry);
    if (!added) {
        KVRConsole::log(added.error().description());
        return;
    }
    // The ID is built from the name the folder reports for the new entry and not from the name
    // asked for. For a folder it becomes "shot/shot.png", the two-part form that isSafeWrapperID
    // accepts.
    QString wrapperID = *added;
    if (several)
        wrapperID += QLatin1Char('/') + firstFile;
    asset->setAssetWrapperID(wrapperID);
    {
        std::lock_guard lock(m_valuesLock);
        m_assetIDToAssetKey.insert(assetID, wrapperID);
    }
    KVRConsole::log(QStringLiteral("1setting '%1' for key '%2'").arg(wrapperID, assetID));
}

QUrl KVRCGProjectDocument::assetURLForItem(const KVRCGAssetItem &item) const
{
    const QString wrapperID = item.assetWrapperID();
    if (wrapperID.isEmpty() || !fileURL().isLocalFile() || !isSafeWrapperID(wrapperID))
        return {};
    // The copy must be inside this package's Assets once links are
    // resolved.
    const QString packagePath = QFileInfo(fileURL().toLocalFile()).canonicalFilePath();
    // canonicalFilePath resolves every link and is empty for a path that does not exist, so a
    // package that has not been written yet ends at the test below with an empty URL.
    const QString assetsPath = QFileInfo(fileURL().toLocalFile() + QLatin1Char('/') + kAssetsFolderName)
                                   .canonicalFilePath();
    // "Assets" itself must be this package's own folder, not a link away.
    if (packagePath.isEmpty() || assetsPath != packagePath + QLatin1Char('/') + kAssetsFolderName)
        return {};
    const QString resolved =
        QFileInfo(fileURL().toLocalFile() + QLatin1Char('/') + kAssetsFolderName + QLatin1Char('/') + wrapperID)
            .canonicalFilePath();
    // The slash is part of the comparison: without it a neighbour such as "Assets2/clip.mov" would
    // also start with the path of "Assets".
    if (resolved.isEmpty() || !resolved.startsWith(assetsPath + QLatin1Char('/')))
        return {};
    // Only a regular file or a folder: a FIFO or a device put in the
    // package would block or never end when the item reads it.
    struct stat status {};
    if (::stat(QFile::encodeName(resolved).constData(), &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        return {};
    // The URL is built from the document's own path and not from the resolved one, so setFileURL
    // gets the same URL each time and can tell that an item already shows its copy.
    return QUrl::fromLocalFile(fileURL().toLocalFile() + QLatin1Char('/') + kAssetsFolderName + QLatin1Char('/')
                               + wrapperID);
}

void KVRCGProjectDocument::setFileURL(const QUrl &url)
{
    // This has to come first, because assetURLForItem builds its paths from the document's URL.
    platform::Document::setFileURL(url);
    ItemList assetItems = items();
    assetItems += smilesArray();
    // Moving items to their copies follows from the document's new place and is not an edit to
    // undo.
    undoManager().disableUndoRegistration();
    for (const auto &item : assetItems) {
        auto *asset = dynamic_cast<KVRCGAssetItem *>(item.get());
        if (!asset)
            continue;
        const QUrl copy = assetURLForItem(*asset);
        // An item with no copy in the package keeps the URL it has, and one that already shows its
        // copy is not set again.
        if (copy.isEmpty() || copy == asset->fileURL())
            continue;
        // The copy has an identity of its own, which would empty the
        // item's entry name: the item keeps naming the entry it shows.
        const QString wrapperID = asset->assetWrapperID();
        // The entry exists just for the length of the setFileURL call, during which
        // addOrUpdateFileWrapperWithItem can find it. The key is a plain pointer, valid because
        // assetItems keeps the item alive.
        m_repointedWrapperIDs.insert(item.get(), wrapperID);
        asset->setFileURL(copy);
        m_repointedWrapperIDs.remove(item.get());
        // Covers the case where the name was lost and not put back during the call; the result is
        // then the same as in the repointed branch of addOrUpdateFileWrapperWithItem.
        if (asset->assetWrapperID() != wrapperID) {
            asset->setAssetWrapperID(wrapperID);
            keepAssetEntry(*asset, wrapperID);
        }
    }
    undoManager().enableUndoRegistration();
}

// The item's asset ID can change with its URL, so the entry is recorded under the present one. A
// former ID is not removed and still leads to the same entry. The lock is taken in here, so
// callers come without it.
void KVRCGProjectDocument::keepAssetEntry(const KVRCGAssetItem &asset, const QString &wrapperID)
{
    const QString assetID = asset.assetUniqueID();
    if (assetID.isEmpty())
        return;
    std::lock_guard lock(m_valuesLock);
    m_assetIDToAssetKey.insert(assetID, wrapperID);
}

// A plain sum of what each item and smile reports; two items on one asset both add their figure.
// The first lock is released before the second is taken.
uint64_t KVRCGProjectDocument::assetsBytesCount() const
{
    uint64_t count = 0;
    {
        std::lock_guard lock(m_itemsLock);
        for (const auto &item : m_items)
            count += item->assetsBytesCount();
    }
    std::lock_guard lock(m_smilesLock);
    for (const auto &smile : m_smilesArray)
        count += smile->assetsBytesCount();
    return count;
}

void KVRCGProjectDocument::presentedItemDidChange()
{
    const QDateTime now = packageModificationDate();
    if (!now.isValid())
        return;
    // Dates are compared in whole seconds, so a change from 5.2 to 5.9 seconds past the minute
    // counts as none. Without a valid kept date the change is reported.
    const QDateTime kept = lastModificationDateWhenOpeningDocument();
    if (kept.isValid() && kept.toSecsSinceEpoch() == now.toSecsSinceEpoch())
        return;
    // The watcher may report one change several times.
    if (m_lastReportedContentChangeDate.isValid()
        && m_lastReportedContentChangeDate.toSecsSinceEpoch() == now.toSecsSinceEpoch())
        return;
    // Noted before the block is queued, so a repeated notice for the same second is dropped even
    // if the delegate has not been told yet.
    m_lastReportedContentChangeDate = now;
    // The queued block does not keep the document alive: if the document goes first, the report is
    // dropped. The delegate is looked up when the block runs, on the main queue.
    const std::weak_ptr<platform::Document> weak = weak_from_this();
    platform::Dispatch::mainQueue()->async([weak] {
        auto document = std::static_pointer_cast<KVRCGProjectDocument>(weak.lock());
        if (document && document->delegate())
            document->delegate()->CGProjectDocumentContentDidChanged(*document);
    });
}
