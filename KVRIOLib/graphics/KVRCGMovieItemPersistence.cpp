// KVRCGMovieItem: the "movie" element and the choice of its file, the
// dictionary form, remote control, the undo keys and names, setting by key.

#include "KVRIOLib/graphics/KVRCGMovieItem.h"

#include "KVRIOLib/graphics/KVRCGAssetFilePaths.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "platform/XmlValue.h"

namespace {

// These names are the stored format: XMLElement() writes the children under them and
// initWithXMLElement() looks them up again. If one is changed, that setting in existing projects
// goes unread without an error, since a missing child is skipped.
const QString kMoviePathName = QStringLiteral("moviePath");
const QString kOriginalPathName = QStringLiteral("originalPath");
const QString kLoopName = QStringLiteral("loop");
const QString kAllowTorvexaResizeName = QStringLiteral("allowTorvexaResize");
const QString kPremultiplyByAlphaName = QStringLiteral("premultiplyByAlpha");
const QString kInvertFieldOrderName = QStringLiteral("invertFieldOrder");
const QString kAssetIDName = QStringLiteral("assetID");

} // namespace

using KVRCGAssetFilePaths::isReachable;
using KVRCGAssetFilePaths::nonEmptyChildText;
using KVRCGAssetFilePaths::pathOf;

// --- The "movie" element ---------------------------------------------------------------------

platform::XmlElement KVRCGMovieItem::XMLElement() const
{
    // The base class supplies the element and its own children; only the tag is exchanged for this
    // item's type key. The four switches are written even when false, so that loading can restore
    // an explicit false.
    platform::XmlElement element = KVRCGQueuePlayerItem::XMLElement();
    element.setName(CGItemTypeKey());
    element.appendChild(kMoviePathName, moviePath());
    element.appendChild(kOriginalPathName, pathOf(originalFileURL()));
    element.appendChild(kLoopName, platform::XmlValue::fromBool(loop()));
    element.appendChild(kAllowTorvexaResizeName, platform::XmlValue::fromBool(allowTorvexaResize()));
    element.appendChild(kPremultiplyByAlphaName, platform::XmlValue::fromBool(shouldPremultiplyByAlpha()));
    element.appendChild(kInvertFieldOrderName, platform::XmlValue::fromBool(explicitInvertFieldOrder()));
    element.appendChild(kAssetIDName, assetWrapperID());
    return element;
}

bool KVRCGMovieItem::initWithXMLElement(const platform::XmlElement &element,
                                        const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError)
{
    // The base class reads its share first, and its refusal ends loading before a movie setting is
    // touched. After this point the method returns true on each path, even if no movie file can be
    // found.
    if (!KVRCGQueuePlayerItem::initWithXMLElement(element, project, outError))
        return false;

    // An absent child leaves the switch at the value the item already has; it is not forced to
    // false.
    if (const std::optional<QString> text = element.childText(kLoopName))
        setLoop(platform::XmlValue::toBool(*text));
    if (const std::optional<QString> text = element.childText(kAllowTorvexaResizeName))
        setAllowTorvexaResize(platform::XmlValue::toBool(*text));
    if (const std::optional<QString> text = element.childText(kPremultiplyByAlphaName))
        setShouldPremultiplyByAlpha(platform::XmlValue::toBool(*text));
    if (const std::optional<QString> text = element.childText(kInvertFieldOrderName))
        setExplicitInvertFieldOrder(platform::XmlValue::toBool(*text));
    if (isLiveItem())
        return true;

    // Set before the search below, because originalFileURL() is one of its candidates. The path is
    // kept even when the file is not there now.
    if (const std::optional<QString> originalPath = nonEmptyChildText(element, kOriginalPathName))
        setOriginalFileURL(QUrl::fromLocalFile(*originalPath));
    // The stored ID is put in place before the project is asked for this item's asset, and again
    // after setFileURL(), so the item ends up with the stored ID whatever setting the file does to
    // it.
    const std::optional<QString> assetID = element.childText(kAssetIDName);
    if (assetID)
        setAssetWrapperID(*assetID);

    // The project's own copy first, then the files as the user left them.
    QUrl chosen;
    const std::optional<QString> moviePathText = nonEmptyChildText(element, kMoviePathName);
    const QUrl movieURL = moviePathText ? QUrl::fromLocalFile(*moviePathText) : QUrl();
    if (const std::shared_ptr<KVRCGProjectInterface> document = CGProject()) {
        const QUrl asset = document->assetURLForItem(*this);
        if (isReachable(asset))
            chosen = asset;
    }
    if (chosen.isEmpty() && isReachable(movieURL))
        chosen = movieURL;
    if (chosen.isEmpty() && isReachable(originalFileURL()))
        chosen = originalFileURL();
    // Nothing could be reached, so the stored movie path is used as it stands and the item keeps
    // pointing at the place where its file was. If that path is missing too, chosen stays empty,
    // even when an original path was stored.
    if (chosen.isEmpty())
        chosen = movieURL;

    if (chosen.isEmpty()) {
        // The item still exists, without a file: the project shows it offline.
        if (outError)
            *outError = platform::Error(QStringLiteral("Invalid URL"), 0);
        // Success and a filled outError go together here, so a caller must not take the error
        // object alone as a sign of a failed load.
        return true;
    }
    setFileURL(chosen);
    if (assetID)
        setAssetWrapperID(*assetID);
    return true;
}

