/*
 * Turns one string and one set of text attributes into lines of textured sub-items and keeps them
 * placed inside the frame. A changed text, font, colour or stroke makes a new attributed string;
 * if it differs, buildSubItems lays out a temporary set, which replaces the drawn set once no
 * sub-item is pending, so the old text stays up meanwhile. Alignment and frame changes only move
 * existing sub-items. m_textLock guards the text values and two monitors guard the lists; where
 * the context lock is needed it is taken before a monitor.
 */
#include "KVRIOLib/graphics/KVRCGTextItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRCGTextLine.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "KVRIOLib/graphics/KVRTypesetLine.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/MatrixUtil.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

std::atomic<bool> KVRCGTextItem::s_mipMapForStaticText{false};

namespace {

const QString kTextKey = QStringLiteral("text");
const QString kFontNameKey = QStringLiteral("fontName");
const QString kFontSizeKey = QStringLiteral("fontSize");
const QString kFillColorKey = QStringLiteral("fillColor");
const QString kStrokeColorKey = QStringLiteral("strokeColor");
const QString kStrokeWidthKey = QStringLiteral("strokeWidth");
const QString kHAlignKey = QStringLiteral("hAlign");
const QString kVAlignKey = QStringLiteral("vAlign");
// The stored form names the alignments differently from the property keys: setHAlign announces
// "hAlign", while the XML element is "hTextAlign".
const QString kHTextAlignName = QStringLiteral("hTextAlign");
const QString kVTextAlignName = QStringLiteral("vTextAlign");

bool sameAttributedString(const AttributedString &a, const AttributedString &b)
{
    // The formats count too: a change of colour alone must still lead to a rebuild.
    return a.text == b.text && a.formats == b.formats;
}

// The line ranges of a text, without their terminators (LF, CR, CR LF,
// U+2028, U+2029). An empty text has none; a text ending in a break has no
// empty line after it.
QList<std::pair<qsizetype, qsizetype>> lineRanges(const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) {
            ranges.append({start, i - start});
            // Steps over the LF of a CR LF, so that the pair is one break: "a\r\nb" gives {0,1}
            // and {3,1}. Otherwise the LF would add an empty line between the two.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Adds only what follows the last break: "a\n" ends with start at 2, equal to n, and gives
    // {0,1} alone, while "\n\n" gives the two empty ranges {0,0} and {1,0}.
    if (start < n)
        ranges.append({start, n - start});
    return ranges;
}

} // namespace

KVRCGTextItem::KVRCGTextItem(ConstructionKey key) : KVRCGItem(key) {}

KVRCGTextItem::~KVRCGTextItem() = default;

void KVRCGTextItem::registerDefaults()
{
    // Values already there stay, so running it for every new item is cheap
    // and survives a reset of the defaults.
    registerDefaultValue(QStringLiteral("Helvetica Neue Bold"), kFontNameDefaultKey);
    registerDefaultValue(qulonglong(50), kFontSizeDefaultKey);
    registerDefaultValue(Color::calibratedRGB(1.0, 1.0, 1.0, 1.0).myDictionaryRepresentation(), kFontColorDefaultKey);
    registerDefaultValue(Color::calibratedRGB(0.0, 0.0, 0.0, 1.0).myDictionaryRepresentation(),
                         kStrokeColorDefaultKey);
    registerDefaultValue(qlonglong(3), kStrokeWidthDefaultKey);
    registerDefaultValue(KVRCGTextItemUtil::stringFromHorizontalAlignment(KVRCGTextItemUtil::naturalHAlign()),
                         kHAlignmentDefaultKey);
    registerDefaultValue(QStringLiteral("top"), kVAlignmentDefaultKey);
}

void KVRCGTextItem::enableMipMapForStaticText(bool enable)
{
    // buildSubItems reads the flag once per build, so sub-items already made keep their setting
    // until the text is built again.
    s_mipMapForStaticText.store(enable);
}

bool KVRCGTextItem::mipMapForStaticTextEnabled()
{
    return s_mipMapForStaticText.load();
}

std::shared_ptr<KVRCGTextItem> KVRCGTextItem::selfPtr() const
{
    // Null when no shared pointer owns the item, as in its constructor and destructor.
    return std::static_pointer_cast<KVRCGTextItem>(
        std::const_pointer_cast<KVRCGItem>(weak_from_this().lock()));
}

std::shared_ptr<KVRCGItem> KVRCGTextItem::newBlankItem() const
{
    // init() is not run here, so none of the defaults it applies are set yet.
    return std::make_shared<KVRCGTextItem>(ConstructionKey{});
}

// --- Creation -------------------------------------------------------------------------------

void KVRCGTextItem::init()
{
    KVRCGItem::init();
    registerDefaults();
    // Holds back layout while the defaults go in one by one. The font, size and stroke width
    // setters end in updateAttributedString, which would otherwise build sub-items from half-set
    // attributes; the flag is cleared before the single update at the end.
    m_ignoreAttributesChanges.store(true);
    {
        std::lock_guard lock(m_textLock);
        m_text = QStringLiteral("");
    }
    setTextFontName(defaultValueForKey(kFontNameDefaultKey).toString());
    setFontSize(defaultValueForKey(kFontSizeDefaultKey).toULongLong());
    setFillColor(std::optional<Color>(Color::colorFromDictionary(defaultValueForKey(kFontColorDefaultKey).toMap())),
                 false);
    setStrokeColor(
        std::optional<Color>(Color::colorFromDictionary(defaultValueForKey(kStrokeColorDefaultKey).toMap())), false);
    setStrokeWidth(defaultValueForKey(kStrokeWidthDefaultKey).toLongLong());
    setHAlign(KVRCGTextItemUtil::horizontalAlignmentFromString(defaultValueForKey(kHAlignmentDefaultKey).toString()));
    setVAlign(KVRCGTextItemUtil::verticalAlignmentFromString(defaultValueForKey(kVAlignmentDefaultKey).toString()));
    // Measured only now because the size comes from attributes(), which needs the font set above.
    setNaturalSize(naturalSizeForTextAttributes());
    m_ignoreAttributesChanges.store(false);
    setIsSelectable(true);
    setIsPublished(false);
    m_readyForPlayback.store(true);
    updateAttributedString();
}

