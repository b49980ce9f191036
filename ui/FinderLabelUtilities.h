#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>

// The colour label of a file, as the playlist rows show it: read from the
// file's tags (platform/FileLabels).
//
// Main thread only (the images come from the application's image cache).
class FinderLabelUtilities
{
public:
    FinderLabelUtilities() = delete;

    // The file's label number; 0 for an empty path or a file without one.
    static int32_t finderLabelIndexWithPath(const QString &path);
    // The label text of the file: the last of its tag names (any tag, not
    // only a colour); the empty text without tags or for an empty URL.
    static QString finderLabelWithURL(const QUrl &url);
    // The image named after the file's label number; a null image for no
    // label.
    static QImage finderLabelImageRepresentationWithURL(const QUrl &url);
    // The name of a label number's image: 1 "Gray", 2 "Green", 3 "Purple",
    // 4 "Blue", 5 "Yellow", 6 "Red", 7 "Orange"; the empty text otherwise.
    static QString imageNameForLabelIndex(int32_t index);
};
