/*
 * A plain widget that takes focus by Tab or click.
 */
#include "ui/ClipInspectorContentView.h"

ClipInspectorContentView::ClipInspectorContentView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}
