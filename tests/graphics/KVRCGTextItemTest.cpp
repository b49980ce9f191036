// The text item without GL: its layout, alignment, double buffering driven
// by its sub-items' readiness reports, its element, remote control and undo
// names. Fonts are DejaVu so the figures do not depend on the machine.

#include "GraphicsTestSupport.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItemDelegate.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRCGTextLine.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantelo::test;

namespace {

// Counts what the text item tells its own delegate (its project).
class ReadinessRecorder : public KVRCGItemDelegate
{
public:
    // Reports are kept in the order they come, so a test can check the sequence as well as the
    // final state.
    void item(const std::shared_ptr<KVRCGItem> &, bool ready) override { reports.append(ready); }
    QList<bool> reports;
};

class KVRCGTextItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerDejaVuFonts());
        KVRCGItem::resetItemsDefaults();
        // Font and size are fixed through the item defaults, which have to be in place before an
        // item is created because a new item takes its values from them.
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans Bold"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
    }
    void TearDown() override { KVRCGItem::resetItemsDefaults(); }

    // Nothing here uploads textures, so the layout made by setText stays in tempLines and
    // tempSubItems until a test reports the sub-items ready.
    static std::shared_ptr<KVRCGTextItem> textItem(const QString &text, const QRectF &frame = QRectF(10, 20, 400, 100))
    {
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(frame);
        item->setText(text);
        return item;
    }
    // What an upload does to every sub-item of the pending build.
    static void texturesArrive(KVRCGTextItem &item)
    {
        // The report of the last pending sub-item makes the item switch, after which the layout is
        // found in lines and subItems and the pending list is empty.
        for (const auto &subItem : item.tempSubItems())
            subItem->setIsReadyForPlayback(true);
    }
    // Joins the components of a line back into one string, so the expected texts do not depend on
    // where a line was cut. A blank line gives an empty string and still counts as an entry.
    static QStringList lineTexts(const QList<KVRCGTextItem::LinePtr> &lines)
    {
        QStringList texts;
        for (const auto &line : lines) {
            QString text;
            for (const auto &subItem : line->items())
                text += subItem->textComponent()->string();
            texts.append(text);
        }
        return texts;
    }

    ScopedLocale m_locale{"en_US.UTF-8"};
};

} // namespace

TEST_F(KVRCGTextItemTest, ANewItemTakesTheItemDefaultsAndSitsOnItsFramesBottomLeft)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(10, 20, 400, 100));
    EXPECT_EQ(item->text(), QString());
    // Checked apart from the comparison above, since a null QString also equals an empty one.
    EXPECT_FALSE(item->text().isNull());
    EXPECT_EQ(item->fontName(), QStringLiteral("DejaVu Sans Bold"));
    EXPECT_EQ(item->fontSize(), 40u);
    EXPECT_EQ(item->textFillColor(), Color::calibratedRGB(1, 1, 1, 1));
    EXPECT_EQ(item->strokeColor(), Color::calibratedRGB(0, 0, 0, 1));
    EXPECT_EQ(item->strokeWidth(), 3);
    EXPECT_EQ(item->hAlign(), KVRCGTextItemUtil::kLeft);
    EXPECT_EQ(item->vAlign(), KVRCGTextItemUtil::kTop);
    // The attribute carries the width with its sign turned: a stroke width of 3 on the item is -3
    // in the text attributes.
    EXPECT_EQ(KVRTextAttributes::strokeWidth(item->attributes()), -3.0);
    EXPECT_EQ(item->anchorPoint(), QPointF(10, 20));
    EXPECT_EQ(item->naturalScissorBox(), QRectF(10, 20, 400, 100));
    EXPECT_EQ(item->scissorBox(), QRectF(10, 20, 400, 100));
    EXPECT_TRUE(item->isSelectable());
    EXPECT_FALSE(item->isPublished());
    // Without a text there is no texture to wait for, so an item is ready from the start.
    EXPECT_TRUE(item->isReadyForPlayback());
    EXPECT_TRUE(item->clipsTransitionsWithScissorBox());
    EXPECT_EQ(item->defaultDisplayName(), QStringLiteral("TextField"));
}

