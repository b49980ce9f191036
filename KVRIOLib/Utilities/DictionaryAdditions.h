#pragma once

#include <QString>
#include <QVariantMap>

namespace DictionaryAdditions {

// A report of the keys whose values differ between the two maps (a key missing
// on one side counts as different): "\n", then one line "key\tvalue\tother\n"
// per such key, or "No changes" when there is none. Keys come in sorted order.
QString comparisonDescriptionToDictionary(const QVariantMap &dictionary, const QVariantMap &other);

} // namespace DictionaryAdditions
