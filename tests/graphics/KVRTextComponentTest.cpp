#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRAnimationValue.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"
#include "KVRIOLib/graphics/KVRTypesetter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace vantelo::test;

namespace {

class TextComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerDejaVuFonts()) << "fonts-dejavu-core is not installed"; }
};

} // namespace

// The line's measurements, y up from the baseline, in points of the font's
// size whatever the screen's resolution.
TEST_F(TextComponentTest, LineMeasuresTypographicAndInkBoxesUpFromTheBaseline)
{
    bool found = false;
    KVRTextAttributes::fontWithName(QStringLiteral("DejaVu Sans Bold"), 40, &found);
    EXPECT_TRUE(found);

    const KVRTypesetLine tq(dejaVuText(QStringLiteral("Tq")));
    const QRectF typo = tq.typographicBounds();
    EXPECT_EQ(typo.x(), 0.0);
    EXPECT_DOUBLE_EQ(typo.y(), -tq.descent());
    EXPECT_DOUBLE_EQ(typo.height(), tq.ascent() + tq.descent());
    // DejaVu's ascent and descent add up to about 1.16 of the size: the
    // size is taken in pixels, not scaled by the screen's resolution.
    EXPECT_NEAR(typo.height(), 40 * 1.164, 2.0);

    // "T" stands on the baseline and "q" goes below it.
    const QRectF ink = tq.imageBounds();
    EXPECT_LT(ink.top(), -1.0);
    EXPECT_GT(ink.bottom(), 20.0);
    EXPECT_LE(ink.bottom(), tq.ascent());
    EXPECT_GE(ink.top(), -tq.descent() - 0.5);

    const KVRTypesetLine capital(dejaVuText(QStringLiteral("T")));
    EXPECT_NEAR(capital.imageBounds().top(), 0.0, 0.5);
    EXPECT_NEAR(capital.imageBounds().bottom(), ink.bottom(), 0.5);

    // Trailing spaces advance but have no ink.
    const KVRTypesetLine spaced(dejaVuText(QStringLiteral("T  ")));
    EXPECT_GT(spaced.advance(), capital.advance() + 10.0);
    EXPECT_EQ(spaced.imageBounds(), capital.imageBounds());
    const KVRTypesetLine blank(dejaVuText(QStringLiteral("   ")));
    EXPECT_GT(blank.advance(), 0.0);
    EXPECT_TRUE(blank.imageBounds().isNull());

    const KVRTypesetLine empty(dejaVuText(QString()));
    EXPECT_EQ(empty.typographicBounds(), QRectF(0, 0, 0, 0));

    // A size from a file cannot make a line taller than any picture.
    const KVRTypesetLine huge(AttributedString(QStringLiteral("T"), dejaVuAttributes(-3.0, 1.0e7)));
    EXPECT_GT(huge.typographicBounds().height(), 4000.0);
    EXPECT_LT(huge.typographicBounds().height(), 4096.0 * 1.2);
}

// A typesetter's line of a range has the text and the attributes of those
// characters in the whole text.
TEST_F(TextComponentTest, TypesetterMakesTheLineOfARangeWithItsAttributes)
{
    AttributedString text = dejaVuText(QStringLiteral("small BIG"));
    text.setAttributes(dejaVuAttributes(-3.0, 80.0), 6, 3);
    const KVRTypesetter typesetter(text);

    const auto big = typesetter.lineForRange(6, 3);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->string(), QStringLiteral("BIG"));
    EXPECT_DOUBLE_EQ(KVRTextAttributes::fontSize(big->attributedString().formatAt(0)), 80.0);
    const auto small = typesetter.lineForRange(0, 5);
    ASSERT_TRUE(small);
    EXPECT_NEAR(big->typographicBounds().height(), 2.0 * small->typographicBounds().height(), 1.0);

    for (const auto &[start, length] : {std::pair{-1, 2}, {0, 0}, {8, 2}, {9, 1}})
        EXPECT_FALSE(typesetter.lineForRange(start, length)) << start << " " << length;
}