TEST_F(KVRCGTextItemTest, LayoutCutsLinesAtBreaksOnlyAndSizesToTheLargestWidthAndSummedHeights)
{
    // Lays the text out on its own and gives the height of its first line, or 0 when there is no
    // line at all; value(0) yields a null pointer in that case instead of failing.
    const auto lineHeight = [](const QString &text) {
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 400, 100));
        item->setText(text);
        return item->tempLines().value(0) ? item->tempLines().first()->height() : 0.0;
    };
    struct Case
    {
        QString text;
        QStringList lines; // the text of each line's components
    };
    // The empty text has no lines, while a blank line between two others is kept as a line without
    // components. A carriage return followed by a line feed is one break, and U+2028 and U+2029
    // break as well. Text wider than the frame is not wrapped.
    const QList<Case> cases = {
        {QString(), {}},
        {QStringLiteral("a\n\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("one\rtwo\r\nthree"), {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}},
        {QStringLiteral("x") + QChar(0x2028) + QStringLiteral("y") + QChar(0x2029) + QStringLiteral("z"),
         {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}},
        {QStringLiteral("A wide line of words that runs far past the four hundred points of the frame"),
         {QStringLiteral("A wide line of words that runs far past the four hundred points of the frame")}},
        {QStringLiteral("a\tb"), {QStringLiteral("a    b")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 400, 100));
        // An earlier text is laid out first, so each case also shows that its leftovers are gone;
        // for the empty text this means that the pending build is dropped with nothing put in its
        // place.
        item->setText(QStringLiteral("a text before"));
        item->setText(c.text);
        const auto lines = item->tempLines().isEmpty() ? item->lines() : item->tempLines();
        EXPECT_EQ(lineTexts(lines), c.lines);
        double width = 0.0;
        double height = 0.0;
        for (const auto &line : lines) {
            width = std::max(width, line->width());
            height += line->height();
            if (line->items().isEmpty()) {
                EXPECT_EQ(line->height(), 0.0) << "a blank line takes no space";
                EXPECT_EQ(line->width(), 0.0);
            }
        }
        EXPECT_EQ(item->naturalSize(), QSizeF(std::ceil(width), std::ceil(height)));
        if (c.lines.isEmpty()) {
            EXPECT_TRUE(item->subItems().isEmpty());
            EXPECT_TRUE(item->tempSubItems().isEmpty());
            EXPECT_EQ(item->naturalSize(), QSizeF(0, 0));
        }
    }
    // Blank lines collapse: the three-line text is as high as its two
    // outer lines stacked.
    auto collapsed = textItem(QStringLiteral("a\n\nb"));
    // The sum is taken before rounding, as in the layout itself; rounding each height separately
    // could come out one point higher.
    EXPECT_DOUBLE_EQ(collapsed->naturalSize().height(), std::ceil(lineHeight("a") + lineHeight("b")));
    // A line of small letters is lower than one with capitals.
    EXPECT_LT(lineHeight("ace"), lineHeight("ACE"));
}

TEST_F(KVRCGTextItemTest, ATabIsFourSpacesInTheTextAndInTheElement)
{
    auto item = textItem(QStringLiteral("\tx\t"));
    // The replacement is made in the stored text itself, so the tab cannot be got back from the
    // item or from its element.
    EXPECT_EQ(item->text(), QStringLiteral("    x    "));
    EXPECT_EQ(item->XMLElement().firstChildElement(QStringLiteral("text")).text(), QStringLiteral("    x    "));
}

TEST_F(KVRCGTextItemTest, VerticalAlignmentStartsAtTheTopMiddleOrBottomOfTheFrame)
{
    struct Case
    {
        int32_t vAlign;
        QString text;
    };
    const double H = 100.0;
    for (const Case &c : {Case{KVRCGTextItemUtil::kTop, QStringLiteral("Ab\nCd")},
                          Case{KVRCGTextItemUtil::kMiddle, QStringLiteral("Ab\nCd")},
                          Case{KVRCGTextItemUtil::kBottom, QStringLiteral("Ab\nCd")},
                          // Four lines are taller than the frame: middle overflows both ways.
                          Case{KVRCGTextItemUtil::kMiddle, QStringLiteral("Ab\nCd\nEf\nGh")}}) {
        SCOPED_TRACE(c.vAlign);
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(10, 20, 400, H));
        item->setVAlign(c.vAlign);
        item->setText(c.text);
        const auto lines = item->tempLines();
        double S = 0.0;
        for (const auto &line : lines)
            S += line->height();
        // Upper edge of the text block, measured up from the frame's bottom. With H = 100 and S =
        // 60 it is 100 for top, (100 + 60) / 2 = 80 for middle and 60 for bottom, so the last line
        // ends at 40, 20 or 0.
        double y = c.vAlign == KVRCGTextItemUtil::kTop ? H : c.vAlign == KVRCGTextItemUtil::kMiddle ? (H + S) / 2 : S;
        for (const auto &line : lines) {
            // A line's origin is its lower edge, so its own height is taken off before comparing.
            // The item's y of 20 plays no part: sub-items are placed relative to the frame.
            y -= line->height();
            for (const auto &subItem : line->items()) {
                EXPECT_DOUBLE_EQ(subItem->textComponent()->origin().y(), y);
                EXPECT_EQ(subItem->frame().y(), std::ceil(subItem->textComponent()->textureFrame().y()));
            }
        }
        if (c.vAlign == KVRCGTextItemUtil::kMiddle) {
            const double top = lines.first()->items().first()->textComponent()->origin().y() + lines.first()->height();
            const double bottom = lines.last()->items().first()->textComponent()->origin().y();
            // With S = 130 in a frame of 100 the block would start at 115 and end at -15, 15 too
            // far on either side. The tolerance absorbs the rounding errors of adding and
            // subtracting line heights.
            EXPECT_NEAR(top - H, 0.0 - bottom, 1e-9) << "equal overflow above and below";
            if (S > H) {
                EXPECT_LT(bottom, 0.0);
            }
        }
    }
}