// --- Dictionary and remote control ---------------------------------------------------------------

QVariantMap KVRCGMovieItem::dictionaryRepresentation() const
{
    QVariantMap dictionary = KVRCGQueuePlayerItem::dictionaryRepresentation();
    dictionary.insert(kMoviePathKey, moviePath());
    return dictionary;
}

// Checks without applying. A missing movie path passes, while a present one must be exactly a
// string: a number is refused although QVariant could convert it. The key is taken out before the
// base class checks the rest, so that class is not asked about a key handled here.
bool KVRCGMovieItem::canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const
{
    const auto found = dictionary.constFind(kMoviePathKey);
    if (found != dictionary.cend() && found.value().typeId() != QMetaType::QString) {
        if (outErrorString) {
            *outErrorString =
                QStringLiteral("Wrong type for MovieItem '%1' property. Expected type 'string'").arg(kMoviePathKey);
        }
        return false;
    }
    QVariantMap rest = dictionary;
    rest.remove(kMoviePathKey);
    return KVRCGQueuePlayerItem::canApplyValuesFromRESTDictionary(rest, outErrorString);
}

// Reports no errors of its own, so canApplyValuesFromRESTDictionary() has to be asked first: a
// movie path of another type is passed over here without a message, and the result is true all the
// same.
bool KVRCGMovieItem::applyValuesFromRESTDictionary(const QVariantMap &dictionary)
{
    const auto found = dictionary.constFind(kMoviePathKey);
    if (found != dictionary.cend() && found.value().typeId() == QMetaType::QString)
        setURL(QUrl::fromLocalFile(found.value().toString()));
    QVariantMap rest = dictionary;
    rest.remove(kMoviePathKey);
    KVRCGQueuePlayerItem::applyValuesFromRESTDictionary(rest);
    return true;
}

// --- Undo and setting by key --------------------------------------------------------------------

QSet<QString> KVRCGMovieItem::keysForValuesToObserveForUndo() const
{
    // The project asks for this set both when it starts and when it stops observing an item, so
    // the answer must not depend on state that changes while the item is in a project. A key added
    // here also needs a branch in setValueForKey(), through which old values can return.
    QSet<QString> keys = KVRCGQueuePlayerItem::keysForValuesToObserveForUndo();
    keys.insert(kOriginalFileURLKey);
    keys.insert(kFileURLKey);
    keys.insert(kLoopKey);
    keys.insert(kExplicitInvertFieldOrderKey);
    keys.insert(kShouldPremultiplyByAlphaKey);
    keys.insert(kAllowTorvexaResizeKey);
    return keys;
}

