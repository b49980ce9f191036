// Views whose right-click menu is decided elsewhere: the row table, the image
// inside a row, the MIDI-assignable button. Real right clicks on shown
// windows; the menu that pops up is the application's active popup.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/ClickableImageView.h"
#include "ui/ContextMenuDelegate.h"
#include "ui/KVRTableViewWithMenu.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableButton_Delegate.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/MIDIAssignableSegmentedControl_Delegate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

using vantelo::test::spinUntil;

namespace {

// Answers its own menu and records every question.
class RecordingContextMenuDelegate : public ContextMenuDelegate
{
public:
    struct Call
    {
        KVRTableViewWithMenu *table;
        QList<qsizetype> rows;
    };

    QMenu *tableView(KVRTableViewWithMenu *table, const platform::IndexSet &rows) override
    {
        QList<qsizetype> list;
        for (qsizetype row : rows.toList())
            list << row;
        calls.push_back({table, list});
        return &menu;
    }

    QMenu menu;
    std::vector<Call> calls;
};

class RecordingButtonDelegate : public MIDIAssignableButton_Delegate
{
public:
    QMenu *contextualMenuForButton(MIDIAssignableButton *button) override
    {
        buttons.push_back(button);
        return &menu;
    }

    QMenu menu;
    std::vector<MIDIAssignableButton *> buttons;
};

class RecordingSegmentDelegate : public MIDIAssignableSegmentedControl_Delegate
{
public:
    QMenu *contextualMenuForSegmentAtIndex(int32_t segment) override
    {
        segments.push_back(segment);
        return &menu;
    }

    QMenu menu;
    std::vector<int32_t> segments;
};

// A right click as the window delivers it: the press and release, and the
// context-menu event on the widget under the pointer (passed on to its
// parents while unanswered), which QTest's clicks leave out.
void rightClick(QWidget *widget, const QPoint &position)
{
    QTest::mousePress(widget, Qt::RightButton, {}, position);
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, widget->mapToGlobal(position));
    QCoreApplication::sendEvent(widget, &event);
    QTest::mouseRelease(widget, Qt::RightButton, {}, position);
}

// The popup the right click opened, or nullptr; closes it so that the next
// click reaches the window again.
QWidget *takeShownMenu()
{
    spinUntil([] { return QApplication::activePopupWidget() != nullptr; }, std::chrono::milliseconds(300));
    QWidget *popup = QApplication::activePopupWidget();
    if (popup) {
        popup->close();
        spinUntil([] { return QApplication::activePopupWidget() == nullptr; });
    }
    return popup;
}

QList<qsizetype> rowsOf(const platform::IndexSet &set)
{
    QList<qsizetype> list;
    for (qsizetype row : set.toList())
        list << row;
    return list;
}

class RowMenuTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.setRowCount(5);
        model.setColumnCount(2);
        for (int row = 0; row < 5; ++row) {
            model.setItem(row, 0, new QStandardItem(QStringLiteral("Clip %1").arg(row)));
            model.setItem(row, 1, new QStandardItem(QStringLiteral("00:00:1%1:00").arg(row)));
        }
        table.setModel(&model);
        table.setSelectionMode(QAbstractItemView::ExtendedSelection);
        table.resize(400, 400); // room below the last row
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
        ownMenu.addAction(QStringLiteral("Table"));
        table.setMenu(&ownMenu);
    }

    QPoint centreOfRow(int row) const
    {
        return table.visualRect(model.index(row, 0)).center();
    }

    void rightClickTable(const QPoint &viewportPosition)
    {
        rightClick(table.viewport(), viewportPosition);
    }

    void selectRows(std::initializer_list<int> rows)
    {
        table.selectionModel()->clear();
        for (int row : rows)
            table.selectionModel()->select(model.index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        table.selectionModel()->setCurrentIndex(model.index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
    }

    QStandardItemModel model;
    KVRTableViewWithMenu table;
    QMenu ownMenu;
    RecordingContextMenuDelegate delegate;
};

} // namespace