TEST_F(KVRCGTextItemTest, HorizontalAlignmentPlacesEachLineAndWideLinesRunPastTheFrame)
{
    const QString wide = QStringLiteral("A wide line of words that runs far past the frame");
    const double W = 400.0;
    struct Case
    {
        uint8_t hAlign;
        QString text;
    };
    for (const Case &c : {Case{KVRCGTextItemUtil::kLeft, QStringLiteral("Ab\nlonger line")},
                          Case{KVRCGTextItemUtil::kRight, QStringLiteral("Ab\nlonger line")},
                          Case{KVRCGTextItemUtil::kCenter, QStringLiteral("Ab\nlonger line")},
                          Case{KVRCGTextItemUtil::kNatural, QStringLiteral("Ab\nlonger line")},
                          Case{KVRCGTextItemUtil::kLeft, wide}, Case{KVRCGTextItemUtil::kCenter, wide}}) {
        SCOPED_TRACE(int(c.hAlign));
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(10, 20, W, 100));
        item->setHAlign(c.hAlign);
        item->setText(c.text);
        for (const auto &line : item->tempLines()) {
            double x = c.hAlign == KVRCGTextItemUtil::kRight    ? W - line->width()
                       : c.hAlign == KVRCGTextItemUtil::kCenter ? (W - line->width()) * 0.5
                                                                : 0.0; // natural reads left to right here
            for (const auto &subItem : line->items()) {
                EXPECT_DOUBLE_EQ(subItem->textComponent()->origin().x(), x);
                // Components of a line are laid side by side: the next one starts where the width
                // of this one's string frame ends.
                x += subItem->textComponent()->stringFrame().width();
            }
        }
        if (c.text == wide) {
            const auto line = item->tempLines().first();
            ASSERT_GT(line->width(), W);
            ASSERT_GT(line->items().size(), 1) << "cut into components, not wrapped";
            const double start = line->items().first()->textComponent()->origin().x();
            // Left alignment keeps the start of a wide line visible and loses its end; centring
            // starts left of the frame and loses as much on one side as on the other.
            EXPECT_EQ(start, c.hAlign == KVRCGTextItemUtil::kLeft ? 0.0 : (W - line->width()) / 2);
            EXPECT_GT(line->items().last()->frame().right(), W) << "runs past the right edge";
        }
    }
}

