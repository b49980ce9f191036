#include "tools/ToolbarBuilder.h"

#include "appbase/CustomizableToolbar.h"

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
                                      const QStringList &identifiers, const QMap<QString, QAction *> &items,
                                      platform::Defaults *defaults)
{
    if (previous) {
        // The items' views go back to their items before the toolbar goes.
        previous->clear();
        window->removeToolBar(previous);
        delete previous;
    }
    auto *toolBar = new CustomizableToolbar(toolbarIdentifier, window, defaults);
    toolBar->setWindowTitle(QStringLiteral("Toolbar"));
    // An identifier the window makes no item for shows nothing: it is not
    // offered either, where only its bare name would stand (the toolbar's
    // menu and its customisation palette).
    QStringList offered;
    for (const QString &identifier : identifiers) {
        if (items.contains(identifier) || identifier == CustomizableToolbar::kSeparatorItem ||
            identifier == CustomizableToolbar::kSpaceItem || identifier == CustomizableToolbar::kFlexibleSpaceItem)
            offered.append(identifier);
    }
    // The default arrangement is also the set the user may choose from; the
    // user's own arrangement, saved under the identifier, is shown.
    toolBar->setItems(items, offered, offered);
    window->addToolBar(Qt::TopToolBarArea, toolBar);
    return toolBar;
}

} // namespace tools
