/*
 * Keeps the toolbar's arrangement as a plain list of identifiers, m_current, and remakes the
 * visible entries from it. setItems() has to come first, because it supplies the actions and the
 * allowed list that later changes are checked against. The context menu and the dialog both end in
 * setItemIdentifiers(), which filters the list, rebuilds, saves and signals; a change of display
 * mode takes the same last three steps. The dialog edits its own copy of the list and touches
 * m_current only when it is accepted.
 */
#include "appbase/CustomizableToolbar.h"

#include "platform/Defaults.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These names and the numbers of DisplayMode are part of the stored settings, so changing either
// makes restore() miss or misread saved configurations.
const QString kItemsKey = QStringLiteral("itemIdentifiers");
const QString kDisplayModeKey = QStringLiteral("displayMode");

} // namespace

CustomizableToolbar::CustomizableToolbar(const QString &identifier, QWidget *parent, platform::Defaults *defaults)
    : QToolBar(parent), m_identifier(identifier), m_defaults(defaults ? defaults : &platform::Defaults::standard())
{
    setObjectName(identifier);
    setMovable(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    m_customizeAction = new QAction(QStringLiteral("Customize"), this);
    m_customizeAction->setObjectName(kCustomizeItem);
    m_customizeAction->setToolTip(QStringLiteral("Customize Toolbar..."));
    connect(m_customizeAction, &QAction::triggered, this, [this] { runCustomizationPalette(); });
}

QString CustomizableToolbar::configurationKey(const QString &identifier)
{
    return QStringLiteral("Toolbar Configuration ") + identifier;
}

bool CustomizableToolbar::isSpace(const QString &identifier)
{
    return identifier == kSeparatorItem || identifier == kSpaceItem || identifier == kFlexibleSpaceItem;
}

void CustomizableToolbar::setItems(const QMap<QString, QAction *> &items, const QStringList &allowedItemIdentifiers,
                                   const QStringList &defaultItemIdentifiers)
{
    // The pointers are kept as QPointer, which turns null when an owner deletes its action, so
    // later lookups skip that item.
    m_items.clear();
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        m_items.insert(it.key(), it.value());
    m_allowed = allowedItemIdentifiers;
    m_default = defaultItemIdentifiers;
    // Both lists must be set before this call: restore() starts from the default one and filters
    // saved identifiers by the allowed one.
    restore();
    rebuild();
}

void CustomizableToolbar::restore()
{
    m_current = m_default;
    m_displayMode = DisplayMode::IconAndLabel;
    const QVariantMap saved = m_defaults->dictionaryForKey(configurationKey(m_identifier));
    if (saved.isEmpty())
        return;
    // The test is for the key, not for a non-empty list: a toolbar whose items were all removed
    // comes back empty rather than with the default set.
    if (saved.contains(kItemsKey)) {
        QStringList identifiers;
        for (const QVariant &value : saved.value(kItemsKey).toList()) {
            const QString identifier = value.toString();
            // A stored identifier this toolbar no longer allows is dropped.
            if (m_allowed.contains(identifier))
                identifiers.append(identifier);
        }
        m_current = identifiers;
    }
    // A missing mode reads as 0, which is IconAndLabel. The range check guards the cast, so a
    // stored 3 or -1 keeps the default; its bounds must follow the enum.
    const int mode = saved.value(kDisplayModeKey).toInt();
    if (mode >= 0 && mode <= 2)
        m_displayMode = DisplayMode(mode);
}

void CustomizableToolbar::save() const
{
    QVariantList identifiers;
    for (const QString &identifier : m_current)
        identifiers.append(identifier);
    m_defaults->setValue(configurationKey(m_identifier),
                         QVariantMap{{kItemsKey, identifiers}, {kDisplayModeKey, int(m_displayMode)}});
}

void CustomizableToolbar::rebuild()
{
    // The actions stay with their owners; only the toolbar's entries go.
    clear();
    switch (m_displayMode) {
    case DisplayMode::IconAndLabel: setToolButtonStyle(Qt::ToolButtonTextUnderIcon); break;
    case DisplayMode::IconOnly: setToolButtonStyle(Qt::ToolButtonIconOnly); break;
    case DisplayMode::LabelOnly: setToolButtonStyle(Qt::ToolButtonTextOnly); break;
    }
    // An identifier that matches no branch, because its action was not given or has since been
    // deleted, adds no entry but stays in m_current and is saved again.
    for (const QString &identifier : m_current) {
        if (identifier == kSeparatorItem) {
            addSeparator();
        } else if (identifier == kSpaceItem || identifier == kFlexibleSpaceItem) {
            auto *space = new QWidget(this);
            space->setObjectName(identifier);
            if (identifier == kFlexibleSpaceItem)
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(16);
            addWidget(space);
        } else if (identifier == kCustomizeItem) {
            addAction(m_customizeAction);
        } else if (QAction *item = m_items.value(identifier)) {
            addAction(item);
        }
    }
    // Buttons never take the keyboard focus (it belongs to the window's
    // views); a view item (a field, a date picker) keeps its own policy.
    for (QAction *action : actions()) {
        if (auto *button = qobject_cast<QToolButton *>(widgetForAction(action)))
            button->setFocusPolicy(Qt::NoFocus);
    }
}

void CustomizableToolbar::setItemIdentifiers(const QStringList &identifiers)
{
    // With A, Space and B allowed, the input A, Space, A, X, Space becomes A, Space, Space: the
    // second A is a duplicate, X is not allowed, and spaces may repeat.
    QStringList kept;
    for (const QString &identifier : identifiers) {
        // Each item other than a space appears once.
        if (m_allowed.contains(identifier) && (isSpace(identifier) || !kept.contains(identifier)))
            kept.append(identifier);
    }
    // rebuild() and save() both read m_current, so it is set first; the signal comes last so that
    // listeners find the new arrangement shown and handed to the settings.
    m_current = kept;
    rebuild();
    save();
    emit configurationChanged();
}

void CustomizableToolbar::setDisplayMode(DisplayMode mode)
{
    m_displayMode = mode;
    rebuild();
    save();
    emit configurationChanged();
}

// Tells equal identifiers apart by counting the earlier ones: with Space, A, Space allowed, index
// 0 gives 0 and index 2 gives 1. Callers check the index first.
int CustomizableToolbar::occurrenceInAllowed(int allowedIndex) const
{
    const QString &identifier = m_allowed.at(allowedIndex);
    int occurrence = 0;
    for (int i = 0; i < allowedIndex; ++i)
        occurrence += m_allowed.at(i) == identifier ? 1 : 0;
    return occurrence;
}

bool CustomizableToolbar::isAllowedItemShown(int allowedIndex) const
{
    if (allowedIndex < 0 || allowedIndex >= m_allowed.size())
        return false;
    // Occurrence n counts as shown when the arrangement holds more than n of that identifier,
    // wherever they stand. With Space, A, Space allowed and A, Space shown, index 0 is shown (1 >
    // 0) but index 2 is not (1 > 1 fails).
    return m_current.count(m_allowed.at(allowedIndex)) > occurrenceInAllowed(allowedIndex);
}

void CustomizableToolbar::setAllowedItemShown(int allowedIndex, bool shown)
{
    if (allowedIndex < 0 || allowedIndex >= m_allowed.size() || isAllowedItemShown(allowedIndex) == shown)
        return;
    const QString identifier = m_allowed.at(allowedIndex);
    QStringList identifiers = m_current;
    if (!shown) {
        // The occurrence that stands for this position of the allowed list.
        const int occurrence = occurrenceInAllowed(allowedIndex);
        int seen = 0;
        for (int i = 0; i < identifiers.size(); ++i) {
            // The && makes seen advance only on a match. Hiding the second Space of Space, A,
            // Space (occurrence 1) passes row 0 with seen at 0, skips A and removes row 2.
            if (identifiers.at(i) == identifier && seen++ == occurrence) {
                identifiers.removeAt(i);
                break;
            }
        }
    } else {
        // After the nearest shown item that comes before it in the allowed
        // list; at the start when none does.
        int insertAt = 0;
        // With A, B, C, D allowed and A, D shown, showing C passes over the hidden B, finds A at
        // position 0 and sets insertAt to 1, giving A, C, D. The final break stops the search at
        // that nearest neighbour.
        for (int before = allowedIndex - 1; before >= 0; --before) {
            if (!isAllowedItemShown(before))
                continue;
            const QString &previous = m_allowed.at(before);
            const int occurrence = occurrenceInAllowed(before);
            int seen = 0;
            for (int i = 0; i < identifiers.size(); ++i) {
                if (identifiers.at(i) == previous && seen++ == occurrence) {
                    insertAt = i + 1;
                    break;
                }
            }
            break;
        }
        identifiers.insert(insertAt, identifier);
    }
    setItemIdentifiers(identifiers);
}

QString CustomizableToolbar::titleForIdentifier(const QString &identifier) const
{
    if (identifier == kSeparatorItem)
        return QStringLiteral("Separator");
    if (identifier == kSpaceItem)
        return QStringLiteral("Space");
    if (identifier == kFlexibleSpaceItem)
        return QStringLiteral("Flexible Space");
    if (identifier == kCustomizeItem)
        return QStringLiteral("Customize");
    if (QAction *item = m_items.value(identifier)) {
        const QString palette = item->property("paletteLabel").toString();
        return palette.isEmpty() ? item->iconText() : palette;
    }
    return identifier;
}

QMenu *CustomizableToolbar::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    for (int index = 0; index < m_allowed.size(); ++index) {
        QAction *entry = menu->addAction(titleForIdentifier(m_allowed.at(index)));
        entry->setCheckable(true);
        entry->setChecked(isAllowedItemShown(index));
        // Connected after setChecked(), because toggled also fires for changes made in code. The
        // captured index is a position in m_allowed as it was when the menu was made.
        connect(entry, &QAction::toggled, this, [this, index](bool on) { setAllowedItemShown(index, on); });
    }
    menu->addSeparator();
    auto *modes = new QActionGroup(menu);
    const std::pair<const char *, DisplayMode> entries[] = {{"Icon and Text", DisplayMode::IconAndLabel},
                                                            {"Icon Only", DisplayMode::IconOnly},
                                                            {"Text Only", DisplayMode::LabelOnly}};
    for (const auto &[title, mode] : entries) {
        QAction *entry = menu->addAction(QLatin1String(title));
        entry->setCheckable(true);
        entry->setChecked(m_displayMode == mode);
        modes->addAction(entry);
        // Uses triggered because choosing a mode also unchecks the previous entry, and toggled
        // would fire for that one too. The capture copies mode under its own name, since C++17
        // does not allow capturing a structured binding directly.
        connect(entry, &QAction::triggered, this, [this, mode = mode] { setDisplayMode(mode); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Customize Toolbar...")), &QAction::triggered, this,
            [this] { runCustomizationPalette(); });
    return menu;
}

void CustomizableToolbar::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu(this);
    // popup() returns while the menu is still open, so it cannot be deleted here; it deletes
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

QDialog *CustomizableToolbar::runCustomizationPalette()
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return m_dialog;
    }
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("CustomizeToolbarDialog"));
    dialog->setWindowTitle(QStringLiteral("Customize Toolbar"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Drag the items into the order you want, or add and remove them."),
                                 dialog));

    // The identifier travels with its row in UserRole, so it survives reordering and the accept
    // handler can read it back.
    const auto listItem = [this](const QString &identifier) {
        auto *item = new QListWidgetItem(titleForIdentifier(identifier));
        item->setData(Qt::UserRole, identifier);
        if (QAction *action = m_items.value(identifier))
            item->setIcon(action->icon());
        return item;
    };
    auto *lists = new QHBoxLayout;
    auto *shown = new QListWidget(dialog);
    shown->setObjectName(QStringLiteral("shownItems"));
    shown->setDragDropMode(QAbstractItemView::InternalMove);
    for (const QString &identifier : m_current)
        shown->addItem(listItem(identifier));
    auto *available = new QListWidget(dialog);
    available->setObjectName(QStringLiteral("availableItems"));
    // The allowed list may name a space several times; one row is enough, since Add can insert a
    // space repeatedly.
    QStringList offered;
    for (const QString &identifier : m_allowed) {
        if (!offered.contains(identifier)) {
            offered.append(identifier);
            available->addItem(listItem(identifier));
        }
    }
    lists->addWidget(shown);
    auto *buttons = new QVBoxLayout;
    const auto button = [dialog, buttons](const char *title, const char *name) {
        auto *b = new QPushButton(QLatin1String(title), dialog);
        b->setObjectName(QLatin1String(name));
        buttons->addWidget(b);
        return b;
    };
    QPushButton *up = button("Move Up", "moveUp");
    QPushButton *down = button("Move Down", "moveDown");
    QPushButton *add = button("< Add", "add");
    QPushButton *remove = button("Remove", "remove");
    QPushButton *reset = button("Use Default Set", "useDefaultSet");
    buttons->addStretch();
    lists->addLayout(buttons);
    lists->addWidget(available);
    layout->addLayout(lists);

    // Does nothing without a selection or at either end: with 3 rows, moving row 2 by 1 gives 3
    // and returns. Selecting the new row afterwards lets repeated clicks carry the same item
    // along.
    const auto move = [shown](int by) {
        const int row = shown->currentRow();
        if (row < 0 || row + by < 0 || row + by >= shown->count())
            return;
        QListWidgetItem *item = shown->takeItem(row);
        shown->insertItem(row + by, item);
        shown->setCurrentRow(row + by);
    };
    connect(up, &QPushButton::clicked, dialog, [move] { move(-1); });
    connect(down, &QPushButton::clicked, dialog, [move] { move(1); });
    connect(add, &QPushButton::clicked, dialog, [shown, available, listItem] {
        const QListWidgetItem *chosen = available->currentItem();
        if (!chosen)
            return;
        const QString identifier = chosen->data(Qt::UserRole).toString();
        if (!isSpace(identifier) && !shown->findItems(chosen->text(), Qt::MatchExactly).isEmpty())
            return;
        // currentRow() is -1 without a selection, and the item then goes to the end; otherwise it
        // goes right below the selected row.
        const int row = shown->currentRow() < 0 ? shown->count() : shown->currentRow() + 1;
        shown->insertItem(row, listItem(identifier));
        shown->setCurrentRow(row);
    });
    // takeItem() gives up ownership, so the item is deleted here; without a selection it answers
    // null, and deleting null does nothing.
    connect(remove, &QPushButton::clicked, dialog, [shown] { delete shown->takeItem(shown->currentRow()); });
    connect(reset, &QPushButton::clicked, dialog, [this, shown, listItem] {
        shown->clear();
        for (const QString &identifier : m_default)
            shown->addItem(listItem(identifier));
    });

    auto *done = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    done->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Done"));
    layout->addWidget(done);
    connect(done, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Rows are read in displayed order, so drags and button moves both count. Cancel goes to
    // reject() instead and leaves the arrangement and the saved settings as they were.
    connect(done, &QDialogButtonBox::accepted, dialog, [this, dialog, shown] {
        QStringList identifiers;
        for (int row = 0; row < shown->count(); ++row)
            identifiers.append(shown->item(row)->data(Qt::UserRole).toString());
        setItemIdentifiers(identifiers);
        dialog->accept();
    });
    m_dialog = dialog;
    dialog->show();
    return dialog;
}