// Pieces typeset together measure as each piece typeset alone, also short
// words a laid-out line keeps with the word before them, and in text with
// right-to-left characters; joined pieces measure as their text alone.
TEST_F(TextComponentTest, TypesetterPiecesMeasureAsTheirTextAlone)
{
    struct Case
    {
        QString text;
        QList<qsizetype> cuts;
    };
    const QString words = QStringLiteral("Wave to a b c, then: x. AV kerning q\u00E9 and more");
    const QString hebrew = QStringLiteral("abc \u05E9\u05DC\u05D5\u05DD x \u05E2\u05D5\u05DC\u05DD def");
    const Case cases[] = {
        {words, {0, 5, 8, 10, 12, 15, 21, 24, 27, 35, 39, 43, words.size()}},
        {words, {8, 10, 12}},
        {hebrew, {0, 4, 9, 11, 17, hebrew.size()}},
    };
    for (const Case &c : cases) {
        AttributedString text = dejaVuText(c.text);
        const KVRTypesetter typesetter(text);
        const auto pieces = typesetter.linesOfPieces(c.cuts);
        ASSERT_EQ(pieces.size(), c.cuts.size() - 1) << c.text.toStdString();
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const KVRTypesetLine alone(text.attributedSubstring(c.cuts[i], c.cuts[i + 1] - c.cuts[i]));
            const auto &piece = *pieces[i];
            EXPECT_EQ(piece.string(), alone.string());
            EXPECT_NEAR(piece.advance(), alone.advance(), 0.05) << alone.string().toStdString();
            EXPECT_NEAR(piece.ascent(), alone.ascent(), 0.05) << alone.string().toStdString();
            const QRectF a = piece.imageBounds();
            const QRectF b = alone.imageBounds();
            EXPECT_NEAR(a.left(), b.left(), 0.05) << alone.string().toStdString();
            EXPECT_NEAR(a.right(), b.right(), 0.05) << alone.string().toStdString();
            EXPECT_NEAR(a.top(), b.top(), 0.05) << alone.string().toStdString();
            EXPECT_NEAR(a.bottom(), b.bottom(), 0.05) << alone.string().toStdString();
        }
        const qsizetype from = c.cuts.first();
        const qsizetype length = c.cuts.last() - from;
        const auto joined = typesetter.lineJoiningPieces(pieces, from, length);
        const KVRTypesetLine alone(text.attributedSubstring(from, length));
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->string(), alone.string());
        EXPECT_NEAR(joined->advance(), alone.advance(), 0.5) << c.text.toStdString();
        EXPECT_NEAR(joined->imageBounds().width(), alone.imageBounds().width(), 0.5) << c.text.toStdString();
        EXPECT_NEAR(joined->imageBounds().top(), alone.imageBounds().top(), 0.05) << c.text.toStdString();
    }
}

// The ink box grows by the stroke attribute's value at the sides and by 5
// more at the top and the bottom; the frames combine it with the origin and
// the baseline offset.
TEST_F(TextComponentTest, BoxesFollowStrokeOriginAndBaselineOffset)
{
    const AttributedString text = dejaVuText(QStringLiteral("Hello"), -4.0);
    const auto component = KVRTextComponent::createWithAttributedString(text);
    const QRectF ink = component->line()->imageBounds();
    const QRectF grown = component->lineImageBoundsWithStroke();
    EXPECT_DOUBLE_EQ(grown.left(), ink.left() - 4);
    EXPECT_DOUBLE_EQ(grown.right(), ink.right() + 4);
    EXPECT_DOUBLE_EQ(grown.top(), ink.top() - 9);
    EXPECT_DOUBLE_EQ(grown.bottom(), ink.bottom() + 9);
    EXPECT_DOUBLE_EQ(component->stringWidth(), component->line()->advance());

    // Without the attribute the box still has its margin of 5.
    const auto plain = KVRTextComponent::createWithAttributedString(
        AttributedString(QStringLiteral("Hello"), [] {
            QTextCharFormat format = dejaVuAttributes();
            format.clearProperty(KVRTextAttributes::kStrokeWidthProperty);
            return format;
        }()));
    EXPECT_EQ(plain->lineImageBoundsWithStroke(), ink.adjusted(0, -5, 0, 5));

    component->setOriginX(30);
    component->setOriginY(12);
    component->setBaseLineOffset(7);
    const QRectF typo = component->line()->typographicBounds();
    struct Case
    {
        const char *name;
        QRectF actual;
        QRectF expected;
    };
    const Case cases[] = {
        {"textureFrame", component->textureFrame(),
         QRectF(grown.left() + 30, grown.top() + 12 + 7, grown.width(), grown.height())},
        {"stringFrame", component->stringFrame(), QRectF(grown.left() + 30, grown.top() + 12, typo.width(), typo.height())},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(c.actual.x(), c.expected.x()) << c.name;
        EXPECT_DOUBLE_EQ(c.actual.y(), c.expected.y()) << c.name;
        EXPECT_DOUBLE_EQ(c.actual.width(), c.expected.width()) << c.name;
        EXPECT_DOUBLE_EQ(c.actual.height(), c.expected.height()) << c.name;
    }
    EXPECT_DOUBLE_EQ(component->textOffset().x(), grown.left());
    EXPECT_DOUBLE_EQ(component->textOffset().y(), grown.top() + 7);
}

