/*
 * Looks up a file's colour label as a number, a text or an image. The number and the image both go
 * through PlaylistItem's label index, while the text is read from the tags directly, so the text
 * need not match the image's name.
 */
#include "ui/FinderLabelUtilities.h"

#include "platform/FileLabels.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaylistTableCellView.h"

int32_t FinderLabelUtilities::finderLabelIndexWithPath(const QString &path)
{
    if (path.isEmpty())
        return 0;
    return PlaylistItem::finderLabelIndexForFileURL(QUrl::fromLocalFile(path));
}

QString FinderLabelUtilities::finderLabelWithURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    const QStringList tags = platform::FileLabels::tagsOfFile(url.toLocalFile());
    return tags.isEmpty() ? QString() : tags.constLast();
}

QImage FinderLabelUtilities::finderLabelImageRepresentationWithURL(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    // Index 6 becomes "Red" and that image is fetched; an index outside 1 to 7 gives an empty name
    // and so a null image, without a lookup.
    const QString name = imageNameForLabelIndex(PlaylistItem::finderLabelIndexForFileURL(url));
    return name.isEmpty() ? QImage() : PlaylistTableCellView::imageNamed(name);
}

QString FinderLabelUtilities::imageNameForLabelIndex(int32_t index)
{
    switch (index) {
    case 1: return QStringLiteral("Gray");
    case 2: return QStringLiteral("Green");
    case 3: return QStringLiteral("Purple");
    case 4: return QStringLiteral("Blue");
    case 5: return QStringLiteral("Yellow");
    case 6: return QStringLiteral("Red");
    case 7: return QStringLiteral("Orange");
    default: return QString();
    }
}
