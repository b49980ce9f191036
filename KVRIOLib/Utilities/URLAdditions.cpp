#include "KVRIOLib/Utilities/URLAdditions.h"

#include <QFileInfo>

namespace URLAdditions {

QUrl URLByResolvingSymlinksAndAliasesInPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    // canonicalFilePath() resolves every link of the path (realpath) and is
    // empty when the item doesn't exist.
    const QString resolved = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (resolved.isEmpty())
        return url;
    return QUrl::fromLocalFile(resolved);
}

} // namespace URLAdditions