void KVRCGTextItem::initWithFrame(const QRectF &frame)
{
    KVRCGItem::initWithFrame(frame);
    {
        std::lock_guard lock(m_itemPropertyLock);
        m_anchorPoint = frame.topLeft(); // the minimum corner: items grow upward
    }
    // Both boxes start as the whole frame. updateScissorBox later replaces the y and height of the
    // natural box and keeps its x and width.
    setNaturalScissorBox(frame);
    setScissorBox(frame);
}

// --- Text properties -----------------------------------------------------------------------------

QString KVRCGTextItem::text() const
{
    std::lock_guard lock(m_textLock);
    return m_text;
}

void KVRCGTextItem::setText(const QString &newText)
{
    QString stored = newText;
    // text() therefore returns something other than what was set when there are tabs: a tab
    // between "A" and "B" makes a text of six characters.
    stored.replace(u'\t', QStringLiteral("    "));
    // Announced even when the text is the same; it is setAttributedString that drops the needless
    // rebuild.
    willChange(kTextKey);
    {
        std::lock_guard lock(m_textLock);
        m_text = stored;
    }
    didChange(kTextKey);
    updateAttributedString();
}

QString KVRCGTextItem::fontName() const
{
    std::lock_guard lock(m_textLock);
    return m_fontName;
}

void KVRCGTextItem::setFontName(const QString &name)
{
    // Only stores the name: no announcement, no new QFont and no layout. setTextFontName adds
    // those.
    std::lock_guard lock(m_textLock);
    m_fontName = name;
}

void KVRCGTextItem::setTextFontName(const QString &name)
{
    // An empty name is ignored, which is how a project file without a font name leaves the current
    // font in place.
    if (name.isEmpty() || name == fontName())
        return;
    willChange(kFontNameKey);
    setFontName(name);
    updateFont();
    didChange(kFontNameKey);
}

uint64_t KVRCGTextItem::fontSize() const
{
    std::lock_guard lock(m_textLock);
    return m_fontSize;
}

void KVRCGTextItem::setFontSize(uint64_t size)
{
    if (size == fontSize())
        return;
    willChange(kFontSizeKey);
    {
        std::lock_guard lock(m_textLock);
        m_fontSize = size;
    }
    // Comes before updateFont here but after it in setTextFontName: when the new size is
    // announced, attributes() still holds the old font.
    didChange(kFontSizeKey);
    updateFont();
}

void KVRCGTextItem::updateFont()
{
    const QString name = fontName();
    const uint64_t size = fontSize();
    bool found = false;
    QFont font = KVRTextAttributes::fontWithName(name, double(size), &found);
    // A font that is not found is replaced by the system font at the same size, while m_fontName
    // keeps the requested name, so saving the item does not lose it. Qt wants a point size above
    // zero, and the size can be 0 when the file had none, hence the minimum of 1.
    if (!found) {
        KVRConsole::log(QStringLiteral("Unable to create String with Font \"%1 %2\"").arg(name).arg(size));
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSizeF(double(std::max<uint64_t>(size, 1)));
    }
    {
        std::lock_guard lock(m_textLock);
        m_fontAttribute = font;
    }
    updateAttributedString();
}

std::optional<Color> KVRCGTextItem::textFillColor() const
{
    std::lock_guard lock(m_textLock);
    return m_fillColor;
}

Color KVRCGTextItem::fillColor() const
{
    return textFillColor().value_or(Color::calibratedRGB(0.0, 0.0, 0.0, 0.0));
}

// With update false the colour is stored and announced but nothing is laid out; init and
// initWithXMLElement use this and lay out once at the end. The lock is released around willChange
// and didChange, so it is not held while observers are told.
void KVRCGTextItem::setFillColor(const std::optional<Color> &color, bool update)
{
    {
        std::lock_guard lock(m_textLock);
        if (m_fillColor == color)
            return;
    }
    willChange(kFillColorKey);
    {
        std::lock_guard lock(m_textLock);
        m_fillColor = color;
        if (color)
            m_fillAttribute = color->toQColor();
    }
    didChange(kFillColorKey);
    if (color && update)
        updateAttributedString();
}

std::optional<Color> KVRCGTextItem::strokeColor() const
{
    std::lock_guard lock(m_textLock);
    return m_strokeColor;
}

void KVRCGTextItem::setStrokeColor(const std::optional<Color> &color, bool update)
{
    {
        std::lock_guard lock(m_textLock);
        if (m_strokeColor == color)
            return;
    }
    willChange(kStrokeColorKey);
    {
        std::lock_guard lock(m_textLock);
        m_strokeColor = color;
        if (color)
            m_strokeAttribute = color->toQColor();
    }
    didChange(kStrokeColorKey);
    if (color && update)
        updateAttributedString();
}

