/*
 * Builds a text report of how two maps differ. It gathers the keys of both, sorts them, skips
 * those with equal values and writes one line for each of the rest.
 */
#include "KVRIOLib/Utilities/DictionaryAdditions.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace DictionaryAdditions {

QString comparisonDescriptionToDictionary(const QVariantMap &dictionary, const QVariantMap &other)
{
    QStringList keys = dictionary.keys();
    for (const QString &key : other.keys()) {
        // Keys in both maps are added once, so no key is reported twice.
        if (!dictionary.contains(key))
            keys.append(key);
    }
    std::sort(keys.begin(), keys.end());

    QString description = QStringLiteral("\n");
    bool changed = false;
    for (const QString &key : keys) {
        const auto mine = dictionary.constFind(key);
        const auto theirs = other.constFind(key);
        const bool bothPresent = mine != dictionary.cend() && theirs != other.cend();
        if (bothPresent && *mine == *theirs)
            continue;
        // An invalid QVariant stands in for the missing side. Presence is tested separately, so a
        // key that holds an invalid value still differs from an absent key.
        const QVariant none;
        description += QStringLiteral("%1\t%2\t%3\n")
                           .arg(key,
                                describeValue(mine != dictionary.cend() ? *mine : none),
                                describeValue(theirs != other.cend() ? *theirs : none));
        changed = true;
    }
    if (!changed)
        description += QStringLiteral("No changes");
    return description;
}

} // namespace DictionaryAdditions