// An inline image's alias takes the height of its text's box and the
// image's aspect ratio; the advance changes by as much as the box.
TEST_F(TextComponentTest, InlineImageTakesTextHeightAndItsAspectRatio)
{
    const QString alias = QStringLiteral(":wave:");
    const auto unlinked = KVRTextComponent::createWithAttributedString(dejaVuText(alias));
    const QRectF textBox = unlinked->lineImageBoundsWithStroke();
    EXPECT_FALSE(unlinked->linkedItem());

    struct Case
    {
        double naturalWidth;
        double naturalHeight;
        double expectedWidth;
    };
    const Case cases[] = {
        {300, 150, 2.0 * textBox.height()},
        {150, 300, 0.5 * textBox.height()},
        {0, 0, 1.0},
        {300, 0, 1.0},
    };
    for (const Case &c : cases) {
        const ScopedSmile smile(alias, c.naturalWidth, c.naturalHeight);
        const auto component = KVRTextComponent::createWithAttributedString(dejaVuText(alias));
        EXPECT_EQ(component->linkedItem(), smile.item());
        const QRectF box = component->lineImageBoundsWithStroke();
        EXPECT_NEAR(box.width(), c.expectedWidth, 1e-9) << c.naturalWidth << "x" << c.naturalHeight;
        EXPECT_EQ(box.height(), textBox.height());
        EXPECT_EQ(box.left(), textBox.left());
        EXPECT_NEAR(component->stringWidth(), unlinked->stringWidth() + c.expectedWidth - textBox.width(), 1e-9);
    }
}

// Animations set the component's span; the comparisons place a time before,
// inside or after it, with tolerances.
TEST_F(TextComponentTest, AnimationsSetTheSpanThatTimesCompareWith)
{
    const auto component = KVRTextComponent::createWithAttributedString(dejaVuText(QStringLiteral("news")));
    EXPECT_EQ(component->compareWithTime(0.0), 0);

    component->addKeyFrameAnimation(
        KVRKeyFrameAnimation::create(QStringLiteral("position"), {4.0, 10.0},
                                     {KVRPosition(0, 0, 1), KVRPosition(-500, 0, 1)}));
    component->addKeyFrameAnimation(
        KVRKeyFrameAnimation::create(QStringLiteral("opacity"), {2.0, 3.0}, {0.0, 1.0}));
    EXPECT_DOUBLE_EQ(component->beginTime(), 2.0);
    EXPECT_DOUBLE_EQ(component->duration(), 8.0);
    EXPECT_DOUBLE_EQ(component->endTime(), 10.0);
    EXPECT_EQ(component->animations().size(), 2);

    struct Case
    {
        double time;
        double before;
        double after;
        int plain;
        int tolerant;
    };
    const Case cases[] = {
        {1.0, 0.5, 0.5, 1, 1},     // well before
        {1.6, 0.5, 0.5, 1, 0},     // before, within the tolerance after
        {2.0, 0.0, 0.0, 0, 0},     // at the start
        {10.0, 0.0, 0.0, 0, 0},    // at the end
        {10.4, 0.5, 0.5, -1, 0},   // after, within the tolerance before
        {10.6, 0.5, 0.5, -1, -1},  // well after
        {10.6, 0.5, 100.0, -1, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(component->compareWithTime(c.time), c.plain) << c.time;
        EXPECT_EQ(component->compareWithTime(c.time, c.before, c.after), c.tolerant) << c.time;
    }

    // One under the same key is replaced and the span follows.
    component->addKeyFrameAnimation(
        KVRKeyFrameAnimation::create(QStringLiteral("opacity"), {6.0, 12.0}, {0.0, 1.0}));
    EXPECT_EQ(component->animations().size(), 2);
    EXPECT_DOUBLE_EQ(component->beginTime(), 4.0);
    EXPECT_DOUBLE_EQ(component->duration(), 8.0);
}

namespace {

struct Painted
{
    int fill = 0;   // pixels of the fill colour
    int stroke = 0; // pixels of the stroke colour
    int outside = 0; // painted pixels outside the expected area
    int widestRow = -1;
    int firstRow = -1;
    int lastRow = -1;
};

bool near(QRgb pixel, QColor colour)
{
    return qAlpha(pixel) > 240 && std::abs(qRed(pixel) - colour.red()) < 40
           && std::abs(qGreen(pixel) - colour.green()) < 40 && std::abs(qBlue(pixel) - colour.blue()) < 40;
}

// Draws the component into a bitmap of its texture's size plus a margin on
// the right and at the top, as the drawn texture hands it over.
Painted paint(const KVRTextComponent::Ptr &component, QImage *out, int margin)
{
    const QRectF frame = component->textureFrame();
    const int width = int(std::ceil(frame.width()));
    const int height = int(std::ceil(frame.height()));
    QImage bitmap(width + margin, height + margin, QImage::Format_RGBA8888_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        component->drawInContext(painter);
    }
    const QTextCharFormat format = component->attributedString().formatAt(0);
    const QColor fill = KVRTextAttributes::fillColor(format);
    const QColor stroke = KVRTextAttributes::strokeColor(format);
    Painted painted;
    int widest = 0;
    const QImage argb = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        int inRow = 0;
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++inRow;
            if (x >= width || y < margin)
                ++painted.outside;
            painted.fill += near(pixel, fill) ? 1 : 0;
            painted.stroke += near(pixel, stroke) ? 1 : 0;
        }
        if (inRow > 0) {
            if (painted.firstRow < 0)
                painted.firstRow = y;
            painted.lastRow = y;
        }
        if (inRow > widest) {
            widest = inRow;
            painted.widestRow = y;
        }
    }
    if (out)
        *out = argb;
    return painted;
}

} // namespace