int64_t KVRCGTextItem::strokeWidth() const
{
    std::lock_guard lock(m_textLock);
    return m_strokeWidth;
}

void KVRCGTextItem::setStrokeWidth(int64_t width)
{
    if (width == strokeWidth())
        return;
    willChange(kStrokeWidthKey);
    {
        std::lock_guard lock(m_textLock);
        m_strokeWidth = width;
        // The format carries the width negated: a strokeWidth of 3 stays 3 for strokeWidth() and
        // for the project file, and becomes -3.0 in attributes().
        m_strokeWidthAttribute = -double(width);
    }
    didChange(kStrokeWidthKey);
    updateAttributedString();
}

uint8_t KVRCGTextItem::hAlign() const
{
    return m_hAlign.load();
}

void KVRCGTextItem::setHAlign(uint8_t alignment)
{
    willChange(kHAlignKey);
    m_hAlign.store(alignment);
    didChange(kHAlignKey);
    // Alignment is not part of attributes(), so setAttributedString would see no change; the
    // laid-out lines are moved directly instead, without new textures.
    withContextLock([this] {
        std::lock_guard lock(m_subItemsMonitor);
        applyHAlignForLines(m_lines);
    });
}

int32_t KVRCGTextItem::vAlign() const
{
    return m_vAlign.load();
}

void KVRCGTextItem::setVAlign(int32_t alignment)
{
    willChange(kVAlignKey);
    m_vAlign.store(alignment);
    didChange(kVAlignKey);
    withContextLock([this] {
        std::lock_guard lock(m_subItemsMonitor);
        applyVAlignForLines(m_lines);
    });
}

void KVRCGTextItem::withContextLock(const std::function<void()> &block)
{
    // The blocks take m_subItemsMonitor inside, so the order is context first, then monitor.
    // Taking them the other way round could deadlock with a thread already in such a block. Before
    // a context is set, as during init, the block runs without this lock.
    if (const std::shared_ptr<KVROpenGLContext> context = openGLContext()) {
        std::lock_guard lock(*context);
        block();
    } else {
        block();
    }
}

QTextCharFormat KVRCGTextItem::attributes() const
{
    // One lock for all four attributes, so the format never mixes values from before and after a
    // single update. An attribute that was never set is left out and gets no default.
    std::lock_guard lock(m_textLock);
    QTextCharFormat format;
    if (m_fontAttribute)
        format.setFont(*m_fontAttribute);
    if (m_fillAttribute)
        format.setForeground(*m_fillAttribute);
    if (m_strokeAttribute)
        format.setProperty(KVRTextAttributes::kStrokeColorProperty, *m_strokeAttribute);
    if (m_strokeWidthAttribute)
        format.setProperty(KVRTextAttributes::kStrokeWidthProperty, *m_strokeWidthAttribute);
    return format;
}

AttributedString KVRCGTextItem::attributedString() const
{
    std::lock_guard lock(m_textLock);
    return m_attributedString;
}

AttributedString KVRCGTextItem::attributedStringWithString(const QString &string) const
{
    return AttributedString(string, attributes());
}

void KVRCGTextItem::updateAttributedString()
{
    // The common end of the text, font, colour and stroke setters: it joins the current text and
    // attributes and leaves it to setAttributedString to decide whether anything is rebuilt.
    setAttributedString(attributedStringWithString(text()));
}

void KVRCGTextItem::setAttributedString(const AttributedString &string)
{
    if (m_ignoreAttributesChanges.load())
        return;
    if (sameAttributedString(string, attributedString()))
        return;
    withContextLock([&] {
        {
            // Released before buildSubItems, which reads the string back through
            // attributedString() and so takes m_textLock again.
            std::lock_guard lock(m_textLock);
            m_attributedString = string;
        }
        buildSubItems();
    });
}

bool KVRCGTextItem::replaceAttributedString(const AttributedString &string)
{
    if (m_ignoreAttributesChanges.load())
        return false;
    // Compares and replaces under one lock, so no other write comes between. Nothing is laid out:
    // true tells the caller that the stored string is new, and rebuildTextField then lays it out.
    std::lock_guard lock(m_textLock);
    if (sameAttributedString(string, m_attributedString))
        return false;
    m_attributedString = string;
    return true;
}

void KVRCGTextItem::rebuildTextField()
{
    buildSubItems();
}

double KVRCGTextItem::baseLineOffset() const
{
    // Measured on a single space, so the offset depends on the attributes and not on the text, and
    // one value serves all lines of a build. Bounds that start at y -12 give an offset of 12.
    const KVRTypesetLine line(AttributedString(QStringLiteral(" "), attributes()));
    return -line.typographicBounds().y();
}

QSizeF KVRCGTextItem::naturalSizeForTextAttributes() const
{
    // A fixed sample stands in for the text, so an empty item has a usable size as well.
    const KVRTypesetLine line(AttributedString(QStringLiteral("Tj"), attributes()));
    return line.typographicBounds().size();
}

QString KVRCGTextItem::fontFamily() const
{
    const QFont font = KVRTextAttributes::fontWithName(fontName(), double(fontSize()));
    // QFontInfo answers for the font the system really matched, so the family can differ from the
    // name asked for.
    return QFontInfo(font).family();
}

QString KVRCGTextItem::fontTypeFace() const
{
    const QFont font = KVRTextAttributes::fontWithName(fontName(), double(fontSize()));
    return QFontInfo(font).styleName();
}

