#pragma once

#include <QString>
#include <QVariant>

// The text that stands for a value in joined texts, comparison reports and
// console messages: texts as they are, numbers in the C locale (shortest form
// that reads back exactly, Booleans as 1 and 0), lists as "(a, b)" and maps as
// "{key = value; ...}" with their keys sorted.
QString describeValue(const QVariant &value);
