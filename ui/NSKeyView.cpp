/*
 * A bare widget whose only setting is its focus policy.
 */
#include "ui/NSKeyView.h"

NSKeyView::NSKeyView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}