// --- Layout ---------------------------------------------------------------------------------

QList<KVRCGTextItem::SubItemPtr> KVRCGTextItem::subItems() const
{
    std::lock_guard lock(m_subItemsMonitor);
    return m_subItems;
}

QList<KVRCGTextItem::LinePtr> KVRCGTextItem::lines() const
{
    std::lock_guard lock(m_subItemsMonitor);
    return m_lines;
}

QList<KVRCGTextItem::SubItemPtr> KVRCGTextItem::tempSubItems() const
{
    std::lock_guard lock(m_tempSubItemsMonitor);
    return m_tempSubItems;
}

QList<KVRCGTextItem::LinePtr> KVRCGTextItem::tempLines() const
{
    // The temporary lines are guarded by the current monitor; the temporary monitor covers
    // m_tempSubItems.
    std::lock_guard lock(m_subItemsMonitor);
    return m_tempLines;
}

QList<KVRCGTextItem::SubItemPtr> KVRCGTextItem::notReadyForPlaybackItems() const
{
    std::lock_guard lock(m_subItemsMonitor);
    return m_notReadyForPlaybackItems;
}

void KVRCGTextItem::buildSubItems()
{
    // Held for the whole build and taken again by addTempSubItem, updateScissorBox and
    // performTempItemsSwitch on the same thread, so this monitor must stay recursive. A readiness
    // report from another thread waits in item() until the temporary lists are complete.
    std::lock_guard lock(m_subItemsMonitor);

    // A pending build is discarded: its sub-items report to nobody.
    m_notReadyForPlaybackItems.clear();
    {
        std::lock_guard tempLock(m_tempSubItemsMonitor);
        for (const SubItemPtr &each : std::as_const(m_tempSubItems))
            each->setDelegate({});
        m_tempSubItems.clear();
    }
    m_tempLines.clear();

    const AttributedString string = attributedString();
    const double offset = baseLineOffset();
    const bool mipMap = s_mipMapForStaticText.load();
    double layoutWidth = 0.0;
    double layoutHeight = 0.0;
    for (const auto &[start, length] : lineRanges(string.text)) {
        // An empty line also gets a line object, without sub-items, so that it keeps its place
        // among the others.
        auto line = std::make_shared<KVRCGTextLine>();
        const AttributedString lineText = string.attributedSubstring(start, length);
        const KVRCGTextItemUtil::Components components =
            lineText.text.isEmpty() ? KVRCGTextItemUtil::Components()
                                    : KVRCGTextItemUtil::textComponentsFromAttributedString(lineText, offset);
        for (const KVRTextComponent::Ptr &component : components) {
            auto subItem = KVRCGItem::createWithFrame<KVRTextSubItem>(QRectF(0.0, 0.0, 0.0, 0.0));
            // Both textures get the setting, so it holds whichever of the two the sub-item shows.
            for (const auto &texture : {subItem->texture(), subItem->textureToUpdate()}) {
                if (texture)
                    texture->setShouldGenerateMipMap(mipMap);
            }
            subItem->setTextComponent(component);
            subItem->setFrameAnchorPoint(component->textureFrame(), QPointF(0.0, 0.0));
            addTempSubItem(subItem);
            line->addItem(subItem);
        }
        m_tempLines.append(line);
        // The widest line and the sum of the heights make the natural size: lines of 120 by 40 and
        // 200 by 40 give 200 by 80.
        layoutWidth = std::max(layoutWidth, line->width());
        layoutHeight += line->height();
    }

    // Placed before the switch, so the new sub-items already stand where they belong when they are
    // first drawn.
    applyVAlignForLines(m_tempLines);
    applyHAlignForLines(m_tempLines);
    setNaturalSize(QSizeF(layoutWidth, layoutHeight));

    // This step can raise the item's readiness but not lower it: during a rebuild the old
    // sub-items can still be drawn, so an item that was ready stays ready.
    if (!isReadyForPlayback())
        setIsReadyForPlayback(m_notReadyForPlaybackItems.isEmpty());
    // With nothing pending the new set is shown at once; otherwise item() makes the switch when
    // the last pending sub-item reports ready.
    if (m_notReadyForPlaybackItems.isEmpty())
        performTempItemsSwitch();
}

void KVRCGTextItem::addTempSubItem(const SubItemPtr &subItem)
{
    std::lock_guard lock(m_tempSubItemsMonitor);
    subItem->setOpenGLContext(openGLContext());
    subItem->setSuperItem(weak_from_this());
    // Must come before the readiness test. Were it set afterwards, a sub-item that became ready
    // between the two would report to nobody, and the switch would wait for it for ever.
    subItem->setDelegate(std::static_pointer_cast<KVRCGItemDelegate>(selfPtr()));
    if (!subItem->isReadyForPlayback()) {
        // The caller must already hold this monitor, as buildSubItems does, so that this is a mere
        // re-entry. Taking it fresh here, after the temporary monitor, would reverse the lock
        // order and could deadlock.
        std::lock_guard outer(m_subItemsMonitor);
        m_notReadyForPlaybackItems.append(subItem);
    }
    m_tempSubItems.append(subItem);
}