QString KVRCGMovieItem::presentablePropertyNameForKey(const QString &key) const
{
    // Both file keys give the same name, so a relink that changes the two URLs in one undo group
    // keeps this title instead of counting as a change to several properties.
    if (key == kFileURLKey || key == kOriginalFileURLKey)
        return QStringLiteral("Movie Relink");
    if (key == kLoopKey)
        return QStringLiteral("Movie is looping");
    if (key == kExplicitInvertFieldOrderKey)
        return QStringLiteral("Invert Movie Fields Priority");
    if (key == kShouldPremultiplyByAlphaKey)
        return QStringLiteral("Movie with Premultiplied Alpha");
    if (key == kAllowTorvexaResizeKey)
        return QStringLiteral("Torvexa Resize is enabled");
    return KVRCGQueuePlayerItem::presentablePropertyNameForKey(key);
}

bool KVRCGMovieItem::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kFileURLKey || key == kOriginalFileURLKey) {
        // An invalid value passes this test and becomes an empty QUrl below, which restores a URL
        // that was not set. A valid value of another type, such as a plain string, goes to the
        // base class instead of being converted.
        if (value.isValid() && value.typeId() != QMetaType::QUrl)
            return KVRCGQueuePlayerItem::setValueForKey(key, value);
        if (key == kFileURLKey)
            setFileURL(value.toUrl());
        else
            setOriginalFileURL(value.toUrl());
        return true;
    }
    if (key == kLoopKey) {
        setLoop(value.toBool());
        return true;
    }
    if (key == kExplicitInvertFieldOrderKey) {
        setExplicitInvertFieldOrder(value.toBool());
        return true;
    }
    if (key == kShouldPremultiplyByAlphaKey) {
        setShouldPremultiplyByAlpha(value.toBool());
        return true;
    }
    if (key == kAllowTorvexaResizeKey) {
        setAllowTorvexaResize(value.toBool());
        return true;
    }
    return KVRCGQueuePlayerItem::setValueForKey(key, value);
}

QVariant KVRCGMovieItem::valueForKey(const QString &key) const
{
    if (key == kFileURLKey)
        return QVariant(fileURL());
    if (key == kOriginalFileURLKey)
        return QVariant(originalFileURL());
    if (key == kMoviePathKey)
        return QVariant(moviePath());
    if (key == kLoopKey)
        return QVariant(loop());
    if (key == kExplicitInvertFieldOrderKey)
        return QVariant(explicitInvertFieldOrder());
    if (key == kShouldPremultiplyByAlphaKey)
        return QVariant(shouldPremultiplyByAlpha());
    if (key == kAllowTorvexaResizeKey)
        return QVariant(allowTorvexaResize());
    if (key == kMediaFileInfoKey)
        return QVariant(mediaFileInfo());
    if (key == QStringLiteral("validityStatus"))
        return QVariant(qulonglong(validityStatus()));
    if (key == QStringLiteral("validityString"))
        return QVariant(validityString());
    if (key == QStringLiteral("validityImage"))
        return QVariant::fromValue(validityImage());
    if (key == QStringLiteral("errorDescription"))
        return QVariant(errorDescription());
    if (key == QStringLiteral("warningDescription"))
        return QVariant(warningDescription());
    if (key == QStringLiteral("assetWrapperID"))
        return QVariant(assetWrapperID());
    if (key == QStringLiteral("assetUniqueID"))
        return QVariant(assetUniqueID());
    return KVRCGQueuePlayerItem::valueForKey(key);
}

QStringList KVRCGMovieItem::keyPathsAffectingKey(const QString &key) const
{
    // Computed values have no setter that would announce them; observers hear of them when one of
    // the keys returned here changes.
    if (key == QStringLiteral("validityString") || key == QStringLiteral("validityImage"))
        return {kMediaFileInfoKey, QStringLiteral("validityStatus")};
    if (key == kMoviePathKey)
        return {kFileURLKey};
    return KVRCGQueuePlayerItem::keyPathsAffectingKey(key);
}
