#pragma once

#include <QUrl>

namespace URLAdditions {

// The URL of the item a file URL leads to, with every symbolic link in its
// path resolved (links to links included). There are no alias files on this
// platform, so only symbolic links are followed. A URL that isn't a local
// file, or whose path can't be resolved (a missing file, a dangling link, a
// loop), is answered unchanged.
QUrl URLByResolvingSymlinksAndAliasesInPath(const QUrl &url);

} // namespace URLAdditions
