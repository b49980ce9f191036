#pragma once

// What the elements of the items with a file (image, movie) share when they
// write and read their paths. Any thread.

#include "platform/XmlElement.h"

#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <optional>

namespace KVRCGAssetFilePaths {

// The path written for a URL: a local file's path, another URL's path, ""
// for none.
inline QString pathOf(const QUrl &url)
{
    if (url.isEmpty())
        return QStringLiteral("");
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// A local file that exists now.
inline bool isReachable(const QUrl &url)
{
    return url.isLocalFile() && !url.toLocalFile().isEmpty() && QFileInfo::exists(url.toLocalFile());
}

// A child's text, with an empty text read as no child: the elements write ""
// for a file they do not have.
inline std::optional<QString> nonEmptyChildText(const platform::XmlElement &element, const QString &name)
{
    std::optional<QString> text = element.childText(name);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace KVRCGAssetFilePaths