void KVRCGTextItem::performTempItemsSwitch()
{
    {
        std::lock_guard lock(m_subItemsMonitor);
        // The replaced sub-items are cut off first, so a late report from one of them no longer
        // reaches item() and cannot disturb the pending list.
        for (const SubItemPtr &each : std::as_const(m_subItems))
            each->setDelegate({});
        m_subItems.clear();
        m_lines.clear();
        {
            std::lock_guard tempLock(m_tempSubItemsMonitor);
            m_subItems.append(m_tempSubItems);
            m_tempSubItems.clear();
        }
        m_lines.append(m_tempLines);
        m_tempLines.clear();
        // Needed again here: the alignment calls made during the build measured m_subItems, which
        // then still held the old set.
        updateScissorBox();
    }
    updateKeyFrameAnimations();
}

void KVRCGTextItem::applyVAlignForLines(const QList<LinePtr> &lineList)
{
    const double frameHeight = frame().height();
    double sum = 0.0;
    for (const LinePtr &line : lineList)
        sum += line->height();
    // y grows upward and starts at the top edge of the first line. In a frame 100 high with two
    // lines of 20, top starts at 100 and puts the lines at 80 and 60, middle starts at 70 and puts
    // them at 50 and 30, bottom starts at 40 and puts them at 20 and 0. Six such lines, aligned to
    // the middle, start at 110 and stick out by 10 at both ends.
    double y = 0.0;
    switch (vAlign()) {
    case KVRCGTextItemUtil::kTop:
        y = frameHeight;
        break;
    case KVRCGTextItemUtil::kMiddle:
        y = frameHeight + (frameHeight - sum) * -0.5;
        break;
    case KVRCGTextItemUtil::kBottom:
        y = sum;
        break;
    default:
        break;
    }
    for (const LinePtr &line : lineList) {
        // Lowered before use, because the sub-items take the bottom edge of their line.
        y -= line->height();
        for (const SubItemPtr &subItem : line->items())
            subItem->setStringMinY(y);
    }
    updateScissorBox();
}

void KVRCGTextItem::applyHAlignForLines(const QList<LinePtr> &lineList)
{
    const double frameWidth = frame().width();
    const bool rightToLeft = KVRCGTextItemUtil::characterDirection() == KVRCGTextItemUtil::kRightToLeft;
    // Natural places lines as the interface direction reads.
    const uint8_t alignment = KVRCGTextItemUtil::directionalTextAlignmentFromTexAlignment(hAlign());
    for (const LinePtr &line : lineList) {
        // x is the left edge of the line. A line wider than the frame gets a negative x: 400 in a
        // frame of 300 starts at -100 when aligned right and at -50 when centred.
        double x = 0.0;
        switch (alignment) {
        case KVRCGTextItemUtil::kRight:
            x = frameWidth - line->width();
            break;
        case KVRCGTextItemUtil::kCenter:
            x = (frameWidth - line->width()) * 0.5;
            break;
        default:
            break;
        }
        const QList<SubItemPtr> items = line->items();
        // Take a right-aligned line of 100 in a frame of 300, with components 60 and 40 wide. Left
        // to right they go to 200 and 260. Right to left the walk begins at the line's right edge,
        // 300, and puts them at 240 and 200, so the first component stands rightmost.
        if (!rightToLeft) {
            for (const SubItemPtr &subItem : items) {
                subItem->setStringMinX(x);
                x += subItem->textComponent()->stringFrame().width();
            }
        } else {
            x += line->width();
            for (const SubItemPtr &subItem : items) {
                x -= subItem->textComponent()->stringFrame().width();
                subItem->setStringMinX(x);
            }
        }
    }
    updateScissorBox();
}

void KVRCGTextItem::updateScissorBox()
{
    std::lock_guard lock(m_subItemsMonitor);
    // The union starts from the zero rectangle, so it always holds the
    // item's origin.
    double minY = 0.0;
    double maxY = 0.0;
    // Measures the drawn sub-items, also when the caller has just placed the temporary lines.
    for (const SubItemPtr &subItem : std::as_const(m_subItems)) {
        const QRectF f = subItem->frame();
        minY = std::min(minY, f.y());
        maxY = std::max(maxY, f.y() + f.height());
    }
    const QPointF anchor = anchorPoint();
    QRectF box = naturalScissorBox();
    // QRectF::setY moves the top edge and keeps the bottom one, which changes the height, so
    // setHeight must follow it. Sub-item frames are relative to the item, hence the anchor:
    // sub-items from -10 to 70 with the anchor at 200 give y 190 and height 80, and sub-items from
    // 30 to 70 give y 200 and height 70.
    box.setY(minY + anchor.y());
    box.setHeight(maxY - minY);
    setNaturalScissorBox(box);
}

void KVRCGTextItem::item(const std::shared_ptr<KVRCGItem> &subItem, bool ready)
{
    std::lock_guard lock(m_subItemsMonitor);
    if (ready) {
        // A ready report while nothing is pending must not switch: the temporary lists are then
        // normally empty, and switching would clear the drawn text.
        if (!m_notReadyForPlaybackItems.isEmpty()) {
            // Drops every entry of the sub-item, so one ready report settles several unready ones.
            m_notReadyForPlaybackItems.removeIf([&](const SubItemPtr &each) { return each == subItem; });
            if (m_notReadyForPlaybackItems.isEmpty())
                performTempItemsSwitch();
        }
    } else if (auto text = std::dynamic_pointer_cast<KVRTextSubItem>(subItem)) {
        m_notReadyForPlaybackItems.append(text);
    }
    // Unlike the step in buildSubItems, this can also take the item's readiness away, when a
    // sub-item reports that it is not ready.
    setIsReadyForPlayback(m_notReadyForPlaybackItems.isEmpty());
}

