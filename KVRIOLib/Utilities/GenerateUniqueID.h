#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// New identity texts for playlist items, playlist documents and graphic
// items, and identity texts of media files that graphic items store for the
// asset behind them.
//
// Class operations only; every one may be called from any thread.
class GenerateUniqueID
{
public:
    GenerateUniqueID() = delete;

    // A random (version 4) UUID in its 36-character form, upper-case hex
    // digits: "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
    static QString generateUniqueID();

    // The identity text of a media file: five groups of four characters
    // (A-Z and 2-7) joined by "-", the same each time it is computed for the
    // same file in the same state, and the same in every build (graphics
    // projects store it). It is a keyed hash of the file's name, creation
    // date, modification date and size, so a rename, a new modification date
    // or a new size give another text.
    //
    // The creation date is the file system's birth time; where the file
    // system keeps none, the identity rests on the other three attributes.
    // Dates and size are those of the file a symbolic link points to.
    //
    // Nothing for an empty or non-file URL and for a file that cannot be
    // examined (missing, no access).
    static std::optional<QString> hashStringForFileAtURL(const QUrl &url);

    // The identity text of a set of files: a keyed hash of each file's
    // attributes by file name (a later file of the same name replaces an
    // earlier one). Nothing when the list is empty or any file cannot be
    // examined.
    static std::optional<QString> hashStringForFileAtURLs(const QList<QUrl> &urls);
};
