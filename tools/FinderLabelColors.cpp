/*
 * Keeps one process-wide colour table behind a mutex: the getter fills it with the eight built-in
 * colours if nothing was set before, the setter replaces it, and callers receive their own copy of
 * the list.
 */
#include "tools/FinderLabelColors.h"

#include <mutex>
#include <optional>

namespace tools {

namespace {

std::mutex &tableLock()
{
    static std::mutex lock;
    return lock;
}

// Empty until first used or set; guarded by tableLock().
std::optional<QList<Color>> &installedTable()
{
    static std::optional<QList<Color>> table;
    return table;
}

} // namespace

QList<Color> finderLabelColorsTable()
{
    return {
        Color::calibratedRGB(0, 0, 0),     Color::calibratedRGB(0.4, 0.4, 0.4), Color::calibratedRGB(0, 0.7, 0),
        Color::calibratedRGB(0.7, 0, 1),   Color::calibratedRGB(0, 0.4, 1),     Color::calibratedRGB(0.9, 0.7, 0),
        Color::calibratedRGB(1, 0, 0),     Color::calibratedRGB(1, 0.4, 0),
    };
}

QList<Color> gFinderLabelColorsArray()
{
    std::lock_guard lock(tableLock());
    // Tests whether a table was installed, not whether it has colours: an empty list that was set
    // stays.
    if (!installedTable())
        installedTable() = finderLabelColorsTable();
    return *installedTable();
}

void setFinderLabelColorsArray(const QList<Color> &colors)
{
    std::lock_guard lock(tableLock());
    installedTable() = colors;
}

} // namespace tools
