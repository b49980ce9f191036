#include "support/DidChangeTextView.h"

#include <QTextDocument>

DidChangeTextView::DidChangeTextView(QWidget *parent)
    : QTextEdit(parent)
{
    // The document announces a change (contentsChange) before the widget's
    // own handling, which follows contentsChanged (textChanged and the rest).
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        if (m_delegate)
            m_delegate->textViewDidChangeText();
    });
}
