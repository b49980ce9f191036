// The customisable toolbars: the context menu of allowed items and display
// modes, the customisation dialog, and the arrangement kept under the
// toolbar's identifier and shown again after a restart.
#include "LogAnalyzerWindowTestSupport.h"

#include "appbase/CustomizableToolbar.h"
#include "platform/Defaults.h"
#include "tools/LogAnalyzerWindowController.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vantelo::test;

namespace {

// What the toolbar shows, by identifier (spaces by their kind).
QStringList shownItems(QToolBar *toolBar)
{
    // Read from the QToolBar's own actions and not from itemIdentifiers, so the tests can check
    // that the stored list and the visible bar agree.
    QStringList shown;
    // QToolBar shows a plain action through a QToolButton, so such an item is named by its action.
    // Any other widget with an object name is named by that.
    for (QAction *action : toolBar->actions()) {
        if (action->isSeparator())
            shown.append(CustomizableToolbar::kSeparatorItem);
        else if (QWidget *widget = toolBar->widgetForAction(action); widget && !widget->objectName().isEmpty()
                 && !qobject_cast<QToolButton *>(widget))
            shown.append(widget->objectName());
        else
            shown.append(action->objectName());
    }
    return shown;
}

// The menu's item entries (up to its first separator) with their check marks.
QStringList menuEntries(QMenu *menu)
{
    QStringList entries;
    for (QAction *entry : menu->actions()) {
        // Only real separator actions end the list. The entries with the text "Separator" are
        // ordinary checkable ones and are kept.
        if (entry->isSeparator())
            break;
        entries.append((entry->isChecked() ? QStringLiteral("+") : QStringLiteral("-")) + entry->text());
    }
    return entries;
}

// Picks among entries with equal text, counting from 0, and answers null if there are too few. The
// count goes down only on a text match: with occurrence 1, the first "Separator" lowers it to 0
// and the second is returned.
QAction *menuEntry(QMenu *menu, const QString &text, int occurrence = 0)
{
    for (QAction *entry : menu->actions()) {
        if (entry->text() == text && occurrence-- == 0)
            return entry;
    }
    return nullptr;
}

} // namespace

