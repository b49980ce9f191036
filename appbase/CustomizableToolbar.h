#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>

class QAction;
#include <QDialog>
class QListWidget;
class QMenu;

namespace platform {
class Defaults;
}

// A toolbar the user arranges: its context menu shows or hides each allowed
// item (in the allowed order, separators and spaces included) and switches
// between icon and label, icon only and label only; "Customize Toolbar..."
// opens a dialog that reorders the items. The arrangement and the display
// mode are saved in the user defaults under the toolbar's identifier and
// restored when a toolbar of that identifier is made again (also at the next
// start).
//
// Items are actions given by identifier; the identifiers kSeparatorItem,
// kSpaceItem and kFlexibleSpaceItem stand for the spaces and may appear more
// than once, kCustomizeItem for a button that opens the dialog. An
// identifier without an action (a stored or allowed one the window does not
// make) is kept in the arrangement and shows nothing.
//
// Main thread only.
class CustomizableToolbar : public QToolBar
{
    Q_OBJECT

public:
    static inline const QString kSeparatorItem = QStringLiteral("Separator");
    static inline const QString kSpaceItem = QStringLiteral("Space");
    static inline const QString kFlexibleSpaceItem = QStringLiteral("FlexibleSpace");
    static inline const QString kCustomizeItem = QStringLiteral("CustomizeToolbar");

    enum class DisplayMode { IconAndLabel = 0, IconOnly = 1, LabelOnly = 2 };

    // identifier names the saved configuration; defaults are where it is
    // kept (standard defaults when null).
    CustomizableToolbar(const QString &identifier, QWidget *parent = nullptr, platform::Defaults *defaults = nullptr);

    QString identifier() const { return m_identifier; }

    // The items by identifier, the allowed ones (in the order the menu shows
    // them) and the default arrangement; then the saved configuration, or
    // the default one, is shown.
    void setItems(const QMap<QString, QAction *> &items, const QStringList &allowedItemIdentifiers,
                  const QStringList &defaultItemIdentifiers);

    QStringList allowedItemIdentifiers() const { return m_allowed; }
    QStringList defaultItemIdentifiers() const { return m_default; }
    // The arrangement shown, in order.
    QStringList itemIdentifiers() const { return m_current; }
    // Shows the arrangement (identifiers not allowed are dropped) and saves it.
    void setItemIdentifiers(const QStringList &identifiers);

    DisplayMode displayMode() const { return m_displayMode; }
    void setDisplayMode(DisplayMode mode);

    // The key of the user defaults that holds the configuration of a toolbar.
    static QString configurationKey(const QString &identifier);

    // The context menu (made anew each time; owned by the caller).
    QMenu *createContextMenu(QWidget *parent = nullptr);
    // Shows or hides the allowed item at that position of the allowed list.
    void setAllowedItemShown(int allowedIndex, bool shown);
    bool isAllowedItemShown(int allowedIndex) const;

    // Opens the customisation dialog (one at a time); answers it.
    QDialog *runCustomizationPalette();
    QDialog *customizationDialog() const { return m_dialog; }

signals:
    void configurationChanged();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void rebuild();
    void save() const;
    void restore();
    QString titleForIdentifier(const QString &identifier) const;
    static bool isSpace(const QString &identifier);
    // The occurrence of identifier at allowed position index (0 for the first).
    int occurrenceInAllowed(int allowedIndex) const;

    QString m_identifier;
    platform::Defaults *m_defaults;
    QMap<QString, QPointer<QAction>> m_items;
    QStringList m_allowed;
    QStringList m_default;
    QStringList m_current;
    DisplayMode m_displayMode = DisplayMode::IconAndLabel;
    QAction *m_customizeAction = nullptr;
    QPointer<QDialog> m_dialog;
};
