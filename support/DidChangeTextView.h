#pragma once

#include <QTextEdit>

// What a DidChangeTextView tells its own delegate.
class DidChangeTextView_Protocol
{
public:
    virtual ~DidChangeTextView_Protocol() = default;
    virtual void textViewDidChangeText() = 0;
};

// A text view that reports every change of its text to a delegate of its
// own, before the widget's own change handling (textChanged and the rest).
// The delegate is separate from any Qt connection on the widget.
//
// Lifetime: the delegate is not owned; it must outlive the view or be
// cleared. Thread contract: main thread.
class DidChangeTextView : public QTextEdit
{
    Q_OBJECT

public:
    explicit DidChangeTextView(QWidget *parent = nullptr);

    DidChangeTextView_Protocol *delegate() const { return m_delegate; }
    void setDelegate(DidChangeTextView_Protocol *delegate) { m_delegate = delegate; }

private:
    DidChangeTextView_Protocol *m_delegate = nullptr; // not owned
};
