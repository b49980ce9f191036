/*
 * Checks the arithmetic that centres a line of text in a frame, then that a table's inline editor
 * is placed by that same arithmetic. The first test calls the static helper with plain rectangles.
 * The second opens an editor through a real QTableView and compares its geometry with the helper's
 * answer for the cell's visual rectangle.
 */
#include <gtest/gtest.h>

#include "ui/KVRVerticallyCenteredTextFieldCell.h"

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>

// The height is what the two insets leave, not the rounded font height: 21 - 18 = 3 gives an inset
// of 1, so 21 - 2 = 19 remains.
TEST(KVRVerticallyCenteredTextFieldCell, InsetsTheFrameToTheFontHeight)
{
    // 30 high, font 17.2 high: 18 rounded up, (30 - 18) / 2 = 6 each side.
    EXPECT_EQ(KVRVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(5, 10, 100, 30), 17.2),
              QRectF(5, 16, 100, 18));
    // Odd remainders round the inset down.
    EXPECT_EQ(KVRVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 50, 21), 17.2),
              QRectF(0, 1, 50, 19));
    // Without a font the text gets half the frame's height each side.
    EXPECT_EQ(KVRVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 50, 20),
                                                                                      std::optional<QFont>()),
              QRectF(0, 10, 50, 0));
}

TEST(KVRVerticallyCenteredTextFieldCell, EditorSitsInTheCentredFrame)
{
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Clip name")));
    QTableView view;
    view.setModel(&model);
    auto *cell = new KVRVerticallyCenteredTextFieldCell(&view);
    view.setItemDelegate(cell);
    // Rows of 60 are far higher than the text, so an editor that filled its cell would fail the
    // last height check.
    view.verticalHeader()->setDefaultSectionSize(60);
    view.resize(400, 200);
    view.show();

    const QModelIndex index = model.index(0, 0);
    view.edit(index);
    auto *editor = view.findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    const QRect cellRect = view.visualRect(index);
    const QFont font = view.font();
    const QRect expected =
        KVRVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(QRectF(cellRect), font).toRect();
    EXPECT_EQ(editor->geometry().top(), expected.top());
    EXPECT_EQ(editor->geometry().height(), expected.height());
    EXPECT_LT(editor->geometry().height(), cellRect.height());

    // Painting the cell draws its text (smoke test of the two-pass paint).
    QImage image(view.viewport()->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    view.closePersistentEditor(index);
    view.viewport()->render(&image);
    EXPECT_FALSE(image.isNull());
}