// --- Overrides ------------------------------------------------------------------------------

void KVRCGTextItem::setOpenGLContext(std::shared_ptr<KVROpenGLContext> context)
{
    if (context == openGLContext())
        return;
    KVRCGItem::setOpenGLContext(context);
    {
        std::lock_guard lock(m_subItemsMonitor);
        for (const SubItemPtr &each : std::as_const(m_subItems))
            each->setOpenGLContext(context);
    }
    // The current monitor is already released here; the two are taken in turn and not nested. The
    // pending sub-items need the new context as well, since they are drawn with it after the
    // switch.
    std::lock_guard lock(m_tempSubItemsMonitor);
    for (const SubItemPtr &each : std::as_const(m_tempSubItems))
        each->setOpenGLContext(context);
}

void KVRCGTextItem::cleanTexture()
{
    KVRCGItem::cleanTexture();
    {
        std::lock_guard lock(m_subItemsMonitor);
        for (const SubItemPtr &each : std::as_const(m_subItems))
            each->cleanTexture();
    }
    // A pending build has sub-items with textures of their own, so they are cleaned along with the
    // drawn ones.
    std::lock_guard lock(m_tempSubItemsMonitor);
    for (const SubItemPtr &each : std::as_const(m_tempSubItems))
        each->cleanTexture();
}

void KVRCGTextItem::setShouldUpdateTexture(bool value)
{
    KVRCGItem::setShouldUpdateTexture(value);
    // Passed on to the pending sub-items, while the drawn ones are left as they are.
    std::lock_guard lock(m_tempSubItemsMonitor);
    for (const SubItemPtr &each : std::as_const(m_tempSubItems))
        each->setShouldUpdateTexture(value);
}

void KVRCGTextItem::setFrame(const QRectF &rect)
{
    // Compares the rectangle as validRectWithRect returns it, so a request that ends up as the
    // present frame moves nothing.
    if (GeometryUtil::isRect(validRectWithRect(rect), frame()))
        return;
    withContextLock([&] {
        KVRCGItem::setFrame(rect);
        // The boxes are reset before the lines are placed: the alignment calls end in
        // updateScissorBox, which corrects the natural box's y and height but takes over its x and
        // width from here.
        setNaturalScissorBox(rect);
        setScissorBox(rect);
        std::lock_guard lock(m_subItemsMonitor);
        applyHAlignForLines(m_lines);
        applyVAlignForLines(m_lines);
        // The pending lines are placed too, because the switch takes them over as they stand and
        // does not align them again.
        applyHAlignForLines(m_tempLines);
        applyVAlignForLines(m_tempLines);
    });
    updateKeyFrameAnimations();
}

void KVRCGTextItem::revertToNaturalSize()
{
    const QRectF f = frame();
    const QSizeF size = naturalSize();
    // The edge the text is aligned to stays where it is. For a frame at x 100, 300 wide, and a
    // natural width of 120, left gives 100, right gives 280 and any other value centres at 190.
    double x = 0.0;
    switch (hAlign()) {
    case KVRCGTextItemUtil::kLeft:
        x = f.x();
        break;
    case KVRCGTextItemUtil::kRight:
        x = f.x() + f.width() - size.width();
        break;
    default:
        x = f.center().x() - size.width() / 2.0;
        break;
    }
    // The same upward: for a frame at y 50, 100 high, and a natural height of 40, top keeps the
    // upper edge with y 110, bottom gives 50 and any other value 80.
    double y = 0.0;
    switch (vAlign()) {
    case KVRCGTextItemUtil::kTop:
        y = f.y() + f.height() - size.height();
        break;
    case KVRCGTextItemUtil::kBottom:
        y = f.y();
        break;
    default:
        y = f.center().y() - size.height() / 2.0;
        break;
    }
    setFrame(QRectF(x, y, size.width(), size.height()));
}

void KVRCGTextItem::prepareForTime(double time)
{
    // A negative time stands for the end of the in transition. The margin lets a value such as
    // -0.0005 pass as an ordinary time.
    if (time < -0.001)
        time = endOfInTransition();
    KVRCGItem::prepareForTime(time);
    // Sub-items count from the item's own beginning: at time 12 an item that begins at 10 prepares
    // them for 2.
    const double local = time - beginTime();
    {
        std::lock_guard lock(m_subItemsMonitor);
        for (const SubItemPtr &each : std::as_const(m_subItems))
            each->prepareForTime(local);
    }
    // The temporary list is read under its monitor and prepared outside it:
    // a sub-item's readiness report takes the current monitor, which is
    // never taken after the temporary one.
    for (const SubItemPtr &each : tempSubItems())
        each->prepareForTime(local);
}

void KVRCGTextItem::noteRenderState(std::atomic<int> &state, bool renders, const char *note)
{
    const int now = renders ? 1 : 0;
    // exchange returns the previous state, so the note is written once when rendering stops and
    // not on every frame: the states yes, no, no, yes, no log two notes.
    if (state.exchange(now) != now && !renders)
        KVRConsole::log(QString::fromLatin1(note));
}

