/*
 * Tests four small pieces of the support window without the wizard: a ticket cell and a page
 * ground that paint, a resizing mask kept on a widget, and a text view that reports edits. The
 * painting tests draw into a QImage and judge the result by its pixels, so the image's ground must
 * not resemble what is drawn on it. The other two compare exact values after single operations.
 */
#include "TestSupport.h"
#include "support/DidChangeTextView.h"
#include "support/NavigationContentView.h"
#include "support/TicketCell.h"
#include "support/ViewAutoresizing.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Counts the pixels of the image close to the colour within the rectangle.
int pixelsNear(const QImage &image, const QRect &area, QRgb colour)
{
    int count = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence <=. The
    // rectangle must lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each channel may differ by less than 40, so the blended edge pixels of a glyph count
            // only when they are close to the full colour.
            if (qAbs(qRed(p) - qRed(colour)) < 40 && qAbs(qGreen(p) - qGreen(colour)) < 40
                && qAbs(qBlue(p) - qBlue(colour)) < 40)
                ++count;
        }
    return count;
}

} // namespace

TEST(TicketCell, DrawsBothLinesBlackOrWhiteWhenSelected)
{
    const QVariantMap record{{QStringLiteral("subject"), QStringLiteral("Frozen output")},
                             {QStringLiteral("ticketID"), QStringLiteral("4711")},
                             {QStringLiteral("zendeskApplicationTag"), QStringLiteral("vantelo_video")}};
    EXPECT_EQ(TicketCell::firstLine(record), QStringLiteral("Frozen output"));
    EXPECT_EQ(TicketCell::secondLine(record), QStringLiteral("#4711 - vantelo_video"));

    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), record, Qt::DisplayRole);
    TicketCell cell;
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "plain");
        QImage image(300, 40, QImage::Format_RGB32);
        // A mid-grey ground so that neither text colour matches it.
        image.fill(QColor(120, 120, 160));
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        // All three ground roles get the fill colour, so whichever of them is painted behind the
        // text, the ground stays 120 away from black in red and 135 from white, well past the
        // limit of 40.
        option.palette.setColor(QPalette::Highlight, QColor(120, 120, 160));
        option.palette.setColor(QPalette::Base, QColor(120, 120, 160));
        option.palette.setColor(QPalette::Window, QColor(120, 120, 160));
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            cell.paint(&painter, option, model.index(0, 0));
        }
        const QRgb text = selected ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        const QRgb other = selected ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        const QRect firstLine(5, 2, 200, 16);
        const QRect secondLine(5, 18, 200, 16);
        EXPECT_GT(pixelsNear(image, firstLine, text), 10);
        EXPECT_GT(pixelsNear(image, secondLine, text), 10);
        EXPECT_EQ(pixelsNear(image, firstLine, other), 0);
        EXPECT_EQ(pixelsNear(image, secondLine, other), 0);
        // Nothing is drawn left of the 5-pixel inset.
        EXPECT_EQ(pixelsNear(image, QRect(0, 0, 4, 40), text), 0);
    }
}

TEST(NavigationContentView, FillsTranslucentGreyAndOutlinesInBlack)
{
    NavigationContentView view;
    view.resize(40, 30);
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty flags drop the default DrawWindowBackground and DrawChildren, so the image receives
    // only what the view paints itself.
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const QColor inside = QColor::fromRgba(image.pixel(20, 15));
    EXPECT_NEAR(inside.alphaF(), 0.8, 0.01);
    // For this format pixel() returns the stored premultiplied value: grey 250 at alpha 0.8 is
    // stored as about 200, so the alpha must be divided out before comparing.
    const QColor unpremultiplied = QColor::fromRgba(qUnpremultiply(image.pixel(20, 15)));
    EXPECT_NEAR(unpremultiplied.red(), 250, 2);
    EXPECT_NEAR(unpremultiplied.blue(), 250, 2);
    for (const QPoint &edge : {QPoint(0, 15), QPoint(39, 15), QPoint(20, 0), QPoint(20, 29)}) {
        const QColor outline = QColor::fromRgba(image.pixel(edge));
        EXPECT_LT(outline.red(), 40) << edge.x() << "," << edge.y();
        EXPECT_GT(outline.alpha(), 200);
    }
}

TEST(ViewAutoresizing, EachOperationSetsOnlyItsBitInItsSense)
{
    struct Case {
        void (*operation)(QWidget *, bool);
        int bit;
        bool setWhenFixed;
    };
    const Case cases[] = {
        {&ViewAutoresizing::fixLeftEdge, 1, false}, {&ViewAutoresizing::fixWidth, 2, false},
        {&ViewAutoresizing::fixRightEdge, 4, false}, {&ViewAutoresizing::fixTopEdge, 8, true},
        {&ViewAutoresizing::fixHeight, 16, false},   {&ViewAutoresizing::fixBottomEdge, 32, true},
    };
    QWidget view;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bit);
        // Starting from 0 shows that no other bit gets set, and from 63, all six bits together,
        // that no other bit gets cleared.
        for (const int start : {0, 63}) {
            for (const bool fixed : {false, true}) {
                ViewAutoresizing::setAutoresizingMask(&view, start);
                c.operation(&view, fixed);
                // With setWhenFixed false, fixing the left edge turns 63 into 62 and releasing it
                // turns 0 into 1. The top edge works the other way: fixing it turns 0 into 8.
                const bool bitSet = fixed == c.setWhenFixed;
                const int expected = bitSet ? (start | c.bit) : (start & ~c.bit);
                EXPECT_EQ(ViewAutoresizing::autoresizingMask(&view), expected) << start << " " << fixed;
            }
        }
    }
}

namespace {
// Notes the text and the textChanged count at the moment of the call. The counter pointer must be
// set before the view is edited, because the call reads through it.
struct RecordingTextDelegate : DidChangeTextView_Protocol
{
    QTextEdit *view = nullptr;
    QStringList seen;
    int textChangedCountAtCall = -1;
    int *textChangedCount = nullptr;
    void textViewDidChangeText() override
    {
        seen.append(view->toPlainText());
        textChangedCountAtCall = *textChangedCount;
    }
};
} // namespace

TEST(DidChangeTextView, TellsItsDelegateFirstAndEditsWithoutOne)
{
    DidChangeTextView view;
    int textChanged = 0;
    QObject::connect(&view, &QTextEdit::textChanged, [&] { ++textChanged; });

    // Without a delegate the widget edits as usual.
    QTest::keyClicks(&view, QStringLiteral("ab"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("ab"));
    EXPECT_EQ(textChanged, 2);

    RecordingTextDelegate delegate;
    delegate.view = &view;
    delegate.textChangedCount = &textChanged;
    view.setDelegate(&delegate);
    QTest::keyClicks(&view, QStringLiteral("c"));
    EXPECT_EQ(delegate.seen, QStringList{QStringLiteral("abc")});
    EXPECT_EQ(delegate.textChangedCountAtCall, 2); // told before textChanged
    EXPECT_EQ(textChanged, 3);
}
