// KVRCGImageItem: the "image" element and the choice of its file, the
// dictionary form, remote control, the undo keys and names, setting by key.

#include "KVRIOLib/graphics/KVRCGImageItem.h"

#include "KVRIOLib/graphics/KVRCGAssetFilePaths.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"

namespace {

// These are the child element names of the stored form. XMLElement and initWithXMLElement share
// them, so changing one text would leave earlier projects unread.
const QString kImagePathName = QStringLiteral("imagePath");
const QString kOriginalPathName = QStringLiteral("originalPath");
const QString kAssetIDName = QStringLiteral("assetID");
const QString kImageRelink = QStringLiteral("Image Relink");

} // namespace

using KVRCGAssetFilePaths::isReachable;
using KVRCGAssetFilePaths::nonEmptyChildText;
using KVRCGAssetFilePaths::pathOf;

// --- The "image" element --------------------------------------------------------------------

platform::XmlElement KVRCGImageItem::XMLElement() const
{
    // The base's element is extended, not rebuilt, so what the base stores stays in it.
    // CGItemTypeKey is virtual: called on a subclass, this already writes that subclass's type
    // name. originalPath is stored beside imagePath because the reader falls back on it when the
    // first file is gone.
    platform::XmlElement element = KVRCGItem::XMLElement();
    element.setName(CGItemTypeKey());
    element.appendChild(kImagePathName, imagePath());
    element.appendChild(kOriginalPathName, pathOf(originalFileURL()));
    element.appendChild(kAssetIDName, assetWrapperID());
    return element;
}

bool KVRCGImageItem::initWithXMLElement(const platform::XmlElement &element,
                                        const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError)
{
    // The base goes first and its failure ends the reading with outError as the base left it,
    // before any file field is touched.
    if (!KVRCGItem::initWithXMLElement(element, project, outError))
        return false;

    if (const std::optional<QString> originalPath = nonEmptyChildText(element, kOriginalPathName))
        setOriginalFileURL(fileURLOfPath(*originalPath));
    // Unlike the two paths, an assetID that is present but empty still counts as given. It is set
    // before the choice of the file because assetURLForItem below gets the item itself and can ask
    // it for the ID.
    const std::optional<QString> assetID = element.childText(kAssetIDName);
    if (assetID)
        setAssetWrapperID(*assetID);

    // The project's own copy first, then the files as the user left them.
    QUrl chosen;
    // Each step below runs only while chosen is still empty, so the first hit wins. Example: the
    // project has no copy, imagePath "/a/logo.png" is gone and originalPath "/b/logo.png" is
    // there; the second test fails, the third picks "/b/logo.png".
    const std::optional<QString> imagePathText = nonEmptyChildText(element, kImagePathName);
    const QUrl imageURL = imagePathText ? fileURLOfPath(*imagePathText) : QUrl();
    if (const std::shared_ptr<KVRCGProjectInterface> document = CGProject())
        chosen = document->assetURLForItem(*this);
    if (chosen.isEmpty() && imagePathText && isReachable(imageURL))
        chosen = imageURL;
    if (chosen.isEmpty() && isReachable(originalFileURL()))
        chosen = originalFileURL();
    // Nothing was reachable, so the stored path is kept as it is: the load then fails visibly, and
    // the next save still writes the path the user knew.
    if (chosen.isEmpty() && imagePathText)
        chosen = imageURL;

    // Without a file the item stays without one: missing files are no
    // reading error.
    if (!chosen.isEmpty()) {
        // setFileURL and not setURL: setURL would also overwrite originalFileURL, read above, with
        // the chosen copy. The call is virtual, so an image sequence builds its whole sequence
        // here.
        setFileURL(chosen);
        // setFileURL emptied the wrapper ID with the new file's identity.
        if (assetID)
            setAssetWrapperID(*assetID);
    }
    return true;
}

// --- Dictionary and remote control ---------------------------------------------------------------

QVariantMap KVRCGImageItem::dictionaryRepresentation() const
{
    QVariantMap dictionary = KVRCGItem::dictionaryRepresentation();
    dictionary.insert(kImagePathKey, imagePath());
    return dictionary;
}