// Changes the bar through its menu, then builds further toolbars on the same defaults to see what
// was kept.
TEST(CustomizableToolbar, TheMenuShowsAndHidesAllowedItemsAndAChangeSurvivesARestart)
{
    const QString folder = makeTempFolder(QStringLiteral("toolbar-menu"));
    // A settings file in a folder of this test's own, so that no arrangement from elsewhere is
    // read at the start.
    platform::Defaults defaults(folder + QStringLiteral("/defaults.ini"));
    QMainWindow window;
    QMap<QString, QAction *> items;
    for (const char *name : {"Open", "Save", "Print"}) {
        auto *action = new QAction(QLatin1String(name), &window);
        // shownItems reads this name back, so it must equal the key in the map.
        action->setObjectName(QLatin1String(name));
        items.insert(QLatin1String(name), action);
    }
    const QString S = CustomizableToolbar::kSeparatorItem;
    const QString F = CustomizableToolbar::kFlexibleSpaceItem;
    // The separator stands here twice on purpose: an identifier may repeat, and each occurrence
    // gets its own menu entry and its own check mark.
    const QStringList allowed{"Open", S, "Save", S, "Print", F, CustomizableToolbar::kCustomizeItem};
    const QStringList standard{"Open", S, "Save", S, "Print"};

    auto *toolBar = new CustomizableToolbar(QStringLiteral("testToolbar"), &window, &defaults);
    toolBar->setItems(items, allowed, standard);
    EXPECT_EQ(shownItems(toolBar), standard);

    // The caller owns the menu. It stays in use over the following changes, so its entries must
    // keep acting on the toolbar after each of them.
    std::unique_ptr<QMenu> menu(toolBar->createContextMenu());
    EXPECT_EQ(menuEntries(menu.get()), (QStringList{"+Open", "+Separator", "+Save", "+Separator", "+Print",
                                                    "-Flexible Space", "-Customize"}));
    ASSERT_NE(menuEntry(menu.get(), QStringLiteral("Customize Toolbar...")), nullptr);

    // Hiding the second separator and "Save", showing the flexible space:
    // each at its place in the allowed order.
    menuEntry(menu.get(), QStringLiteral("Separator"), 1)->setChecked(false);
    // setChecked emits no triggered signal, so the item entries have to react to the change of
    // their check state.
    menuEntry(menu.get(), QStringLiteral("Save"))->setChecked(false);
    menuEntry(menu.get(), QStringLiteral("Flexible Space"))->setChecked(true);
    EXPECT_EQ(toolBar->itemIdentifiers(), (QStringList{"Open", S, "Print", F}));
    EXPECT_EQ(shownItems(toolBar), (QStringList{"Open", S, "Print", F}));
    // Shown again, "Save" comes back after the first separator.
    menuEntry(menu.get(), QStringLiteral("Save"))->setChecked(true);
    // The second separator is still hidden, so "Save" now stands directly before "Print".
    EXPECT_EQ(toolBar->itemIdentifiers(), (QStringList{"Open", S, "Save", "Print", F}));

    // The display modes are chosen by triggering the entry, as a click would do.
    menuEntry(menu.get(), QStringLiteral("Text Only"))->trigger();
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonTextOnly);

    // A restart: a new toolbar of the same identifier shows the same.
    delete toolBar;
    auto *again = new CustomizableToolbar(QStringLiteral("testToolbar"), &window, &defaults);
    again->setItems(items, allowed, standard);
    // The test never asked for a save, so each menu change must have reached the defaults by
    // itself.
    EXPECT_EQ(again->itemIdentifiers(), (QStringList{"Open", S, "Save", "Print", F}));
    EXPECT_EQ(again->displayMode(), CustomizableToolbar::DisplayMode::LabelOnly);
    EXPECT_EQ(again->toolButtonStyle(), Qt::ToolButtonTextOnly);

    // Another identifier keeps its own; a stored identifier no longer
    // allowed is dropped.
    auto *other = new CustomizableToolbar(QStringLiteral("otherToolbar"), &window, &defaults);
    other->setItems(items, allowed, standard);
    EXPECT_EQ(other->itemIdentifiers(), standard);
    EXPECT_EQ(other->displayMode(), CustomizableToolbar::DisplayMode::IconAndLabel);
    // Leaves no second live toolbar with the identifier that the next one takes over.
    delete again;
    auto *narrower = new CustomizableToolbar(QStringLiteral("testToolbar"), &window, &defaults);
    narrower->setItems(items, {"Open", "Print"}, {"Open"});
    // The stored list Open, separator, Save, Print, flexible space is reduced to what is allowed
    // now. "Print" shows that the stored list was used and not the standard set, which holds only
    // "Open".
    EXPECT_EQ(narrower->itemIdentifiers(), (QStringList{"Open", "Print"}));
}