TEST_F(KVRCGTextItemTest, RightToLeftTextWithLeftAlignmentEndsItsFirstComponentAtTheLinesRightEnd)
{
    // The reading direction follows the locale and not the letters, so plain English words do for
    // this test. The assertion below makes sure that the locale really took effect before anything
    // is measured.
    const ScopedLocale arabic("ar_EG.UTF-8");
    ASSERT_EQ(KVRCGTextItemUtil::characterDirection(), KVRCGTextItemUtil::kRightToLeft);
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 400, 100));
    item->setHAlign(KVRCGTextItemUtil::kLeft);
    item->setText(QStringLiteral("one two three four five six seven eight nine ten eleven"));
    const auto line = item->tempLines().first();
    const auto items = line->items();
    ASSERT_GT(items.size(), 1);
    const auto first = items.first()->textComponent();
    // Reading from the right, the first component has to end exactly at the line's width, although
    // the alignment is left.
    EXPECT_DOUBLE_EQ(first->origin().x() + first->stringFrame().width(), line->width());
    // Each further component ends where the one before it starts.
    for (qsizetype i = 1; i < items.size(); ++i) {
        const auto previous = items[i - 1]->textComponent();
        const auto current = items[i]->textComponent();
        EXPECT_DOUBLE_EQ(current->origin().x() + current->stringFrame().width(), previous->origin().x());
    }
    // The line's width comes from ink boxes, which leave out the trailing
    // spaces the advances count, so the last component may start a space
    // short of 0.
    const double spaceWidth = 0.5 * 40.0;
    // Half the font size, 0.5 x 40 = 20, serves as a generous space width: the last component may
    // start anywhere above -20 and up to 0.
    EXPECT_GT(items.last()->textComponent()->origin().x(), -spaceWidth);
    EXPECT_LE(items.last()->textComponent()->origin().x(), 0.0);
}

TEST_F(KVRCGTextItemTest, TheScissorBoxKeepsTheFramesXAndWidthAndFollowsTheTextVertically)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(10, 20, 400, 100));
    item->setVAlign(KVRCGTextItemUtil::kMiddle);
    item->setText(QStringLiteral("A wide line of words that runs far past the frame\nB\nC\nD"));
    // The switch puts the layout into subItems, which is where the frames measured below are read
    // from.
    texturesArrive(*item);
    ASSERT_FALSE(item->subItems().isEmpty());
    // Both limits start at 0, the frame's bottom, and are widened by the sub-items. The two
    // assertions after the loop make sure that the text overflows on both sides, or the box would
    // not be put to the test.
    double minY = 0.0;
    double maxY = 0.0;
    for (const auto &subItem : item->subItems()) {
        minY = std::min(minY, subItem->frame().y());
        maxY = std::max(maxY, subItem->frame().bottom());
    }
    ASSERT_LT(minY, 0.0) << "the text overflows below the frame";
    ASSERT_GT(maxY, 100.0) << "and above it";
    // Sub-item frames are relative to the item's origin, so its y of 20 is added. With text from
    // -15 to 115 the box would start at y 5 and be 130 high, while x and width stay those of the
    // frame however wide the line is.
    EXPECT_EQ(item->naturalScissorBox(), QRectF(10, 20 + minY, 400, maxY - minY));

    // A new frame resets the box to the frame, then the text places it again.
    item->setFrame(QRectF(50, 60, 300, 400));
    // The box has to take x and width from the new frame at once; its vertical extent is left out
    // here because it depends on the text.
    EXPECT_EQ(item->naturalScissorBox().x(), 50.0);
    EXPECT_EQ(item->naturalScissorBox().width(), 300.0);
    EXPECT_EQ(item->anchorPoint(), QPointF(50, 60));
}

