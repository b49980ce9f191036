#pragma once

#include "platform/Error.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform {

// The seven colour labels a file can carry, kept as tag names in the file's
// extended attribute "user.xdg.tags" (comma-separated), the way file managers
// that support tags read and write it. A label number is 0 (none) or 1 "Gray",
// 2 "Green", 3 "Purple", 4 "Blue", 5 "Yellow", 6 "Red", 7 "Orange".
//
// Any thread: each call reads or writes the attribute once and keeps nothing.
namespace FileLabels {

// The file's tags in their stored order, blanks dropped; empty for a file
// without the attribute, a missing file or a file system without user
// extended attributes.
QStringList tagsOfFile(const QString &path);

// The label number of the first tag (in order) that names a colour, compared
// without case; 0 when none does.
int32_t labelNumberForTags(const QStringList &tags);

// labelNumberForTags(tagsOfFile(path)).
int32_t labelNumberOfFile(const QString &path);

// "Gray" ... "Orange" for 1 to 7; the empty text for any other number.
QString tagNameForLabelNumber(int32_t number);

// The colour a label is shown in; an invalid colour for no label.
QColor colorForLabelNumber(int32_t number);

// Gives the file the label (0 removes it): every colour tag is replaced by the
// new one, every other tag stays as it was. A failed read or write (file
// missing, no user extended attributes here, no right to write) is returned.
Error setLabelNumberOfFile(const QString &path, int32_t number);

} // namespace FileLabels
} // namespace platform
