#pragma once

#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;
class QObject;
class QToolBar;
class QWidget;

namespace platform {
class Defaults;
}

namespace tools {

// The toolbar helpers of the tools' windows: items made once per
// identifier (an image or a view as content, an action, an optional menu)
// and a toolbar filled with them in the order of a list of identifiers.
//
// Threads: main thread only.
class ToolbarBuilder
{
public:
    ToolbarBuilder() = delete;

    // The identifiers that stand for the spaces in an identifier list.
    static inline const QString kSeparatorItem = QStringLiteral("Separator");
    static inline const QString kFlexibleSpaceItem = QStringLiteral("FlexibleSpace");

    // A toolbar item owned by owner, kept in items under its identifier.
    // view or image is its content; action runs when it is triggered; a
    // menu becomes its menu form. The palette label is kept as the
    // property "paletteLabel".
    static QAction *addToolbarItem(QObject *owner, QMap<QString, QAction *> &items, const QString &identifier,
                                   const QString &label, const QString &paletteLabel, const QString &toolTip,
                                   QWidget *view, const QIcon &image, std::function<void()> action,
                                   QMenu *menu = nullptr);

    // Replaces the window's toolbar (the one given, deleted) with a new
    // customisable one (CustomizableToolbar) named toolbarIdentifier: the
    // list is both its default arrangement and its allowed items; the user's
    // saved arrangement and display mode are shown when there are some. An
    // identifier with no item in items is left out of both.
    // The arrangement is kept in defaults (the standard defaults when null).
    static QToolBar *loadToolBar(QMainWindow *window, QToolBar *previous, const QString &toolbarIdentifier,
                                 const QStringList &identifiers, const QMap<QString, QAction *> &items,
                                 platform::Defaults *defaults = nullptr);
};

} // namespace tools