TEST_F(KVRCGTextItemTest, ANewBuildWaitsForEveryTextureAndDiscardsAPendingOne)
{
    auto recorder = std::make_shared<ReadinessRecorder>();
    auto item = textItem(QStringLiteral("old"));
    texturesArrive(*item);
    ASSERT_EQ(lineTexts(item->lines()), QStringList{QStringLiteral("old")});
    // The recorder is attached after the first text has been switched in, so the reports it holds
    // belong to the edits that follow.
    item->setDelegate(recorder);

    item->setText(QStringLiteral("first"));
    // Holding on to the sub-items of the first build keeps them alive after the second has
    // replaced it, so that they can still report late.
    const auto discarded = item->tempSubItems();
    item->setText(QStringLiteral("second words, long enough to be cut into two components at least here"));
    EXPECT_EQ(lineTexts(item->lines()), QStringList{QStringLiteral("old")}) << "the old text stays on screen";
    // The loop below works on this list and not on the item's own, which is empty once the last
    // report has made the switch.
    const auto pending = item->tempSubItems();
    ASSERT_GE(pending.size(), 2);
    EXPECT_TRUE(item->isReadyForPlayback()) << "a build of a ready item leaves it ready";

    // A late report of the discarded build changes nothing.
    for (const auto &stale : discarded)
        stale->setIsReadyForPlayback(true);
    EXPECT_EQ(lineTexts(item->lines()), QStringList{QStringLiteral("old")});
    // Late reports must not reach the delegate either; otherwise the project would hear of a
    // change of state that never took place.
    EXPECT_TRUE(recorder->reports.isEmpty());

    for (qsizetype i = 0; i < pending.size(); ++i) {
        pending[i]->setIsReadyForPlayback(true);
        if (i + 1 < pending.size()) {
            EXPECT_EQ(lineTexts(item->lines()), QStringList{QStringLiteral("old")});
            // The first report turns the item not ready, and it stays so until the last one.
            // Starting a build does not do this by itself, as checked above.
            EXPECT_FALSE(item->isReadyForPlayback()) << "others are pending";
        }
    }
    EXPECT_EQ(lineTexts(item->lines()),
              QStringList{QStringLiteral("second words, long enough to be cut into two components at least here")});
    EXPECT_TRUE(item->tempSubItems().isEmpty());
    EXPECT_TRUE(item->isReadyForPlayback());
    // Two reports whatever the number of components: the reports in between change no state and
    // are not passed on.
    EXPECT_EQ(recorder->reports, (QList<bool>{false, true})) << "not ready at the first report, ready at the switch";
    for (const auto &subItem : item->subItems())
        EXPECT_EQ(subItem->superItem(), item);
}

