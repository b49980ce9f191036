#pragma once

#include <QColor>
#include <QString>

class QLineEdit;

// The mixed state of a text field that stands for several clips whose values
// differ: an empty value under a placeholder that says so. The placeholder's
// colour is the field's palette colour QPalette::PlaceholderText.
// Main thread only.
namespace TextFieldAdditions {

// Mixed: empties the value and shows the string as the placeholder, in the
// colour when it is valid, else in the default placeholder colour. Not
// mixed: the placeholder becomes empty and the value is left alone.
void setMixed(QLineEdit &field, bool mixed, const QString &string, const QColor &placeholderColor);
// The same in white.
void setMixed(QLineEdit &field, bool mixed, const QString &string);
// The same with "Multiple values", in white.
void setMixed(QLineEdit &field, bool mixed);

// Whether the field has a placeholder and an empty value (also a placeholder
// set some other way counts).
bool isInMixedState(const QLineEdit &field);

} // namespace TextFieldAdditions