TEST_F(RowMenuTable, AsksTheDelegateForTheClickedRowOrTheSelectionHoldingItAndKeepsTheSelection)
{
    EXPECT_EQ(table.contextMenuDelegate(), nullptr);
    table.setContextMenuDelegate(&delegate);
    selectRows({0, 2});
    const QModelIndex current = table.currentIndex();

    struct Case
    {
        const char *name;
        int row;
        QList<qsizetype> asked;
    };
    const Case cases[] = {
        {"an unselected row alone", 3, {3}},
        {"a selected row: the whole selection", 2, {0, 2}},
        {"the other selected row: the same", 0, {0, 2}},
        {"the last row, unselected", 4, {4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        rightClickTable(centreOfRow(c.row));
        EXPECT_EQ(takeShownMenu(), &delegate.menu);
        ASSERT_EQ(delegate.calls.size(), 1u);
        EXPECT_EQ(delegate.calls[0].table, &table);
        EXPECT_EQ(delegate.calls[0].rows, c.asked);
        EXPECT_EQ(rowsOf(table.selectedRowIndexes()), (QList<qsizetype>{0, 2}));
        EXPECT_EQ(table.currentIndex(), current);
    }

    // Below the last row: the table's own menu, and the delegate is not asked.
    delegate.calls.clear();
    const QPoint belowRows(centreOfRow(4).x(), table.visualRect(model.index(4, 0)).bottom() + 40);
    ASSERT_EQ(table.rowAt(belowRows.y()), -1);
    rightClickTable(belowRows);
    EXPECT_EQ(takeShownMenu(), &ownMenu);
    EXPECT_TRUE(delegate.calls.empty());

    // A left click still selects as usual.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, centreOfRow(3));
    EXPECT_EQ(rowsOf(table.selectedRowIndexes()), (QList<qsizetype>{3}));
}

TEST_F(RowMenuTable, WithoutADelegateOrAMenuTheTableKeepsItsOwnBehaviour)
{
    // No delegate: the table's own menu on a row too.
    rightClickTable(centreOfRow(1));
    EXPECT_EQ(takeShownMenu(), &ownMenu);

    // No menu at all: nothing pops up, and the click goes on to the parent.
    table.setMenu(nullptr);
    QContextMenuEvent event(QContextMenuEvent::Mouse, centreOfRow(1), table.viewport()->mapToGlobal(centreOfRow(1)));
    EXPECT_EQ(table.menuForEvent(event), nullptr);
    rightClickTable(centreOfRow(1));
    EXPECT_EQ(takeShownMenu(), nullptr);

    // A menu deleted elsewhere reads as none.
    auto *gone = new QMenu;
    table.setMenu(gone);
    delete gone;
    EXPECT_EQ(table.menu(), nullptr);
    EXPECT_EQ(table.menuForEvent(event), nullptr);
}

TEST_F(RowMenuTable, AnImageInARowAnswersTheTablesMenuForItsRow)
{
    table.setContextMenuDelegate(&delegate);
    selectRows({0, 1});

    // A row's cell view holding the image: image, cell, viewport, table.
    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *image = new ClickableImageView;
    QImage badge(12, 12, QImage::Format_RGB32);
    badge.fill(Qt::darkBlue);
    image->setPixmap(QPixmap::fromImage(badge));
    layout->addWidget(image);
    table.setIndexWidget(model.index(3, 1), cell);
    ASSERT_TRUE(spinUntil([&] { return image->isVisible() && image->width() > 0; }));
    ASSERT_EQ(image->parentWidget()->parentWidget()->parentWidget(), &table);

    rightClick(image, image->rect().center());
    EXPECT_EQ(takeShownMenu(), &delegate.menu);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0].rows, QList<qsizetype>{3});
    EXPECT_EQ(rowsOf(table.selectedRowIndexes()), (QList<qsizetype>{0, 1}));
}

