#pragma once

#include "ui/ContextMenuSource.h"

#include <QPushButton>

class MIDIAssignableButton_Delegate;

// A push button whose right click shows the menu its delegate answers for it.
// Without a delegate, or when the delegate answers none, there is no menu.
//
// Main thread only.
class MIDIAssignableButton : public QPushButton, public ContextMenuSource
{
    Q_OBJECT

public:
    explicit MIDIAssignableButton(QWidget *parent = nullptr);
    explicit MIDIAssignableButton(const QString &text, QWidget *parent = nullptr);

    // Not owned; nullptr until set. The owner clears it before it goes.
    MIDIAssignableButton_Delegate *delegate() const { return m_delegate; }
    void setDelegate(MIDIAssignableButton_Delegate *delegate) { m_delegate = delegate; }

    QMenu *menuForEvent(const QContextMenuEvent &event) override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MIDIAssignableButton_Delegate *m_delegate = nullptr;
};
