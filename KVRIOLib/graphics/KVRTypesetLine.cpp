#include "KVRIOLib/graphics/KVRTypesetLine.h"

#include "KVRIOLib/graphics/KVRTextAttributes.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <limits>

namespace {

// Wide enough for any line; QTextLayout keeps widths in 26.6 fixed point.
constexpr double kUnwrappedWidth = 16.0e6;
// The longest text measurePieces lays out at once, in UTF-16 units.
constexpr qsizetype kMeasuredChunkLength = 160;

struct Segment
{
    int start = 0;
    int length = 0;
    QTextCharFormat format;
};

// The text cut where its effective format changes (a later range wins where
// ranges overlap), each piece with that format; uncovered text has the
// empty format.
QList<Segment> segmentsOf(const AttributedString &text)
{
    const int size = int(text.text.size());
    QList<int> cuts{0, size};
    for (const auto &range : text.formats) {
        cuts.append(std::clamp(range.start, 0, size));
        cuts.append(std::clamp(range.start + range.length, 0, size));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<Segment> segments;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i)
        segments.append({cuts[i], cuts[i + 1] - cuts[i], text.formatAt(cuts[i])});
    return segments;
}

QFont layoutFontOf(const QTextCharFormat &format);

// Gives the layout the text and the fonts of its segments (colours and
// strokes are drawn by draw(), not by the layout); the line is never
// wrapped and starts at x 0 whatever the text's direction.
void setUpLayout(QTextLayout &layout, const AttributedString &text, const QList<Segment> &segments)
{
    layout.setText(text.text);
    if (segments.size() == 1) {
        layout.setFont(layoutFontOf(segments.first().format));
    } else if (!segments.isEmpty()) {
        QList<QTextLayout::FormatRange> formats;
        for (const Segment &segment : segments) {
            QTextLayout::FormatRange range;
            range.start = segment.start;
            range.length = segment.length;
            range.format.setFont(layoutFontOf(segment.format));
            formats.append(range);
        }
        layout.setFont(formats.first().format.font());
        layout.setFormats(formats);
    }
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
}

// The text on one unwrapped line, top at y 0 (the baseline at y = ascent).
class LaidOutLine
{
public:
    explicit LaidOutLine(const AttributedString &text) : m_segments(segmentsOf(text))
    {
        setUpLayout(m_layout, text, m_segments);
        // Without the cache the layout lets its shaped glyphs go when it
        // ends, and the glyph runs and positions asked for next shape the
        // whole text again.
        m_layout.setCacheEnabled(true);
        m_layout.beginLayout();
        m_line = m_layout.createLine();
        if (m_line.isValid()) {
            m_line.setLineWidth(kUnwrappedWidth);
            m_line.setPosition(QPointF(0.0, 0.0));
        }
        m_layout.endLayout();
    }

    bool isValid() const { return m_line.isValid() && !m_layout.text().isEmpty(); }
    const QTextLine &line() const { return m_line; }
    const QList<Segment> &segments() const { return m_segments; }

private:
    QList<Segment> m_segments;
    QTextLayout m_layout;
    QTextLine m_line;
};

// Outlines are costly to extract and a text uses few distinct glyphs: each
// thread keeps the outlines of the glyphs it met (a QRawFont and its paths
// stay on the thread that made them).
struct GlyphOutline
{
    QPainterPath path;
    QRectF bounds;
};

class GlyphOutlineCache
{
public:
    using Glyphs = QHash<quint32, GlyphOutline>;

    // The outlines of one font; raw fonts are equal when they share their
    // font engine, which the cached layout fonts keep.
    Glyphs &glyphsOf(const QRawFont &font)
    {
        for (auto &entry : m_fonts) {
            if (entry.first == font)
                return entry.second;
        }
        if (m_fonts.size() >= kMaximumFonts)
            m_fonts.removeFirst();
        m_fonts.append({font, Glyphs()});
        return m_fonts.last().second;
    }

    static const GlyphOutline &outline(Glyphs &glyphs, const QRawFont &font, quint32 glyph)
    {
        auto it = glyphs.find(glyph);
        if (it == glyphs.end()) {
            if (glyphs.size() >= kMaximumGlyphsPerFont)
                glyphs.clear();
            GlyphOutline outline;
            outline.path = font.pathForGlyph(glyph);
            outline.bounds = outline.path.boundingRect();
            it = glyphs.insert(glyph, outline);
        }
        return it.value();
    }

    static GlyphOutlineCache &forThisThread();