TEST_F(KVRCGTextItemTest, RevertToNaturalSizeKeepsTheEdgeTheAlignmentNames)
{
    // Spans x 100 to 500 and y 200 to 300, so its centre is (300, 250); every expected position
    // below derives from these edges.
    const QRectF frame(100, 200, 400, 100);
    struct Case
    {
        uint8_t hAlign;
        int32_t vAlign;
    };
    for (uint8_t h : {KVRCGTextItemUtil::kLeft, KVRCGTextItemUtil::kRight, KVRCGTextItemUtil::kCenter,
                      KVRCGTextItemUtil::kNatural}) {
        for (int32_t v : {KVRCGTextItemUtil::kTop, KVRCGTextItemUtil::kMiddle, KVRCGTextItemUtil::kBottom}) {
            SCOPED_TRACE(QStringLiteral("h %1 v %2").arg(h).arg(v).toStdString());
            auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(frame);
            item->setHAlign(h);
            item->setVAlign(v);
            item->setText(QStringLiteral("Hi"));
            // Read before the call, because revertToNaturalSize changes the frame. The size itself
            // has to survive the change, as the comparison below shows.
            const QSizeF size = item->naturalSize();
            item->revertToNaturalSize();
            const QRectF f = item->frame();
            EXPECT_EQ(f.size(), size);
            // For a text 60 wide, left gives 100, right 500 - 60 = 440 and centre 300 - 30 = 270.
            // Natural alignment is expected to behave like centre here, although in the layout it
            // reads from the left.
            const double x = h == KVRCGTextItemUtil::kLeft    ? frame.left()
                             : h == KVRCGTextItemUtil::kRight ? frame.right() - size.width()
                                                              : frame.center().x() - size.width() / 2;
            // The y axis points up, so QRectF::bottom(), which is y plus height, is the visible
            // top edge. A text 35 high gets 300 - 35 = 265 for top, 200 for bottom and 250 - 17.5
            // = 232.5, rounded up to 233, for middle.
            const double y = v == KVRCGTextItemUtil::kTop      ? frame.bottom() - size.height()
                             : v == KVRCGTextItemUtil::kBottom ? frame.top()
                                                               : frame.center().y() - size.height() / 2;
            EXPECT_EQ(f.x(), std::ceil(x));
            EXPECT_EQ(f.y(), std::ceil(y));
        }
    }
}

