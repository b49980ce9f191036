#pragma once

#include "KVRIOLib/Utilities/Color.h"

#include <QList>

namespace tools {

// The colour in which a file name is drawn for each file label index, 0 to
// 7 (0 is no label: black), in calibrated RGB.
QList<Color> finderLabelColorsTable();

// The process-wide table the schedule editor draws file names with. Built
// from finderLabelColorsTable() on first use; the application replaces it
// at start (setFinderLabelColorsArray).
//
// Threads: any; the table is read and replaced whole under a lock.
QList<Color> gFinderLabelColorsArray();
void setFinderLabelColorsArray(const QList<Color> &colors);

} // namespace tools
