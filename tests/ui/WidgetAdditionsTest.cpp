/*
 * Exercises three sets of Qt helpers: shared cursors, moving a widget by its centre or resizing
 * it, and a combo box's placeholder row and selection by item data. The widgets are built on the
 * stack inside each test, so nothing carries over between tests but the cursors, which are handed
 * out by reference. Within a test the steps build on each other: each expected geometry or row
 * count starts from what the step before left. Widgets and pixmaps need a running Qt application
 * object, so one must exist before these tests run.
 */
#include <gtest/gtest.h>

#include "ui/CursorAdditions.h"
#include "ui/PopUpButtonAdditions.h"
#include "ui/ViewAdditions.h"

#include <QComboBox>
#include <QStandardItemModel>
#include <QWidget>

TEST(CursorAdditions, CursorsAreMadeOnceWithTheirImageAndHotSpot)
{
    using Getter = const QCursor &(*)();
    const Getter getters[] = {
        &CursorAdditions::myResizeDiagonalDown, &CursorAdditions::myResizeDiagonalUp,
        &CursorAdditions::myResizeHeight,       &CursorAdditions::myResizeWidth,
        &CursorAdditions::myRotateTopLeft,      &CursorAdditions::myRotateTopMiddle,
        &CursorAdditions::myRotateTopRight,     &CursorAdditions::myRotateMiddleLeft,
        &CursorAdditions::myRotateMiddleRight,  &CursorAdditions::myRotateBottomLeft,
        &CursorAdditions::myRotateBottomMiddle, &CursorAdditions::myRotateBottomRight,
    };
    QList<QImage> images;
    for (Getter get : getters) {
        const QCursor &cursor = get();
        EXPECT_EQ(&cursor, &get()); // the same object every time
        EXPECT_EQ(cursor.hotSpot(), QPoint(8, 8));
        const QImage image = cursor.pixmap().toImage();
        // The loops below read 16 by 16 pixels, so a different size has to end the test here.
        ASSERT_EQ(image.size(), QSize(16, 16));
        images << image;
    }
    // Every cursor has a picture of its own, with black and transparent parts.
    for (qsizetype i = 0; i < images.size(); ++i) {
        // Starting at i + 1 compares each pair once: 12 cursors give 66 comparisons.
        for (qsizetype j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << i << " and " << j;
        bool hasBlack = false;
        bool hasTransparent = false;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb pixel = images[i].pixel(x, y);
                // Full alpha is required so that a half-transparent edge pixel counts neither as
                // black nor as transparent.
                hasBlack |= qAlpha(pixel) == 255 && qRed(pixel) < 40;
                hasTransparent |= qAlpha(pixel) == 0;
            }
        }
        EXPECT_TRUE(hasBlack && hasTransparent) << i;
    }
    EXPECT_TRUE(CursorAdditions::cursorImageNamed(QStringLiteral("NoSuchCursor")).isNull());
}

TEST(ViewAdditions, CenterMidXAndHeightMoveTheFrame)
{
    QWidget parent;
    QWidget view(&parent);
    view.setGeometry(10, 20, 100, 50);
    EXPECT_EQ(ViewAdditions::center(view), QPointF(60, 45));

    ViewAdditions::setCenter(view, QPointF(200, 100));
    // The size stays and the corner follows from it: 200 - 100 / 2 = 150 and 100 - 50 / 2 = 75.
    EXPECT_EQ(view.geometry(), QRect(150, 75, 100, 50));

    ViewAdditions::setMidX(view, 0);
    // The position is not clamped to the parent, so a middle at 0 leaves half the width to the
    // left of it.
    EXPECT_EQ(view.geometry(), QRect(-50, 75, 100, 50));

    ViewAdditions::setHeight(view, 80);
    EXPECT_EQ(view.geometry(), QRect(-50, 75, 100, 80));

    // An odd width puts the middle on a half pixel and back.
    view.setGeometry(0, 0, 25, 25);
    // QRect::center() would give the whole pixel 12 here; the helper has to keep the half, or
    // setting the centre back could shift the view.
    EXPECT_EQ(ViewAdditions::center(view), QPointF(12.5, 12.5));
    ViewAdditions::setCenter(view, ViewAdditions::center(view));
    EXPECT_EQ(view.geometry(), QRect(0, 0, 25, 25));
}

TEST(PopUpButtonAdditions, MixedStateInsertsOnceAndRemovesCleanly)
{
    QComboBox popUp;
    popUp.addItem(QStringLiteral("Chain"), 3);
    popUp.addItem(QStringLiteral("Loop"), 4);
    popUp.setCurrentIndex(1);

    PopUpButtonAdditions::setMixed(popUp, true);
    PopUpButtonAdditions::setMixed(popUp, true);
    // Two items plus the placeholder and its separator; a second insertion would have made it 6.
    ASSERT_EQ(popUp.count(), 4);
    EXPECT_EQ(popUp.itemText(0), QStringLiteral("<Multiple Values>"));
    EXPECT_EQ(popUp.itemData(0, PopUpButtonAdditions::kTagRole).toInt(), -1);
    EXPECT_EQ(popUp.itemData(1, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
    EXPECT_EQ(popUp.currentIndex(), 0);
    auto *model = qobject_cast<QStandardItemModel *>(popUp.model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(0)->isEnabled());

    PopUpButtonAdditions::setMixed(popUp, false);
    ASSERT_EQ(popUp.count(), 2);
    EXPECT_EQ(popUp.itemText(0), QStringLiteral("Chain"));
    PopUpButtonAdditions::setMixed(popUp, false); // nothing to remove
    EXPECT_EQ(popUp.count(), 2);
}

TEST(PopUpButtonAdditions, SelectByRepresentedObjectAndLastItem)
{
    QComboBox popUp;
    EXPECT_FALSE(PopUpButtonAdditions::selectLastItem(popUp));
    popUp.addItem(QStringLiteral("Normal"), 0);
    popUp.addItem(QStringLiteral("Stop"), 1);
    popUp.addItem(QStringLiteral("Also stop"), 1);
    popUp.addItem(QStringLiteral("No object"));

    EXPECT_TRUE(PopUpButtonAdditions::selectItemWithRepresentedObject(popUp, 1));
    // Rows 1 and 2 both hold the value 1, and the first match wins.
    EXPECT_EQ(popUp.currentIndex(), 1);
    EXPECT_FALSE(PopUpButtonAdditions::selectItemWithRepresentedObject(popUp, 7));
    // A failed search leaves the selection where it was.
    EXPECT_EQ(popUp.currentIndex(), 1);
    EXPECT_TRUE(PopUpButtonAdditions::selectLastItem(popUp));
    EXPECT_EQ(popUp.currentIndex(), 3);
}