TEST_F(KVRCGTextItemTest, TheElementWritesItsChildrenInOrderAndReadsBack)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(10, 20, 400, 100));
    item->setTextFontName(QStringLiteral("DejaVu Sans"));
    item->setFontSize(33);
    item->setFillColor(Color::calibratedRGB(1, 0, 0, 1));
    item->setStrokeColor(Color::calibratedRGB(0, 0, 1, 0.5));
    item->setStrokeWidth(5);
    item->setHAlign(KVRCGTextItemUtil::kCenter);
    item->setVAlign(KVRCGTextItemUtil::kBottom);
    item->setText(QStringLiteral("Hello\nthere"));

    const platform::XmlElement element = item->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("textField"));
    QStringList names;
    for (const auto &child : element.childElements())
        names.append(child.name());
    // Children that come before fontName are left out of the comparison; from there on both the
    // order and the full set of names are fixed.
    const QStringList own = names.mid(names.indexOf(QStringLiteral("fontName")));
    EXPECT_EQ(own, (QStringList{"fontName", "fontSize", "fillColor", "strokeColor", "strokeWidth", "hTextAlign",
                                "vTextAlign", "text"}));
    const auto child = [&](const char *name) { return element.firstChildElement(QString::fromLatin1(name)); };
    EXPECT_EQ(child("fontName").text(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(child("fontSize").text(), QStringLiteral("33"));
    EXPECT_EQ(child("fillColor").attribute(QStringLiteral("red")), QStringLiteral("255"));
    EXPECT_EQ(child("fillColor").attribute(QStringLiteral("alpha")), QStringLiteral("255"));
    EXPECT_EQ(child("strokeColor").attribute(QStringLiteral("blue")), QStringLiteral("255"));
    // An alpha of 0.5 is 127.5 on the scale of 255 and is written as 127, cut off and not rounded.
    EXPECT_EQ(child("strokeColor").attribute(QStringLiteral("alpha")), QStringLiteral("127"));
    EXPECT_EQ(child("strokeWidth").text(), QStringLiteral("5"));
    EXPECT_EQ(child("hTextAlign").text(), QStringLiteral("center"));
    EXPECT_EQ(child("vTextAlign").text(), QStringLiteral("bottom"));
    EXPECT_EQ(child("text").text(), QStringLiteral("Hello\nthere"));

    // The registry is handed the element alone and has to find the right class from it; the cast
    // below fails if it makes some other kind of item.
    const std::shared_ptr<KVRCGItem> read = KVRCGItemRegistry::shared().itemFromXMLElement(element, {});
    auto copy = std::dynamic_pointer_cast<KVRCGTextItem>(read);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fontName(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(copy->fontSize(), 33u);
    EXPECT_EQ(copy->textFillColor(), Color::calibratedRGB(1, 0, 0, 1));
    // The alpha comes back as 127 / 255, about 0.498, so a colour that does not fall on a step of
    // 1/255 is not restored exactly.
    EXPECT_EQ(copy->strokeColor(), Color::calibratedRGB(0, 0, 1, 127.0 / 255.0));
    EXPECT_EQ(copy->strokeWidth(), 5);
    EXPECT_EQ(copy->hAlign(), KVRCGTextItemUtil::kCenter);
    EXPECT_EQ(copy->vAlign(), KVRCGTextItemUtil::kBottom);
    EXPECT_EQ(copy->text(), QStringLiteral("Hello\nthere"));
    EXPECT_EQ(copy->frame(), item->frame());
    EXPECT_EQ(copy->attributedString().text, QStringLiteral("Hello\nthere"));
    // Nothing has reported textures here, so the layout made while reading is still the pending
    // one.
    EXPECT_EQ(lineTexts(copy->tempLines()), (QStringList{"Hello", "there"})) << "laid out once, at the end";
}

TEST_F(KVRCGTextItemTest, MissingColoursReadAsTransparentBlackAndClear)
{
    auto item = textItem(QStringLiteral("x"));
    platform::XmlElement element = item->XMLElement();
    // The children are taken out of a valid element, so the colours are the one thing missing.
    // They must not fall back to the item defaults, which are an opaque white fill and an opaque
    // black stroke.
    element.removeChildElements(QStringLiteral("fillColor"));
    element.removeChildElements(QStringLiteral("strokeColor"));
    auto read = std::dynamic_pointer_cast<KVRCGTextItem>(KVRCGItemRegistry::shared().itemFromXMLElement(element, {}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->textFillColor(), Color::calibratedRGB(0, 0, 0, 0));
    EXPECT_EQ(read->strokeColor(), Color::calibratedRGB(0, 0, 0, 0));
    EXPECT_EQ(read->text(), QStringLiteral("x"));
}

TEST_F(KVRCGTextItemTest, AnUnknownFontGivesTheConsoleLineAndStillLaysOut)
{
    auto item = textItem(QStringLiteral("x"));
    // Capturing starts after the item has been laid out with a font that exists, so the one line
    // counted below comes from the change of font.
    StderrCapture console;
    item->setTextFontName(QStringLiteral("No Such Font Anywhere"));
    EXPECT_EQ(console.count(QStringLiteral("Unable to create String with Font \"No Such Font Anywhere 40\"")), 1);
    // The requested name is kept as it was given even though no such font could be made; the size
    // stays at 40, and the layout goes on with a usable font.
    EXPECT_EQ(item->fontName(), QStringLiteral("No Such Font Anywhere"));
    EXPECT_EQ(KVRTextAttributes::fontSize(item->attributes()), 40.0);
    EXPECT_EQ(lineTexts(item->tempLines()), QStringList{QStringLiteral("x")});
    EXPECT_GT(item->naturalSize().width(), 0.0);
}

TEST_F(KVRCGTextItemTest, AFillColourOfNothingKeepsTheOldAttribute)
{
    auto item = textItem(QStringLiteral("x"));
    item->setFillColor(Color::calibratedRGB(1, 0, 0, 1));
    item->setFillColor(std::nullopt, true);
    // The property and the text attribute part ways here: the item reports no fill colour, while
    // the attributes used for drawing still hold the red set before.
    EXPECT_FALSE(item->textFillColor().has_value());
    EXPECT_EQ(KVRTextAttributes::fillColor(item->attributes()), QColor(255, 0, 0));
}

TEST_F(KVRCGTextItemTest, RemoteControlTakesOnlyATextForText)
{
    auto item = textItem(QStringLiteral("old"));
    EXPECT_TRUE(item->isPublishable());
    EXPECT_EQ(item->publishedKeys(), QStringList{QStringLiteral("text")});
    QString error;
    // A single value of the wrong type refuses the whole dictionary, and the check must not touch
    // the item: its text is compared again below.
    EXPECT_FALSE(item->canApplyValuesFromRESTDictionary({{"text", 5}, {"width", 10}}, &error));
    EXPECT_EQ(error, QStringLiteral("Wrong type for TextItem 'text' property. Expected type 'string'"));
    EXPECT_EQ(item->text(), QStringLiteral("old"));

    // Checking and applying are separate steps, and applying comes after a check that succeeded.
    ASSERT_TRUE(item->canApplyValuesFromRESTDictionary({{"text", "Hi"}}, &error)) << error.toStdString();
    item->applyValuesFromRESTDictionary({{"text", "Hi"}});
    EXPECT_EQ(item->text(), QStringLiteral("Hi"));
    EXPECT_EQ(item->dictionaryRepresentation().value(QStringLiteral("text")), QVariant(QStringLiteral("Hi")));

    // Other keys still go to the base's check.
    EXPECT_FALSE(item->canApplyValuesFromRESTDictionary({{"text", "Hi"}, {"bogus", 1}}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("'bogus'")));
}

TEST_F(KVRCGTextItemTest, UndoKeysAnswerTheirNames)
{
    auto item = textItem(QString());
    const QList<std::pair<QString, QString>> names = {
        {"fillColor", "Text Fill Color"},  {"strokeColor", "Text Stroke Color"},
        {"fontName", "Text Font"},         {"fontSize", "Text Font Size"},
        {"strokeWidth", "Stroke Width"},   {"hAlign", "Horizontal Alignment"},
        {"vAlign", "Vertical Alignment"},  {"text", "Text Modification"},
    };
    const QSet<QString> keys = item->keysForValuesToObserveForUndo();
    for (const auto &[key, name] : names) {
        // Each key needs both a name to show and a place in the set of observed keys; with one of
        // them missing, a change would go unrecorded or be listed without its own name.
        EXPECT_EQ(item->presentablePropertyNameForKey(key), name);
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
    }
    auto base = KVRCGItem::create();
    // Keys that are not the text item's own get the base item's answer. That includes one that
    // neither knows, so the fallback itself is compared and not a fixed string.
    for (const QString key : {"frame", "beginTime", "nothing"})
        EXPECT_EQ(item->presentablePropertyNameForKey(key), base->presentablePropertyNameForKey(key));
    EXPECT_TRUE(keys.contains(QStringLiteral("frame")));
}

TEST_F(KVRCGTextItemTest, AnInlineImageSubItemIsLinkedShownAndReadyAtOnce)
{
    // Set up before the text is, because the layout made by setText is what turns the marker into
    // a linked sub-item.
    const ScopedSmile smile(QStringLiteral(":sun:"), 200, 100);
    auto item = textItem(QStringLiteral("Hot :sun: day"));
    // Taken before any texture is reported, to be compared further down with the full pending
    // list: the linked sub-item is the one entry that must be absent from it.
    const auto pending = item->notReadyForPlaybackItems();
    std::shared_ptr<KVRTextSubItem> linked;
    for (const auto &subItem : item->tempSubItems()) {
        if (subItem->textComponent()->string() == QStringLiteral(":sun:"))
            linked = subItem;
        else
            EXPECT_TRUE(subItem->isHidden()) << "text waits hidden for its texture";
    }
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->linkedItem(), smile.item());
    // A linked sub-item shows a picture that belongs to another item, so it has no texture of its
    // own to wait for and is ready and visible at once, unlike the text around it.
    EXPECT_TRUE(linked->isReadyForPlayback());
    EXPECT_FALSE(linked->isHidden());
    EXPECT_FALSE(pending.contains(linked));
    // The difference of one is the linked sub-item; every piece of text around it is still
    // waiting.
    EXPECT_EQ(pending.size(), item->tempSubItems().size() - 1);
    texturesArrive(*item);
    // Being ready early does not put it on screen alone: it comes in with the rest of the layout
    // at the switch.
    EXPECT_TRUE(item->subItems().contains(linked));
}
