/*
 * Works on the placeholder, text and palette of the field alone, keeping no state of its own; the
 * shorter overloads forward to the four-argument one.
 */
#include "ui/TextFieldAdditions.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

namespace TextFieldAdditions {

void setMixed(QLineEdit &field, bool mixed, const QString &string, const QColor &placeholderColor)
{
    if (!mixed) {
        field.setPlaceholderText(QString());
        return;
    }
    // Qt draws the placeholder only while the text is empty. Clearing a non-empty field emits
    // textChanged before the placeholder below is set.
    field.clear();
    QPalette palette = field.palette();
    const QPalette standard = QApplication::palette(&field);
    // A palette holds one colour per group, so a disabled or inactive field would otherwise keep
    // an earlier colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::PlaceholderText,
                         placeholderColor.isValid() ? placeholderColor
                                                    : standard.color(group, QPalette::PlaceholderText));
    }
    field.setPalette(palette);
    field.setPlaceholderText(string);
}

void setMixed(QLineEdit &field, bool mixed, const QString &string)
{
    setMixed(field, mixed, string, Qt::white);
}

void setMixed(QLineEdit &field, bool mixed)
{
    setMixed(field, mixed, QStringLiteral("Multiple values"));
}

bool isInMixedState(const QLineEdit &field)
{
    return !field.placeholderText().isEmpty() && field.text().isEmpty();
}

} // namespace TextFieldAdditions