void KVRCGTextItem::render(KVRGraphicContext &context)
{
    // Held until afterRender, so the decision to render and the drawing see the same item
    // properties.
    std::lock_guard propertyLock(m_itemPropertyLock);
    const bool renders = shouldRenderAtTime(readyForTime());
    noteRenderState(m_renderNoteState, renders, "should render no");
    if (!renders)
        return;
    // The refusal above returns before any set-up, so beforeRender and afterRender run as a pair.
    beforeRender(context);
    {
        std::lock_guard lock(m_subItemsMonitor);
        bool allRender = true;
        for (const SubItemPtr &each : std::as_const(m_subItems)) {
            // A sub-item that should not render is passed over and the others are still drawn.
            // With no sub-items allRender stays true, so an empty text logs nothing.
            if (each->shouldRender())
                each->render(context);
            else
                allRender = false;
        }
        noteRenderState(m_subItemNoteState, allRender, "sub item should render no");
    }
    afterRender(context);
}

void KVRCGTextItem::renderSelection(KVRGraphicContext &context)
{
    KVRCGItem::renderSelection(context);
    const QRectF selection = selectionRect();
    const QRectF f = frame();
    // Goes on only when the selection has the frame's size but another origin, that is, when it
    // was moved and not resized. The text is then drawn a second time at the selection's place.
    if (selection.size() != f.size() || selection.topLeft() == f.topLeft())
        return;
    const std::shared_ptr<KVROpenGLContext> glContext = openGLContext();
    // GL calls are valid only on the thread that has the context, so without the context lock held
    // by this thread nothing more is drawn.
    QOpenGLFunctions_3_3_Core *gl =
        glContext && glContext->isLockedByCurrentThread() ? glContext->functions() : nullptr;
    if (!gl)
        return;
    std::lock_guard lock(m_subItemsMonitor);
    for (const SubItemPtr &each : std::as_const(m_subItems)) {
        std::lock_guard itemLock(each->itemPropertyLock());
        each->beforeRender(context);
        gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        float mvp[16];
        // The selection's matrix takes the place of the sub-item's usual model-view matrix, which
        // moves the drawing without touching the sub-item's frame.
        matrix4Multiply(mvp, context.projectionMatrix(), each->selectionModelViewMatrix());
        each->setupShader(context, mvp);
        // The factors are this item's, not the sub-item's, so the moved text blends as the whole
        // item does.
        gl->glBlendFuncSeparate(sFactorRGB(), dFactorRGB(), sFactorAlpha(), dFactorAlpha());
        gl->glDrawArrays(each->primitiveType(), 0, GLsizei(each->verticeCount()));
    }
}

QImage KVRCGTextItem::iconImage() const
{
    KVRCGItem::applicationImage(QStringLiteral("TextItemOnState"));
    return KVRCGItem::applicationImage(QStringLiteral("TextItemOffState"));
}

QImage KVRCGTextItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("TextItemOnState"));
}

const QSet<QString> &KVRCGTextItem::keyPathsForValuesAffectingTextProperties()
{
    // Undo watches these keys. A new text property needs an entry here and a willChange and
    // didChange pair under the same key, or its changes get no undo record.
    static const QSet<QString> keys = {kFillColorKey, kStrokeColorKey, kFontNameKey, kFontSizeKey,
                                       kStrokeWidthKey, kHAlignKey, kVAlignKey, kTextKey};
    return keys;
}

QSet<QString> KVRCGTextItem::keysForValuesToObserveForUndo() const
{
    return KVRCGItem::keysForValuesToObserveForUndo() | keyPathsForValuesAffectingTextProperties();
}

QString KVRCGTextItem::presentablePropertyNameForKey(const QString &key) const
{
    // A text key added to the undo set should get a name here too; otherwise the base class is
    // asked for it.
    static const QHash<QString, QString> names = {
        {kFillColorKey, QStringLiteral("Text Fill Color")},
        {kStrokeColorKey, QStringLiteral("Text Stroke Color")},
        {kFontNameKey, QStringLiteral("Text Font")},
        {kFontSizeKey, QStringLiteral("Text Font Size")},
        {kStrokeWidthKey, QStringLiteral("Stroke Width")},
        {kHAlignKey, QStringLiteral("Horizontal Alignment")},
        {kVAlignKey, QStringLiteral("Vertical Alignment")},
        {kTextKey, QStringLiteral("Text Modification")},
    };
    const auto found = names.constFind(key);
    return found != names.constEnd() ? *found : KVRCGItem::presentablePropertyNameForKey(key);
}

bool KVRCGTextItem::canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const
{
    // A missing "text" is accepted and a value of another type is refused, not converted: the
    // number 5 fails here.
    const auto found = dictionary.constFind(kTextKey);
    if (found != dictionary.cend() && found.value().typeId() != QMetaType::QString) {
        if (outErrorString)
            *outErrorString = QStringLiteral("Wrong type for TextItem 'text' property. Expected type 'string'");
        return false;
    }
    // The key is settled above, so the base judges only the remaining ones.
    QVariantMap rest = dictionary;
    rest.remove(kTextKey);
    return KVRCGItem::canApplyValuesFromRESTDictionary(rest, outErrorString);
}

bool KVRCGTextItem::applyValuesFromRESTDictionary(const QVariantMap &dictionary)
{
    // Without the key the text stays as it is, while an empty string clears it. The type is not
    // tested again: toString() would turn 5 into "5", so canApplyValuesFromRESTDictionary has to
    // be asked first.
    const auto found = dictionary.constFind(kTextKey);
    if (found != dictionary.cend())
        setText(found.value().toString());
    return KVRCGItem::applyValuesFromRESTDictionary(dictionary);
}