// Drives the dialog through its child widgets, found by object name. The comments beside the
// presses give the shown list after each step.
TEST(CustomizableToolbar, TheDialogReordersAddsAndRemovesAndCancelChangesNothing)
{
    const QString folder = makeTempFolder(QStringLiteral("toolbar-dialog"));
    platform::Defaults defaults(folder + QStringLiteral("/defaults.ini"));
    QMainWindow window;
    QMap<QString, QAction *> items;
    for (const char *name : {"A", "B", "C"}) {
        auto *action = new QAction(QLatin1String(name), &window);
        action->setObjectName(QLatin1String(name));
        items.insert(QLatin1String(name), action);
    }
    const QString S = CustomizableToolbar::kSeparatorItem;
    auto *toolBar = new CustomizableToolbar(QStringLiteral("dialogToolbar"), &window, &defaults);
    // The rows of the available list follow this allowed order: 0 is A, 1 is B, 2 is C and 3 is
    // the separator. The row numbers below depend on it.
    toolBar->setItems(items, {"A", "B", "C", S}, {"A", "B"});

    const auto list = [](QDialog *dialog, const char *name) {
        return dialog->findChild<QListWidget *>(QLatin1String(name));
    };
    const auto press = [](QDialog *dialog, const char *name) {
        dialog->findChild<QPushButton *>(QLatin1String(name))->click();
    };
    // The call returns while the dialog is open, which lets the test operate it from here.
    QDialog *dialog = toolBar->runCustomizationPalette();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolBar->runCustomizationPalette(), dialog) << "one dialog at a time";
    QListWidget *shown = list(dialog, "shownItems");
    QListWidget *available = list(dialog, "availableItems");
    ASSERT_TRUE(shown && available);
    // Row 1 of A B is B. After the move B stays the current row, which is why C is then added
    // behind it and before A.
    shown->setCurrentRow(1);
    press(dialog, "moveUp");            // B A
    available->setCurrentRow(2);
    press(dialog, "add");               // B C A (after the current row)
    // The item just added has become the current one, so the separator lands after C.
    available->setCurrentRow(3);
    press(dialog, "add");               // B C S A
    available->setCurrentRow(0);
    press(dialog, "add");               // A is shown already: no second one
    // Row 3 of B C S A is A, the item that could not be added twice.
    shown->setCurrentRow(3);
    press(dialog, "remove");            // B C S
    // Confirming carries the dialog's list over to the toolbar.
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(toolBar->itemIdentifiers(), (QStringList{"B", "C", S}));

    // Cancelled: nothing changes; the default set comes back only when
    // confirmed.
    dialog = toolBar->runCustomizationPalette();
    // This button refills only the list in the dialog; the toolbar keeps its items until OK.
    press(dialog, "useDefaultSet");
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(toolBar->itemIdentifiers(), (QStringList{"B", "C", S}));
    // The dialog is asked for again after each closing, and the earlier pointer is not used any
    // more.
    dialog = toolBar->runCustomizationPalette();
    press(dialog, "useDefaultSet");
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(toolBar->itemIdentifiers(), (QStringList{"A", "B"}));
}

// Takes the real window's toolbar through the same steps: change, reload, then a second controller
// on the same defaults.
TEST(CustomizableToolbar, TheLogAnalyzersArrangementIsShownAgainAfterARestart)
{
    AnalyzerWindowFixture fixture(QStringLiteral("toolbar-analyzer"));
    fixture.controller->showWindow();
    auto *toolBar = qobject_cast<CustomizableToolbar *>(fixture.controller->toolBar());
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->identifier(), QStringLiteral("logAnalyzerToolBar"));
    const QStringList standard = toolBar->itemIdentifiers();
    // In a fresh set-up everything allowed is shown, so hiding one item is a visible change.
    EXPECT_EQ(standard, toolBar->allowedItemIdentifiers());
    std::unique_ptr<QMenu> menu(toolBar->createContextMenu());
    menuEntry(menu.get(), QStringLiteral("Export totals"))->setChecked(false);
    menuEntry(menu.get(), QStringLiteral("Icon Only"))->trigger();
    QStringList expected = standard;
    expected.removeOne(QStringLiteral("Export totals"));
    EXPECT_EQ(toolBar->itemIdentifiers(), expected);

    // Shown again by the tools controller, and in a new run.
    fixture.controller->loadToolBar();
    // The toolbar is fetched anew, since loading may have put another object in place of the one
    // held above.
    EXPECT_EQ(qobject_cast<CustomizableToolbar *>(fixture.controller->toolBar())->itemIdentifiers(), expected);
    fixture.controller->window()->close();
    // Sharing the fixture's defaults is what makes this controller a later run of the same
    // program.
    tools::LogAnalyzerWindowController next(*fixture.defaults);
    next.showWindow();
    auto *restored = qobject_cast<CustomizableToolbar *>(next.toolBar());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->itemIdentifiers(), expected);
    EXPECT_EQ(restored->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // The action still exists among the toolbar's items; it just hasn't been added to any widget.
    EXPECT_EQ(next.toolbarItems().value(QStringLiteral("Export totals"))->associatedObjects().size(), 0)
        << "a hidden item is on no toolbar";
}