    void clear() { m_fonts.clear(); }
    bool isEmpty() const { return m_fonts.isEmpty(); }
    // Lets go of the fonts without releasing them (see ThreadFontCaches).
    void abandon(QList<std::pair<QRawFont, Glyphs>> &into) { into.append(std::move(m_fonts)); }

private:
    static constexpr qsizetype kMaximumFonts = 16;
    static constexpr qsizetype kMaximumGlyphsPerFont = 4096;
    QList<std::pair<QRawFont, Glyphs>> m_fonts;
};

// Set as the application object goes: the font system goes with it.
std::atomic<bool> s_fontSystemGone{false};

// What a thread keeps of Qt's font objects, which stay on the thread that
// made them. The main thread's are let go with the application object,
// while the font system still stands. A pool thread may end after that
// (threads above the core count end when idle, at any time): releasing
// its fonts then would reach into the freed font system, so they are
// abandoned instead; the process is ending.
struct ThreadFontCaches
{
    struct LayoutFont
    {
        QTextCharFormat format;
        QFont font;
    };
    QList<LayoutFont> layoutFonts;
    GlyphOutlineCache outlines;

    ~ThreadFontCaches()
    {
        if (!s_fontSystemGone.load() || (layoutFonts.isEmpty() && outlines.isEmpty()))
            return;
        // Kept where they stay reachable until the process ends.
        struct Abandoned
        {
            std::mutex lock;
            QList<LayoutFont> layoutFonts;
            QList<std::pair<QRawFont, GlyphOutlineCache::Glyphs>> outlines;
        };
        static Abandoned *const abandoned = new Abandoned;
        std::lock_guard guard(abandoned->lock);
        abandoned->layoutFonts.append(std::move(layoutFonts));
        outlines.abandon(abandoned->outlines);
    }
};

ThreadFontCaches &fontCachesOfThisThread()
{
    thread_local ThreadFontCaches caches;
    static std::atomic<bool> registered{false};
    if (!registered.load(std::memory_order_relaxed) && QCoreApplication::instance()
        && !registered.exchange(true)) {
        qAddPostRoutine([] {
            auto &own = fontCachesOfThisThread();
            own.layoutFonts.clear();
            own.outlines.clear();
            s_fontSystemGone.store(true);
        });
    }
    return caches;
}

GlyphOutlineCache &GlyphOutlineCache::forThisThread()
{
    return fontCachesOfThisThread().outlines;
}

// The layout font of a format. Each new QFont resolves its font engine
// again, so a thread keeps the fonts it made for the formats it met (texts
// share their format objects, which compare by pointer first).
QFont layoutFontOf(const QTextCharFormat &format)
{
    auto &cache = fontCachesOfThisThread().layoutFonts;
    for (const auto &entry : std::as_const(cache)) {
        if (entry.format == format)
            return entry.font;
    }
    if (cache.size() >= 16)
        cache.removeFirst();
    cache.append({format, KVRTextAttributes::layoutFont(format)});
    return cache.last().font;
}

} // namespace

namespace {

// The ink of glyph runs, in the layout's y-down space (glyph positions are
// on the baseline).
QRectF inkOf(const QList<QGlyphRun> &runs)
{
    auto &cache = GlyphOutlineCache::forThisThread();
    QRectF ink;
    for (const QGlyphRun &run : runs) {
        const QRawFont font = run.rawFont();
        auto &outlines = cache.glyphsOf(font);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            const QRectF bounds = GlyphOutlineCache::outline(outlines, font, glyphs[i]).bounds;
            if (!bounds.isEmpty())
                ink |= bounds.translated(positions[i]);
        }
    }
    return ink;
}

QRectF upFromBaseline(const QRectF &ink, double ascent)
{
    return ink.isNull() ? QRectF() : QRectF(ink.left(), ascent - ink.bottom(), ink.width(), ink.height());
}

// The measurements of a line placed at (0, 0), ink y up from its baseline.
KVRTypesetLine::Metrics metricsOf(const QTextLine &line)
{
    KVRTypesetLine::Metrics metrics;
    metrics.ascent = line.ascent();
    metrics.descent = line.descent();
    metrics.advance = line.horizontalAdvance();
    metrics.imageBounds = upFromBaseline(inkOf(line.glyphRuns()), metrics.ascent);
    return metrics;
}

// The x of a position on a left-to-right line placed at (0, 0); the end
// of the line is its whole advance.
double xOf(const QTextLine &line, int position)
{
    return position >= line.textStart() + line.textLength() ? line.horizontalAdvance() : line.cursorToX(position);
}