// Negative stroke widths fill and stroke, positive ones stroke only, 0 fills
// only; the ink stays inside its box, which fills the bitmap from its
// bottom row, and the text stands upright (the bar of a "T" at the top).
TEST_F(TextComponentTest, DrawsFillAndStrokeUprightInsideTheInkBox)
{
    const QColor fill(255, 255, 255);
    const QColor stroke(0, 0, 255);
    struct Case
    {
        double strokeWidth;
        bool fills;
        bool strokes;
    };
    const Case cases[] = {{-8.0, true, true}, {8.0, false, true}, {0.0, true, false}};
    constexpr int kMargin = 16;
    for (const Case &c : cases) {
        const auto component = KVRTextComponent::createWithAttributedString(
            AttributedString(QStringLiteral("T"), dejaVuAttributes(c.strokeWidth, 40.0, fill, stroke)));
        component->setIsDirty(true);
        QImage bitmap;
        const Painted painted = paint(component, &bitmap, kMargin);
        EXPECT_FALSE(component->isDirty());
        EXPECT_EQ(painted.fill > 50, c.fills) << c.strokeWidth;
        EXPECT_EQ(painted.stroke > 20, c.strokes) << c.strokeWidth;
        // A positive width insets the box instead of growing it.
        if (c.strokeWidth > 0)
            continue;
        EXPECT_EQ(painted.outside, 0) << c.strokeWidth;

        // The glyph starts |s| + 5 below the box's top and ends as far
        // above its bottom (the outline reaches a little past both).
        const QRectF box = component->lineImageBoundsWithStroke();
        const double boxTop = bitmap.height() - box.height();
        const double growth = std::abs(c.strokeWidth) + 5.0;
        EXPECT_NEAR(painted.firstRow, boxTop + growth, 2.5) << c.strokeWidth;
        EXPECT_NEAR(bitmap.height() - 1 - painted.lastRow, growth, 2.5) << c.strokeWidth;
        // Upright: the bar is in the upper third of the glyph.
        EXPECT_LT(painted.widestRow, painted.firstRow + (painted.lastRow - painted.firstRow) / 3) << c.strokeWidth;
    }

    // Inside a filled and stroked glyph the fill shows; at its edges the
    // stroke: across the stem, the first and last opaque pixels are
    // stroke-coloured, the middle fill-coloured.
    const auto component = KVRTextComponent::createWithAttributedString(
        AttributedString(QStringLiteral("T"), dejaVuAttributes(-8.0, 40.0, fill, stroke)));
    QImage bitmap;
    const Painted painted = paint(component, &bitmap, 0);
    const int row = (painted.firstRow + painted.lastRow) / 2 + 6; // within the stem
    int left = 0;
    while (left < bitmap.width() && qAlpha(bitmap.pixel(left, row)) <= 240)
        ++left;
    int right = bitmap.width() - 1;
    while (right > 0 && qAlpha(bitmap.pixel(right, row)) <= 240)
        --right;
    ASSERT_LT(left, right);
    EXPECT_TRUE(near(bitmap.pixel(left, row), stroke)) << Qt::hex << bitmap.pixel(left, row);
    EXPECT_TRUE(near(bitmap.pixel(right, row), stroke)) << Qt::hex << bitmap.pixel(right, row);
    EXPECT_TRUE(near(bitmap.pixel((left + right) / 2, row), fill)) << Qt::hex << bitmap.pixel((left + right) / 2, row);
}

// A component without text draws nothing.
TEST_F(TextComponentTest, EmptyComponentDrawsNothing)
{
    const auto component = std::make_shared<KVRTextComponent>();
    QImage bitmap(8, 8, QImage::Format_RGBA8888_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        component->drawInContext(painter);
    }
    QImage clear(8, 8, QImage::Format_RGBA8888_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_EQ(bitmap, clear);
    EXPECT_TRUE(component->debugDescription().startsWith(QStringLiteral("<KVRTextComponent: 0x")));
    EXPECT_TRUE(component->debugDescription().endsWith(QStringLiteral(" Text: ")));
}
