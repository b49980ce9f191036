#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"

#include <QWidget>

// A one-line label that draws an AttributedString (the coloured and dimmed
// texts of the time formatters) in its font, centred in its bounds.
//
// Main thread only.
class AttributedStringLabel : public QWidget
{
    Q_OBJECT

public:
    explicit AttributedStringLabel(QWidget *parent = nullptr);

    const AttributedString &attributedString() const { return m_attributedString; }
    void setAttributedString(const AttributedString &attributedString);
    QString text() const { return m_attributedString.text; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AttributedString m_attributedString;
};
