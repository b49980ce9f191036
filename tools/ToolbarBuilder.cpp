#include "tools/ToolbarBuilder.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QWidget>
#include <QWidgetAction>

namespace tools {

QAction *ToolbarBuilder::addToolbarItem(QObject *owner, QMap<QString, QAction *> &items, const QString &identifier,
                                        const QString &label, const QString &paletteLabel, const QString &toolTip,
                                        QWidget *view, const QIcon &image, std::function<void()> action, QMenu *menu)
{
    QAction *item = nullptr;
    if (view) {
        auto *viewItem = new QWidgetAction(owner);
        // The item takes the view's size as its minimum and maximum.
        view->setFixedSize(view->sizeHint());
        viewItem->setDefaultWidget(view);
        item = viewItem;
    } else {
        item = new QAction(image, label, owner);
    }
    item->setObjectName(identifier);
    item->setText(label);
    item->setIconText(label);
    item->setToolTip(toolTip);
    item->setProperty("paletteLabel", paletteLabel);
    if (action)
        QObject::connect(item, &QAction::triggered, owner, [action = std::move(action)] { action(); });
    if (menu)
        item->setMenu(menu);
    items.insert(identifier, item);
    return item;
}

QToolBar *ToolbarBuilder::loadToolBar(QMainWindow *window, QToolBar *previous, const QString &toolbarIdentifier,
                                      const QStringList &identifiers, const QMap<QString, QAction *> &items)
{
    if (previous) {
        // The items' views go back to their items before the toolbar goes.
        previous->clear();
        window->removeToolBar(previous);
        delete previous;
    }
    auto *toolBar = new QToolBar(QStringLiteral("Toolbar"), window);
    toolBar->setObjectName(toolbarIdentifier);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setMovable(false);
    for (const QString &identifier : identifiers) {
        if (identifier == kSeparatorItem) {
            toolBar->addSeparator();
        } else if (identifier == kFlexibleSpaceItem) {
            auto *space = new QWidget(toolBar);
            space->setObjectName(kFlexibleSpaceItem);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolBar->addWidget(space);
        } else if (QAction *item = items.value(identifier)) {
            toolBar->addAction(item);
        }
    }
    window->addToolBar(Qt::TopToolBarArea, toolBar);
    return toolBar;
}

} // namespace tools
