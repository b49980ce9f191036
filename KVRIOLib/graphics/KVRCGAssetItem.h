#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// An item that shows files (image, image-sequence and movie items), as a
// graphics project sees it: the project stores one copy of each file in
// its "Assets" folder, names the item's entry there (the wrapper ID) and
// points the item at that copy, keeping the file the user chose
// (originalFileURL) beside it.
//
// Threads: the implementing item states its own; the project calls on the
// main thread.
class KVRCGAssetItem
{
public:
    virtual ~KVRCGAssetItem() = default;

    // The name of the item's entry in the project's "Assets" folder.
    virtual QString assetWrapperID() const = 0;
    virtual void setAssetWrapperID(const QString &assetWrapperID) = 0;
    // The file the item shows.
    virtual QUrl fileURL() const = 0;
    virtual void setFileURL(const QUrl &url) = 0;
    // The file the user chose before the project collected it.
    virtual QUrl originalFileURL() const = 0;
    virtual void setOriginalFileURL(const QUrl &url) = 0;
    // The user's choice: the original file and the file shown both.
    virtual void setURL(const QUrl &url) = 0;
    // The content identity of the file (null while there is none).
    virtual QString assetUniqueID() const = 0;
    // Whether the item is made of several files, and which (fileURLs).
    virtual bool hasFileURLs() const { return false; }
    virtual QList<QUrl> fileURLs() const { return {}; }
};
