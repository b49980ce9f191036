#pragma once

#include "platform/FileWrapper.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <variant>

// Zips a block of data or a file wrapper (a file, or a folder with everything
// in it) into a zip archive held in memory, with libzip. The archive holds
// one top entry named by the file name: the data or the wrapper's file, or
// the folder as "name/" with its files and folders below it (empty files and
// empty folders included). Names are stored as UTF-8.
//
// Nothing is written to disk: the archive is built from the wrapper's
// contents, so no file of the user's can be overwritten or removed on the way.
//
// Threads: any thread; a wrapper tree is read by one thread at a time (see
// FileWrapper).
class Zipper
{
public:
    using Zippable = std::variant<QByteArray, std::shared_ptr<platform::FileWrapper>>;

    // The archive's bytes, or a null array when nothing could be zipped: a
    // null wrapper, a file name that is not a single usable path component
    // (FileWrapper::isUsableFilename), a file of the wrapper that cannot be
    // read, or a failure of the archive itself (each logged). *result, when
    // given, is true exactly when the archive is answered.
    static QByteArray zip(const Zippable &object, const QString &fileName, bool *result);
};