TEST(ClickableImageView, WithFewerThanThreeAncestorsItAnswersNoMenu)
{
    QWidget window;
    auto *holder = new QWidget(&window);
    auto *image = new ClickableImageView(holder);
    holder->setGeometry(0, 0, 50, 50);
    image->setGeometry(0, 0, 20, 20);
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), image->mapToGlobal(QPoint(5, 5)));
    EXPECT_EQ(image->menuForEvent(event), nullptr);
    rightClick(image, QPoint(5, 5));
    EXPECT_EQ(takeShownMenu(), nullptr);

    ClickableImageView alone;
    EXPECT_EQ(alone.menuForEvent(event), nullptr);
}

TEST(MIDIAssignableButton, ShowsTheMenuItsDelegateAnswersForIt)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new MIDIAssignableButton(QStringLiteral("Play"), &window);
    layout->addWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // No delegate: no menu.
    rightClick(button, button->rect().center());
    EXPECT_EQ(takeShownMenu(), nullptr);

    RecordingButtonDelegate delegate;
    button->setDelegate(&delegate);
    rightClick(button, button->rect().center());
    EXPECT_EQ(takeShownMenu(), &delegate.menu);
    EXPECT_EQ(delegate.buttons, std::vector<MIDIAssignableButton *>{button});
    EXPECT_FALSE(button->isDown());
}

TEST(MIDIAssignableSegmentedControl, MenuIsTheSegmentsWhoseRunningWidthReachesThePosition)
{
    QWidget window;
    window.resize(260, 60);
    auto *control = new MIDIAssignableSegmentedControl(&window);
    control->setSegmentCount(3);
    control->setWidth(40, 0);
    control->setWidth(60, 1);
    control->setWidth(50, 2);
    control->setGeometry(10, 10, 200, 30); // wider than its segments
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // No delegate: no menu anywhere.
    const QPoint inside(20, 15);
    QContextMenuEvent first(QContextMenuEvent::Mouse, inside, control->mapToGlobal(inside));
    EXPECT_EQ(control->menuForEvent(first), nullptr);

    RecordingSegmentDelegate delegate;
    control->setDelegate(&delegate);
    const struct
    {
        int x;
        int expectedSegment; // -1: no menu
    } cases[] = {
        {0, 0},   {39, 0}, {40, 0}, // a boundary belongs to the segment on its left
        {41, 1},  {100, 1},         // 40 + 60
        {101, 2}, {150, 2},         // the last segment's right edge
        {151, -1}, {199, -1},       // past the last segment
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x);
        delegate.segments.clear();
        const QPoint position(c.x, 15);
        // The position is taken from the global one, as a forwarded click gives it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(-1000, -1000), control->mapToGlobal(position));
        QMenu *menu = control->menuForEvent(event);
        if (c.expectedSegment < 0) {
            EXPECT_EQ(menu, nullptr);
            EXPECT_TRUE(delegate.segments.empty());
        } else {
            EXPECT_EQ(menu, &delegate.menu);
            EXPECT_EQ(delegate.segments, std::vector<int32_t>{c.expectedSegment});
        }
    }

    // A real right click shows the menu; past the segments none shows.
    delegate.segments.clear();
    rightClick(control, QPoint(120, 15));
    EXPECT_EQ(takeShownMenu(), &delegate.menu);
    EXPECT_EQ(delegate.segments, std::vector<int32_t>{2});
    rightClick(control, QPoint(180, 15));
    EXPECT_EQ(takeShownMenu(), nullptr);

    // A left click selects the segment and reports it; past the segments nothing.
    std::vector<int> clicked;
    QObject::connect(control, &SegmentedControl::segmentClicked, [&](int segment) { clicked.push_back(segment); });
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(70, 15));
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(190, 15));
    EXPECT_EQ(clicked, std::vector<int>{1});
    EXPECT_EQ(control->selectedSegment(), 1);
}