QVariantMap KVRCGTextItem::dictionaryRepresentation() const
{
    QVariantMap dictionary = KVRCGItem::dictionaryRepresentation();
    const QString current = text();
    dictionary.insert(kTextKey, current.isNull() ? QStringLiteral("") : current);
    return dictionary;
}

QVariant KVRCGTextItem::valueForKey(const QString &key) const
{
    if (key == kTextKey)
        return text();
    if (key == kFontNameKey)
        return fontName();
    if (key == kFontSizeKey)
        return QVariant::fromValue<qulonglong>(fontSize());
    if (key == kStrokeWidthKey)
        return QVariant::fromValue<qlonglong>(strokeWidth());
    if (key == kHAlignKey)
        return QVariant::fromValue<uint>(hAlign());
    if (key == kVAlignKey)
        return QVariant::fromValue<int>(vAlign());
    if (key == kFillColorKey) {
        // Read through textFillColor(), not fillColor(), so that an unset colour gives an invalid
        // QVariant and stays distinct from transparent black.
        const std::optional<Color> color = textFillColor();
        return color ? QVariant(color->myDictionaryRepresentation()) : QVariant();
    }
    if (key == kStrokeColorKey) {
        const std::optional<Color> color = strokeColor();
        return color ? QVariant(color->myDictionaryRepresentation()) : QVariant();
    }
    return KVRCGItem::valueForKey(key);
}

// --- Stored form ---------------------------------------------------------------------------------

platform::XmlElement KVRCGTextItem::XMLElement() const
{
    platform::XmlElement element = KVRCGItem::XMLElement();
    // The base builds its element first; it is renamed and the text properties are appended to it,
    // so both parts share one element.
    element.setName(kElementName);
    element.appendChild(platform::XmlElement(kFontNameKey, fontName()));
    element.appendChild(platform::XmlElement(kFontSizeKey, QString::asprintf("%i", int(fontSize()))));
    // An unset colour is written as transparent black, and reading it back gives a colour that is
    // set.
    platform::XmlElement fill = fillColor().XMLElement();
    fill.setName(kFillColorKey);
    element.appendChild(fill);
    platform::XmlElement stroke = strokeColor().value_or(Color::calibratedRGB(0.0, 0.0, 0.0, 0.0)).XMLElement();
    stroke.setName(kStrokeColorKey);
    element.appendChild(stroke);
    element.appendChild(platform::XmlElement(kStrokeWidthKey, QString::asprintf("%i", int(strokeWidth()))));
    element.appendChild(
        platform::XmlElement(kHTextAlignName, KVRCGTextItemUtil::stringFromHorizontalAlignment(hAlign())));
    element.appendChild(platform::XmlElement(kVTextAlignName, KVRCGTextItemUtil::stringFromVerticalAlignment(vAlign())));
    element.appendChild(platform::XmlElement(kTextKey, text()));
    return element;
}

bool KVRCGTextItem::initWithXMLElement(const platform::XmlElement &element,
                                       const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError)
{
    if (!KVRCGItem::initWithXMLElement(element, project, outError))
        return false;
    // Raised only after the base has succeeded, so the early return cannot leave layout switched
    // off. As in init, the setters below then store their values without building sub-items.
    m_ignoreAttributesChanges.store(true);
    const platform::XmlElement fontNameElement = element.firstChildElement(kFontNameKey);
    setTextFontName(fontNameElement.isNull() ? QString() : fontNameElement.text());
    const platform::XmlElement fontSizeElement = element.firstChildElement(kFontSizeKey);
    // A missing, negative or non-integer size becomes 0: "-5" and "12.5" both read as 0, the
    // second because toInt fails on it.
    setFontSize(fontSizeElement.isNull() ? 0 : uint64_t(std::max(0, fontSizeElement.text().trimmed().toInt())));
    // A missing colour element reads every component 0: transparent black.
    const platform::XmlElement fill = element.firstChildElement(kFillColorKey);
    setFillColor(std::optional<Color>(fill.isNull() ? Color::calibratedRGB(0.0, 0.0, 0.0, 0.0)
                                                    : Color::colorWithXMLElement(fill)),
                 false);
    const platform::XmlElement stroke = element.firstChildElement(kStrokeColorKey);
    setStrokeColor(std::optional<Color>(stroke.isNull() ? Color::calibratedRGB(0.0, 0.0, 0.0, 0.0)
                                                        : Color::colorWithXMLElement(stroke)),
                   false);
    const platform::XmlElement width = element.firstChildElement(kStrokeWidthKey);
    // For the stroke width, the alignments and the text, a missing element keeps the value the
    // item already has.
    if (!width.isNull())
        setStrokeWidth(width.text().trimmed().toLongLong());
    const platform::XmlElement hAlignElement = element.firstChildElement(kHTextAlignName);
    if (!hAlignElement.isNull())
        setHAlign(KVRCGTextItemUtil::horizontalAlignmentFromString(hAlignElement.text()));
    const platform::XmlElement vAlignElement = element.firstChildElement(kVTextAlignName);
    if (!vAlignElement.isNull())
        setVAlign(KVRCGTextItemUtil::verticalAlignmentFromString(vAlignElement.text()));
    const platform::XmlElement textElement = element.firstChildElement(kTextKey);
    if (!textElement.isNull())
        setText(textElement.text());
    // Cleared before the update, which setAttributedString would otherwise ignore; the text is
    // then laid out once, with all values read.
    m_ignoreAttributesChanges.store(false);
    updateAttributedString();
    return true;
}