bool KVRCGImageItem::canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const
{
    const auto found = dictionary.constFind(kImagePathKey);
    // An absent key passes. A present value must be a QString already; a number or a null is
    // refused even though QVariant could turn it into text.
    if (found != dictionary.cend() && found.value().typeId() != QMetaType::QString) {
        if (outErrorString) {
            *outErrorString =
                QStringLiteral("Wrong type for ImageItem '%1' property. Expected type 'string'").arg(kImagePathKey);
        }
        return false;
    }
    // The key is taken out because the base checks what it is given and this one has been dealt
    // with here.
    QVariantMap rest = dictionary;
    rest.remove(kImagePathKey);
    return KVRCGItem::canApplyValuesFromRESTDictionary(rest, outErrorString);
}

bool KVRCGImageItem::applyValuesFromRESTDictionary(const QVariantMap &dictionary)
{
    // The type is tested again, so a wrong value that was never checked is skipped instead of
    // becoming an empty path. setURL moves originalFileURL along with fileURL: a remote relink
    // replaces the user's file, not just the copy in use. An empty text gives the file URL that
    // never loads.
    const auto found = dictionary.constFind(kImagePathKey);
    // Always a local path: a text with a scheme is a file name like any other.
    if (found != dictionary.cend() && found.value().typeId() == QMetaType::QString)
        setURL(fileURLOfPath(found.value().toString()));
    QVariantMap rest = dictionary;
    rest.remove(kImagePathKey);
    KVRCGItem::applyValuesFromRESTDictionary(rest);
    return true;
}

// --- Undo and setting by key --------------------------------------------------------------------

QSet<QString> KVRCGImageItem::keysForValuesToObserveForUndo() const
{
    // setURL changes both URLs, so both are observed; with only one of them, undoing a relink
    // would leave the other pointing at the new file.
    QSet<QString> keys = KVRCGItem::keysForValuesToObserveForUndo();
    keys.insert(kOriginalFileURLKey);
    keys.insert(kFileURLKey);
    return keys;
}

QString KVRCGImageItem::presentablePropertyNameForKey(const QString &key) const
{
    if (key == kFileURLKey || key == kOriginalFileURLKey)
        return kImageRelink;
    return KVRCGItem::presentablePropertyNameForKey(key);
}

bool KVRCGImageItem::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kFileURLKey || key == kOriginalFileURLKey) {
        // An invalid QVariant is let through, because undoing back to "no file" may carry no
        // value; toUrl then makes it an empty URL. A text is not converted to a URL here but left
        // to the base.
        if (value.isValid() && value.typeId() != QMetaType::QUrl)
            return KVRCGItem::setValueForKey(key, value); // the base's note on a value it cannot take
        const QUrl url = value.toUrl();
        if (key == kFileURLKey)
            setFileURL(url);
        else
            setOriginalFileURL(url);
        return true;
    }
    return KVRCGItem::setValueForKey(key, value);
}

QVariant KVRCGImageItem::valueForKey(const QString &key) const
{
    if (key == kFileURLKey)
        return QVariant(fileURL());
    if (key == kOriginalFileURLKey)
        return QVariant(originalFileURL());
    if (key == kImagePathKey)
        return QVariant(imagePath());
    if (key == kWarningsKey)
        return QVariant(warnings());
    if (key == kErrorsKey)
        return QVariant(errors());
    if (key == QStringLiteral("warningDescription"))
        return QVariant(warningDescription());
    if (key == QStringLiteral("errorDescription"))
        return QVariant(errorDescription());
    if (key == QStringLiteral("assetWrapperID"))
        return QVariant(assetWrapperID());
    if (key == QStringLiteral("assetUniqueID"))
        return QVariant(assetUniqueID());
    // QImage belongs to Qt's GUI module, so QVariant has no constructor of its own for it and
    // fromValue is needed.
    if (key == kPreviewImageKey)
        return QVariant::fromValue(previewImage());
    return KVRCGItem::valueForKey(key);
}

QStringList KVRCGImageItem::keyPathsAffectingKey(const QString &key) const
{
    // These keys have no stored value: each is worked out from the key returned here, so a change
    // notice for that one has to reach their observers too.
    if (key == QStringLiteral("warningDescription") || key == QStringLiteral("hasWarnings"))
        return {kWarningsKey};
    if (key == QStringLiteral("errorDescription") || key == QStringLiteral("hasErrors"))
        return {kErrorsKey};
    if (key == kImagePathKey)
        return {kFileURLKey};
    return KVRCGItem::keyPathsAffectingKey(key);
}