// The measurements of the pieces of a left-to-right line placed at (0, 0)
// that start at the positions (ascending, the first the line's start): each
// piece's advance and ink (x from the piece's start), the line's ascent and
// descent. A glyph belongs to the piece its origin lies in.
QList<KVRTypesetLine::Metrics> metricsOfPieces(const QTextLine &line, const QList<int> &starts)
{
    QList<double> xs;
    for (const int start : starts)
        xs.append(xOf(line, start));
    xs.append(line.horizontalAdvance());

    QList<KVRTypesetLine::Metrics> pieces(starts.size());
    QList<QRectF> inks(starts.size());
    auto &cache = GlyphOutlineCache::forThisThread();
    for (const QGlyphRun &run : line.glyphRuns()) {
        const QRawFont font = run.rawFont();
        auto &outlines = cache.glyphsOf(font);
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g) {
            const QRectF bounds = GlyphOutlineCache::outline(outlines, font, glyphs[g]).bounds;
            if (bounds.isEmpty())
                continue;
            const auto after = std::upper_bound(xs.cbegin(), xs.cend() - 1, positions[g].x());
            const qsizetype piece = std::clamp<qsizetype>((after - xs.cbegin()) - 1, 0, starts.size() - 1);
            inks[piece] |= bounds.translated(positions[g]);
        }
    }
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        pieces[k].ascent = line.ascent();
        pieces[k].descent = line.descent();
        pieces[k].advance = std::max(0.0, xs[k + 1] - xs[k]);
        pieces[k].imageBounds = upFromBaseline(inks[k].translated(-xs[k], 0.0), pieces[k].ascent);
    }
    return pieces;
}

} // namespace

KVRTypesetLine::KVRTypesetLine(const AttributedString &text) : m_text(text)
{
    const LaidOutLine laidOut(m_text);
    if (laidOut.isValid())
        setMetrics(metricsOf(laidOut.line()));
}

KVRTypesetLine::KVRTypesetLine(const AttributedString &text, const Metrics &metrics) : m_text(text)
{
    setMetrics(metrics);
}

void KVRTypesetLine::setMetrics(const Metrics &metrics)
{
    m_ascent = metrics.ascent;
    m_descent = metrics.descent;
    m_advance = metrics.advance;
    m_imageBounds = metrics.imageBounds;
}

std::optional<QList<KVRTypesetLine::Metrics>> KVRTypesetLine::measurePieces(const AttributedString &text,
                                                                           const QList<qsizetype> &cuts)
{
    QList<Metrics> pieces;
    if (cuts.size() < 2)
        return pieces;
    if (cuts.first() < 0 || cuts.last() > text.text.size()
        || cuts.last() - cuts.first() > std::numeric_limits<int>::max() / 2)
        return std::nullopt;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i + 1] <= cuts[i])
            return std::nullopt;
    }
    // The pieces of each chunk are measured on one unwrapped line of the
    // chunk: finding a position on a line costs as much as the line is
    // long, so chunks stay short.
    qsizetype i = 0;
    while (i + 1 < cuts.size()) {
        qsizetype j = i + 1;
        while (j + 1 < cuts.size() && cuts[j + 1] - cuts[i] <= kMeasuredChunkLength)
            ++j;
        const LaidOutLine chunk(text.attributedSubstring(cuts[i], cuts[j] - cuts[i]));
        if (!chunk.isValid())
            return std::nullopt;
        if (j == i + 1) {
            pieces.append(metricsOf(chunk.line()));
        } else {
            QList<int> starts;
            for (qsizetype k = i; k < j; ++k)
                starts.append(int(cuts[k] - cuts[i]));
            pieces += metricsOfPieces(chunk.line(), starts);
        }
        i = j;
    }
    return pieces;
}

QSizeF KVRTypesetLine::typographicSize(const AttributedString &text)
{
    const LaidOutLine laidOut(text);
    if (!laidOut.isValid())
        return QSizeF(0.0, 0.0);
    return QSizeF(laidOut.line().horizontalAdvance(), laidOut.line().ascent() + laidOut.line().descent());
}

void KVRTypesetLine::draw(QPainter &painter, const QPointF &baselineOrigin) const
{
    const LaidOutLine laidOut(m_text);
    if (!laidOut.isValid())
        return;
    const QTextLine &line = laidOut.line();
    const QPointF shift = baselineOrigin - QPointF(0.0, line.ascent());
    auto &cache = GlyphOutlineCache::forThisThread();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (const Segment &segment : laidOut.segments()) {
        QPainterPath glyphs;
        glyphs.setFillRule(Qt::WindingFill);
        for (const QGlyphRun &run : line.glyphRuns(segment.start, segment.length)) {
            const QRawFont font = run.rawFont();
            auto &outlines = cache.glyphsOf(font);
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
                glyphs.addPath(GlyphOutlineCache::outline(outlines, font, indexes[i]).path.translated(positions[i] + shift));
        }
        if (glyphs.isEmpty())
            continue;
        const double width = KVRTextAttributes::strokeWidth(segment.format);
        if (width <= 0.0)
            painter.fillPath(glyphs, KVRTextAttributes::fillColor(segment.format));
        if (width != 0.0) {
            QPainterPathStroker stroker;
            stroker.setWidth(std::abs(width) / 100.0 * layoutFontOf(segment.format).pixelSize());
            stroker.setJoinStyle(Qt::RoundJoin);
            stroker.setCapStyle(Qt::RoundCap);
            painter.fillPath(stroker.createStroke(glyphs), KVRTextAttributes::strokeColor(segment.format));
        }
    }
    painter.restore();
}
