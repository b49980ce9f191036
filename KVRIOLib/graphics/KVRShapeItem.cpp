/*
 * Draws a vector shape into the item's bitmap through QPainter and keeps the fill, stroke and dash
 * settings that define it. The settings sit behind m_shapeLock; a setter changes them between a
 * pair of change notices, and where the bitmap is affected it asks for a redraw. The drawing block
 * installed by init later copies all of them into a DrawingState in one go and paints from that
 * copy, so no lock is held while painting. The item also observes its gradient, whose edits cause
 * a redraw in the same way. The same settings can be reached by key and are written to and read
 * from XML.
 */
#include "KVRIOLib/graphics/KVRShapeItem.h"

#include "KVRIOLib/Utilities/BezierPathUtil.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRShaderID.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>
#include <array>

namespace {

const QString kFillGradientChangeContextName = QStringLiteral("Fill Gradient Change Context");
const char kFillGradientChangeContext = 0; // its address tells our observation apart

// Names used in change notices and in access by key. shapeType, lineCap and lineJoin are also the
// attribute names in the stored XML, so changing their text would stop existing projects from
// reading back.
const QString kShapeTypeKey = QStringLiteral("shapeType");
const QString kStrokeColorKey = QStringLiteral("strokeColor");
const QString kFillTypeKey = QStringLiteral("fillType");
const QString kFillColorKey = QStringLiteral("fillColor");
const QString kFillGradientKey = QStringLiteral("fillGradient");
const QString kFillImageKey = QStringLiteral("fillImage");
const QString kStrokeWidthKey = QStringLiteral("strokeWidth");
const QString kCornerRadiusKey = QStringLiteral("cornerRadius");
const QString kPolygonSideCountKey = QStringLiteral("polygonSideCount");
const QString kLineCapKey = QStringLiteral("lineCap");
const QString kLineJoinKey = QStringLiteral("lineJoin");
const QString kUseStrokePatternKey = QStringLiteral("useStrokePattern");
const QString kDashCountKey = QStringLiteral("dashCount");
const QString kStrokePatternStringKey = QStringLiteral("strokePatternString");
// Dash and gap alternate in the same order as the entries of m_linePattern: the key at index 3,
// linePatternGap2, stands for entry 3. valueForKey, setValueForKey and the six setters all depend
// on this order.
const std::array<QString, 6> kPatternKeys{QStringLiteral("linePatternDash1"), QStringLiteral("linePatternGap1"),
                                          QStringLiteral("linePatternDash2"), QStringLiteral("linePatternGap2"),
                                          QStringLiteral("linePatternDash3"), QStringLiteral("linePatternGap3")};

// Element and attribute names of the stored form. XMLElement writes with them and
// initWithXMLElement looks the same names up; "color" is used here for reading only, as the colour
// writes its own element.
const QString kStrokeName = QStringLiteral("stroke");
const QString kFillName = QStringLiteral("fill");
const QString kColorName = QStringLiteral("color");
const QString kWidthName = QStringLiteral("width");
const QString kPatternName = QStringLiteral("pattern");

// The numbers follow Core Graphics' line caps: 0 butt, 1 round, 2 square. Qt's enumerators have
// other values, so a cast would not do. Any other number gives the flat cap.
Qt::PenCapStyle qtCap(int32_t cap)
{
    switch (cap) {
    case 1:
        return Qt::RoundCap;
    case 2:
        return Qt::SquareCap;
    default:
        return Qt::FlatCap;
    }
}

// Numbered as Core Graphics' line joins: 0 miter, 1 round, 2 bevel. Any other number gives the
// miter join.
Qt::PenJoinStyle qtJoin(int32_t join)
{
    switch (join) {
    case 1:
        return Qt::RoundJoin;
    case 2:
        return Qt::BevelJoin;
    default:
        return Qt::MiterJoin;
    }
}

} // namespace

KVRShapeItem::KVRShapeItem(ConstructionKey key) : KVRCGItem(key)
{
}

KVRShapeItem::~KVRShapeItem()
{
    // Gradient changes may come from other threads: no call after this.
    stopObserving();
    // The pointer is copied under the lock and the observer removed after it is released, so the
    // gradient is not called while m_shapeLock is held. The key and context must be those given to
    // addObserver.
    std::shared_ptr<KVRGradient> gradient;
    {
        std::lock_guard lock(m_shapeLock);
        gradient = m_fillGradient;
    }
    if (gradient)
        gradient->removeObserver(*this, KVRGradient::kGradientAppearanceKey, &kFillGradientChangeContext);
}

// Each value is registered in the form init reads back: the fill type as text for
// fillTypeFromString, the colours and the gradient as dictionaries. Changing a form here means
// changing its reading in init.
void KVRShapeItem::registerDefaults()
{
    KVRCGItem::registerDefaultValue(QStringLiteral("color"), kFillTypeDefaultKey);
    KVRCGItem::registerDefaultValue(
        Color::calibratedRGB(29.0 / 255.0, 56.0 / 255.0, 146.0 / 255.0, 1.0).myDictionaryRepresentation(),
        kFillColorDefaultKey);
    KVRCGItem::registerDefaultValue(KVRGradient().dictionaryRepresentation(), kFillGradientDefaultKey);
    KVRCGItem::registerDefaultValue(KVRCGItem::defaultSelectionStrokeColor().myDictionaryRepresentation(),
                                    kStrokeColorDefaultKey);
}

// Needs the item to be owned by a shared_ptr already, because shared_from_this throws otherwise;
// this is why the work is not done in the constructor. The fields are filled directly, without
// change notices, and the gradient is observed only at the end, so the set-up itself does not
// trigger observeValue.
void KVRShapeItem::init()
{
    KVRCGItem::init();
    // Registering fills in absent values only: doing it at every creation
    // also restores them after the item defaults were reset.
    registerDefaults();
    setShaderID(KVRShaderTexture);
    // GL_ONE adds the source colour without multiplying it by its alpha in the blend, which is
    // what premultiplied pixels need.
    setSFactorRGB(GL_ONE);

    const uint64_t fillType = fillTypeFromString(KVRCGItem::defaultValueForKey(kFillTypeDefaultKey).toString());
    // Each item builds a gradient object of its own from the default, so editing one item's
    // gradient leaves the others alone. Its linear or radial kind is then made to agree with the
    // default fill type; for a plain colour it stays as the dictionary gave it.
    auto gradient = std::make_shared<KVRGradient>(KVRCGItem::defaultValueForKey(kFillGradientDefaultKey).toMap());
    if (fillType == FillRadialGradient)
        gradient->setIsLinear(false);
    else if (fillType == FillLinearGradient)
        gradient->setIsLinear(true);
    {
        std::lock_guard lock(m_shapeLock);
        m_shapeType = Rectangle;
        m_fillType = fillType;
        // Colours are held in the form rgbaColor returns. The colour setters convert before they
        // compare, so a value stored in another form could look like a change when it is none.
        m_fillColor = Color::colorFromDictionary(KVRCGItem::defaultValueForKey(kFillColorDefaultKey).toMap()).rgbaColor();
        m_strokeColor =
            Color::colorFromDictionary(KVRCGItem::defaultValueForKey(kStrokeColorDefaultKey).toMap()).rgbaColor();
        m_fillGradient = gradient;
        m_fillImage = QImage();
        m_strokeWidth = 0.0;
        // Written to the field and not through setCornerRadius, which would turn the new rectangle
        // into a rounded one.
        m_cornerRadius = 25.0;
        m_polygonSideCount = 3;
        m_lineJoin = 0;
        m_lineCap = 0;
        m_useStrokePattern = false;
        m_linePattern = {};
        m_dashCount = 0;
    }

    // The block refers to the item without owning it; the per-frame path
    // holds the item while a drawing job runs.
    std::weak_ptr<KVRShapeItem> weakSelf = std::static_pointer_cast<KVRShapeItem>(shared_from_this());
    setDrawingBlock([weakSelf](QPainter &painter) {
        const std::shared_ptr<KVRShapeItem> self = weakSelf.lock();
        if (!self)
            return;
        // One snapshot serves the whole drawing: a setter called from another thread while the
        // painter works affects the next redraw and cannot mix old and new settings in this one.
        DrawingState state = self->drawingState();
        // The bitmap was sized from the frame a moment earlier: an edit in
        // between must not push the stroke off it (the edit redraws anyway).
        if (const QPaintDevice *device = painter.device())
            state.size = QSizeF(device->width(), device->height());
        drawShape(painter, state);
    });
    setNeedsDisplay();
    gradient->addObserver(*this, KVRGradient::kGradientAppearanceKey, {}, &kFillGradientChangeContext);
}

std::shared_ptr<KVRCGItem> KVRShapeItem::newBlankItem() const
{
    return std::make_shared<KVRShapeItem>(ConstructionKey{});
}

// The context address tells this registration from others the item may have, and the key path is
// checked as well. Notices marked isPrior are passed over, so the redraw is asked for by the
// notice that follows the change.
void KVRShapeItem::observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &change,
                                const void *context)
{
    if (context == &kFillGradientChangeContext && keyPath == KVRGradient::kGradientAppearanceKey && !change.isPrior)
        setNeedsDisplay();
}

// --- Text forms ------------------------------------------------------------------------------

uint64_t KVRShapeItem::fillTypeFromString(const QString &text)
{
    if (text == QLatin1String("clearColor"))
        return FillNone;
    if (text == QLatin1String("color"))
        return FillColor;
    if (text == QLatin1String("linearGradient"))
        return FillLinearGradient;
    if (text == QLatin1String("radialGradient"))
        return FillRadialGradient;
    KVRConsole::log(QStringLiteral("No type for fillTypeString: %1").arg(text.isNull() ? QStringLiteral("(null)") : text));
    return FillColor;
}

QString KVRShapeItem::stringFromFillType(uint64_t type)
{
    switch (type) {
    case FillNone:
    case FillColor:
        return QStringLiteral("color");
    case FillLinearGradient:
        return QStringLiteral("linearGradient");
    case FillRadialGradient:
        return QStringLiteral("radialGradient");
    default:
        KVRConsole::log(QStringLiteral("No String fro fill type: %1").arg(type));
        return QStringLiteral("color");
    }
}

// Text that is missing or unknown is logged and gives a rectangle, so reading a project goes on.
// The comparison is exact, including case.
uint64_t KVRShapeItem::shapeTypeFromString(const QString &text)
{
    if (text == QLatin1String("rectangle"))
        return Rectangle;
    if (text == QLatin1String("roundedRectangle"))
        return RoundedRectangle;
    if (text == QLatin1String("ellipse"))
        return Ellipse;
    KVRConsole::log(QStringLiteral("Invalid ShapeType: %1").arg(text.isNull() ? QStringLiteral("(null)") : text));
    return Rectangle;
}

QString KVRShapeItem::stringFromShapeType(uint64_t type)
{
    switch (type) {
    case Rectangle:
        return QStringLiteral("rectangle");
    case RoundedRectangle:
        return QStringLiteral("roundedRectangle");
    case Ellipse:
        return QStringLiteral("ellipse");
    default:
        KVRConsole::log(QStringLiteral("No String for shape type: %1").arg(type));
        return QStringLiteral("rectangle");
    }
}

// Joins a base name and a state: a selected rounded rectangle gives
// "ShapeRoundedRectangleOnState". The result is looked up as an image name, so the spellings here
// have to equal those of the images. A kind without an icon gives an empty string, which makes the
// callers use the base item's icon.
QString KVRShapeItem::iconNameForShapeType(uint64_t type, bool selected)
{
    QString base;
    switch (type) {
    case Rectangle:
        base = QStringLiteral("ShapeRectangle");
        break;
    case RoundedRectangle:
        base = QStringLiteral("ShapeRoundedRectangle");
        break;
    case Ellipse:
        base = QStringLiteral("ShapeElipse");
        break;
    default:
        return {};
    }
    return base + (selected ? QStringLiteral("OnState") : QStringLiteral("OffState"));
}

QImage KVRShapeItem::iconImage() const
{
    const QString name = iconNameForShapeType(shapeType(), false);
    if (name.isEmpty())
        return KVRCGItem::iconImage();
    // The three images of a kind are looked up together.
    KVRCGItem::applicationImage(iconNameForShapeType(shapeType(), true));
    return KVRCGItem::applicationImage(name);
}

QImage KVRShapeItem::selectedIconImage() const
{
    const QString name = iconNameForShapeType(shapeType(), true);
    if (name.isEmpty())
        return KVRCGItem::selectedIconImage();
    KVRCGItem::applicationImage(iconNameForShapeType(shapeType(), false));
    return KVRCGItem::applicationImage(name);
}

// --- Properties ----------------------------------------------------------------------------------

template <typename T>
void KVRShapeItem::setShapeValue(const QString &key, T &field, const T &value, bool redraw)
{
    // The common path of the setters. The field comes in as a reference and is touched only under
    // the lock, while both notices are sent outside it, so an observer that calls a getter does
    // not find the lock already held by its own thread. With redraw false the caller decides
    // whether the bitmap must be drawn again.
    willChange(key);
    {
        std::lock_guard lock(m_shapeLock);
        field = value;
    }
    didChange(key);
    if (redraw)
        setNeedsDisplay();
}

uint64_t KVRShapeItem::shapeType() const
{
    std::lock_guard lock(m_shapeLock);
    return m_shapeType;
}

void KVRShapeItem::setShapeType(uint64_t type)
{
    setShapeValue(kShapeTypeKey, m_shapeType, type, false);
}

Color KVRShapeItem::strokeColor() const
{
    std::lock_guard lock(m_shapeLock);
    return m_strokeColor;
}

// The colour is converted first and compared in that form. An equal colour returns early, with
// neither a notice nor a redraw.
void KVRShapeItem::setStrokeColor(const Color &color)
{
    const Color rgba = color.rgbaColor();
    if (strokeColor() == rgba)
        return;
    setShapeValue(kStrokeColorKey, m_strokeColor, rgba, true);
}

uint64_t KVRShapeItem::fillType() const
{
    std::lock_guard lock(m_shapeLock);
    return m_fillType;
}

void KVRShapeItem::setFillType(uint64_t type)
{
    setShapeValue(kFillTypeKey, m_fillType, type, false);
}

Color KVRShapeItem::fillColor() const
{
    std::lock_guard lock(m_shapeLock);
    return m_fillColor;
}

// Unlike setStrokeColor, this asks for a redraw even when the colour is equal; only the change
// notice is left out then.
void KVRShapeItem::setFillColor(const Color &color)
{
    const Color rgba = color.rgbaColor();
    if (!(fillColor() == rgba))
        setShapeValue(kFillColorKey, m_fillColor, rgba, false);
    setNeedsDisplay();
}

std::shared_ptr<KVRGradient> KVRShapeItem::fillGradient() const
{
    std::lock_guard lock(m_shapeLock);
    return m_fillGradient;
}

void KVRShapeItem::setFillGradient(std::shared_ptr<KVRGradient> gradient)
{
    if (!gradient)
        return; // the item always has a gradient to draw and observe
    // Compared by identity, not content: another object with equal stops still replaces the held
    // one, while the same object leaves the observation as it is.
    std::shared_ptr<KVRGradient> previous = fillGradient();
    if (previous == gradient)
        return;
    // The observation follows the gradient held, so its changes keep
    // redrawing the item.
    if (previous)
        previous->removeObserver(*this, KVRGradient::kGradientAppearanceKey, &kFillGradientChangeContext);
    setShapeValue(kFillGradientKey, m_fillGradient, gradient, false);
    gradient->addObserver(*this, KVRGradient::kGradientAppearanceKey, {}, &kFillGradientChangeContext);
}

QImage KVRShapeItem::fillImage() const
{
    std::lock_guard lock(m_shapeLock);
    return m_fillImage;
}

void KVRShapeItem::setFillImage(const QImage &image)
{
    setShapeValue(kFillImageKey, m_fillImage, image, false);
}

double KVRShapeItem::strokeWidth() const
{
    std::lock_guard lock(m_shapeLock);
    return m_strokeWidth;
}

void KVRShapeItem::setStrokeWidth(double width)
{
    setShapeValue(kStrokeWidthKey, m_strokeWidth, width, true);
}

double KVRShapeItem::cornerRadius() const
{
    std::lock_guard lock(m_shapeLock);
    return m_cornerRadius;
}

// A radius above 0 also turns the shape into a rounded rectangle, whatever it was before: 10 set
// on an ellipse gives a rounded rectangle. A radius of 0 keeps the shape type. An unchanged radius
// returns first and so does not touch the shape type either. Neither inner setter redraws, which
// leaves one request at the end.
void KVRShapeItem::setCornerRadius(double radius)
{
    if (cornerRadius() == radius)
        return;
    setShapeValue(kCornerRadiusKey, m_cornerRadius, radius, false);
    if (radius > 0.0)
        setShapeType(RoundedRectangle);
    setNeedsDisplay();
}

uint32_t KVRShapeItem::polygonSideCount() const
{
    std::lock_guard lock(m_shapeLock);
    return m_polygonSideCount;
}

void KVRShapeItem::setPolygonSideCount(uint32_t count)
{
    setShapeValue(kPolygonSideCountKey, m_polygonSideCount, count, false);
}

int32_t KVRShapeItem::lineCap() const
{
    std::lock_guard lock(m_shapeLock);
    return m_lineCap;
}

void KVRShapeItem::setLineCap(int32_t cap)
{
    setShapeValue(kLineCapKey, m_lineCap, cap, true);
}

int32_t KVRShapeItem::lineJoin() const
{
    std::lock_guard lock(m_shapeLock);
    return m_lineJoin;
}

void KVRShapeItem::setLineJoin(int32_t join)
{
    setShapeValue(kLineJoinKey, m_lineJoin, join, true);
}

bool KVRShapeItem::useStrokePattern() const
{
    std::lock_guard lock(m_shapeLock);
    return m_useStrokePattern;
}

void KVRShapeItem::setUseStrokePattern(bool use)
{
    setShapeValue(kUseStrokePatternKey, m_useStrokePattern, use, true);
}

KVRCoreGraphicsUtil::Pattern KVRShapeItem::linePattern() const
{
    std::lock_guard lock(m_shapeLock);
    return m_linePattern;
}

uint64_t KVRShapeItem::dashCount() const
{
    std::lock_guard lock(m_shapeLock);
    return m_dashCount;
}

void KVRShapeItem::setDashCount(uint64_t count)
{
    setShapeValue(kDashCountKey, m_dashCount, count, false);
}

double KVRShapeItem::linePatternDash1() const { return linePattern()[0]; }
double KVRShapeItem::linePatternGap1() const { return linePattern()[1]; }
double KVRShapeItem::linePatternDash2() const { return linePattern()[2]; }
double KVRShapeItem::linePatternGap2() const { return linePattern()[3]; }
double KVRShapeItem::linePatternDash3() const { return linePattern()[4]; }
double KVRShapeItem::linePatternGap3() const { return linePattern()[5]; }

// Entry and count change under one lock, so a snapshot never pairs a new entry with an old count.
// The notices are nested, the entry's around that of dashCount. The index must be 0 to 5, since
// the array access does not check it.
void KVRShapeItem::setPatternValue(int index, const QString &key, double value, uint64_t count)
{
    willChange(key);
    willChange(kDashCountKey);
    {
        std::lock_guard lock(m_shapeLock);
        m_linePattern[size_t(index)] = value;
        m_dashCount = count;
    }
    didChange(kDashCountKey);
    didChange(key);
    setNeedsDisplay();
}

// The last argument becomes the number of entries in use, replacing the earlier one rather than
// raising it. Setting gap 2 gives 4; setting dash 1 after that gives 2 again, and the later
// entries stay stored but are not drawn. To build a longer pattern, set the entries from first to
// last. Dash 1 counts 2 so that its gap comes with it.
void KVRShapeItem::setLinePatternDash1(double value) { setPatternValue(0, kPatternKeys[0], value, 2); }
void KVRShapeItem::setLinePatternGap1(double value) { setPatternValue(1, kPatternKeys[1], value, 2); }
void KVRShapeItem::setLinePatternDash2(double value) { setPatternValue(2, kPatternKeys[2], value, 3); }
void KVRShapeItem::setLinePatternGap2(double value) { setPatternValue(3, kPatternKeys[3], value, 4); }
void KVRShapeItem::setLinePatternDash3(double value) { setPatternValue(4, kPatternKeys[4], value, 5); }
void KVRShapeItem::setLinePatternGap3(double value) { setPatternValue(5, kPatternKeys[5], value, 6); }

// Reads "0" while the pattern is switched off, although the entries themselves are kept and come
// back when it is switched on.
QString KVRShapeItem::strokePatternString() const
{
    std::lock_guard lock(m_shapeLock);
    if (!m_useStrokePattern)
        return QStringLiteral("0");
    return KVRCoreGraphicsUtil::strokePatternStringWithPattern(m_linePattern.data(), KVRCoreGraphicsUtil::kPatternLength);
}

// Replaces the whole pattern at once. Pattern and count start out zero, so text from which no
// entry is read switches the pattern off, and text with at least one entry switches it on. The
// switch is set after the entries are in place, so the redraw it asks for finds the new pattern.
void KVRShapeItem::setStrokePatternString(const QString &text)
{
    KVRCoreGraphicsUtil::Pattern pattern{};
    uint64_t count = 0;
    KVRCoreGraphicsUtil::patternFromString(text, &pattern, &count);
    willChange(kStrokePatternStringKey);
    {
        std::lock_guard lock(m_shapeLock);
        m_linePattern = pattern;
        m_dashCount = count;
    }
    didChange(kStrokePatternStringKey);
    setUseStrokePattern(count > 0);
    setNeedsDisplay();
}

// The path that is stroked, in the item's own coordinates. A pen paints half its width on each
// side of the path, so the frame is drawn in by that half: a 100 x 50 frame with stroke width 4
// gives (2, 2) with size 96 x 46, and the outline's outer edge meets the frame. drawShape uses the
// same formula; the two must stay alike.
QRectF KVRShapeItem::rect() const
{
    const QSizeF size = frame().size();
    const double inset = strokeWidth() / 2.0;
    return QRectF(0.0, 0.0, size.width(), size.height()).adjusted(inset, inset, -inset, -inset);
}

// Compares the sizes before and after the base has set the frame, not the rectangle asked for, so
// any adjustment by the base is taken into account. A move without a change of size asks for no
// redraw here.
void KVRShapeItem::setFrameAnchorPoint(const QRectF &rect, const QPointF &anchorPoint)
{
    const QSizeF before = frame().size();
    KVRCGItem::setFrameAnchorPoint(rect, anchorPoint);
    if (frame().size() != before)
        setNeedsDisplay();
}

// Clearing a numeric setting means 0. The value goes through setValueForKey, so the usual setter
// with its notices and redraw runs. Keys are matched by their beginning; other keys return false
// and nothing changes.
bool KVRShapeItem::setNilValueForKey(const QString &key)
{
    if (key.startsWith(QLatin1String("linePatternDash")) || key.startsWith(QLatin1String("linePatternGap"))
        || key.startsWith(kCornerRadiusKey) || key.startsWith(kStrokeWidthKey))
        return setValueForKey(key, 0.0);
    return false;
}

// --- Observation and setting by key ---------------------------------------------------------------

QVariant KVRShapeItem::valueForKey(const QString &key) const
{
    if (key == kShapeTypeKey)
        return QVariant::fromValue<qulonglong>(shapeType());
    if (key == kFillTypeKey)
        return QVariant::fromValue<qulonglong>(fillType());
    if (key == kStrokeWidthKey)
        return strokeWidth();
    if (key == kCornerRadiusKey)
        return cornerRadius();
    if (key == kPolygonSideCountKey)
        return polygonSideCount();
    if (key == kLineCapKey)
        return lineCap();
    if (key == kLineJoinKey)
        return lineJoin();
    if (key == kUseStrokePatternKey)
        return useStrokePattern();
    if (key == kDashCountKey)
        return QVariant::fromValue<qulonglong>(dashCount());
    if (key == kStrokePatternStringKey)
        return strokePatternString();
    if (key == kStrokeColorKey)
        return strokeColor().myDictionaryRepresentation();
    if (key == kFillColorKey)
        return fillColor().myDictionaryRepresentation();
    for (size_t i = 0; i < kPatternKeys.size(); ++i) {
        if (key == kPatternKeys[i])
            return linePattern()[i];
    }
    return KVRCGItem::valueForKey(key);
}

// A value is taken only if its type fits the key; with a wrong type the call falls through to the
// base item, whose answer is returned. Each match goes through the public setter, so setting by
// key has the same notices, redraws and side effects, such as a corner radius changing the shape
// type.
bool KVRShapeItem::setValueForKey(const QString &key, const QVariant &value)
{
    const auto number = [&value](double *out) {
        bool ok = false;
        *out = value.toDouble(&ok);
        // QVariant would convert the text "12" to 12, so strings are turned down by type. On
        // failure the output may already be overwritten, which does no harm because n is read only
        // after a success.
        return ok && value.typeId() != QMetaType::QString;
    };
    double n = 0.0;
    if (key == kStrokeWidthKey && number(&n)) {
        setStrokeWidth(n);
        return true;
    }
    if (key == kCornerRadiusKey && number(&n)) {
        setCornerRadius(n);
        return true;
    }
    if (key == kFillTypeKey && number(&n)) {
        // The conversion drops the fraction: 2.9 becomes 2. The line cap and line join below do
        // the same.
        setFillType(uint64_t(n));
        return true;
    }
    if (key == kLineCapKey && number(&n)) {
        setLineCap(int32_t(n));
        return true;
    }
    if (key == kLineJoinKey && number(&n)) {
        setLineJoin(int32_t(n));
        return true;
    }
    if (key == kUseStrokePatternKey && value.canConvert<bool>()) {
        setUseStrokePattern(value.toBool());
        return true;
    }
    if (key == kFillColorKey && value.typeId() == QMetaType::QVariantMap) {
        setFillColor(Color::colorFromDictionary(value.toMap()));
        return true;
    }
    if (key == kStrokeColorKey && value.typeId() == QMetaType::QVariantMap) {
        setStrokeColor(Color::colorFromDictionary(value.toMap()));
        return true;
    }
    if (key == kStrokePatternStringKey && value.typeId() == QMetaType::QString) {
        setStrokePatternString(value.toString());
        return true;
    }
    using Setter = void (KVRShapeItem::*)(double);
    // Paired with kPatternKeys by index, so both lists have to keep the same order.
    static constexpr std::array<Setter, 6> setters{
        &KVRShapeItem::setLinePatternDash1, &KVRShapeItem::setLinePatternGap1, &KVRShapeItem::setLinePatternDash2,
        &KVRShapeItem::setLinePatternGap2,  &KVRShapeItem::setLinePatternDash3, &KVRShapeItem::setLinePatternGap3};
    for (size_t i = 0; i < kPatternKeys.size(); ++i) {
        if (key == kPatternKeys[i] && number(&n)) {
            (this->*setters[i])(n);
            return true;
        }
    }
    return KVRCGItem::setValueForKey(key, value);
}

// setStrokePatternString replaces all entries but sends a notice for the string only. This
// dependency is what tells observers of a single dash or gap that their value may have changed.
QStringList KVRShapeItem::keyPathsAffectingKey(const QString &key) const
{
    if (key.startsWith(QLatin1String("linePatternDash")) || key.startsWith(QLatin1String("linePatternGap")))
        return {kStrokePatternStringKey};
    return KVRCGItem::keyPathsAffectingKey(key);
}

// The base's keys are kept and the shape's own added. presentablePropertyNameForKey has a name for
// each key added here; a new key needs an entry there too, or the base's answer is used.
QSet<QString> KVRShapeItem::keysForValuesToObserveForUndo() const
{
    QSet<QString> keys = KVRCGItem::keysForValuesToObserveForUndo();
    keys.unite({kFillColorKey, kStrokeColorKey, kStrokeWidthKey, kFillTypeKey, kCornerRadiusKey, kLineCapKey,
                kLineJoinKey, kUseStrokePatternKey});
    return keys;
}

QString KVRShapeItem::presentablePropertyNameForKey(const QString &key) const
{
    static const QHash<QString, QString> names{
        {kFillColorKey, QStringLiteral("Fill Color")},         {kStrokeColorKey, QStringLiteral("Stroke Color")},
        {kStrokeWidthKey, QStringLiteral("Stroke Width")},     {kFillTypeKey, QStringLiteral("Fill Type")},
        {kCornerRadiusKey, QStringLiteral("Corner Radius")},   {kLineCapKey, QStringLiteral("Line Cap")},
        {kLineJoinKey, QStringLiteral("Line Join")},           {kUseStrokePatternKey, QStringLiteral("Stroke Pattern")},
    };
    const auto found = names.constFind(key);
    return found != names.constEnd() ? *found : KVRCGItem::presentablePropertyNameForKey(key);
}

// --- Drawing --------------------------------------------------------------------------------------

KVRShapeItem::DrawingState KVRShapeItem::drawingState() const
{
    DrawingState state;
    state.size = frame().size();
    std::shared_ptr<KVRGradient> gradient;
    {
        std::lock_guard lock(m_shapeLock);
        state.shapeType = m_shapeType;
        state.fillType = m_fillType;
        state.fillColor = m_fillColor;
        state.strokeColor = m_strokeColor;
        state.strokeWidth = m_strokeWidth;
        state.cornerRadius = m_cornerRadius;
        state.polygonSideCount = m_polygonSideCount;
        state.lineCap = m_lineCap;
        state.lineJoin = m_lineJoin;
        state.linePattern = m_linePattern;
        state.dashCount = m_dashCount;
        state.useStrokePattern = m_useStrokePattern;
        gradient = m_fillGradient;
    }
    if (gradient) {
        state.gradientAngle = gradient->angle();
        state.gradient = gradient->gradient();
    }
    return state;
}

// Works from the state alone and reads nothing from an item, so it needs no lock. The path is
// built first, then filled, then stroked.
void KVRShapeItem::drawShape(QPainter &painter, const DrawingState &state)
{
    const double inset = state.strokeWidth / 2.0;
    const QRectF rect =
        QRectF(0.0, 0.0, state.size.width(), state.size.height()).adjusted(inset, inset, -inset, -inset);

    QPainterPath path;
    switch (state.shapeType) {
    case RoundedRectangle:
        path.addRoundedRect(rect, state.cornerRadius, state.cornerRadius);
        break;
    case Ellipse:
        path.addEllipse(rect);
        break;
    case RegularPolygon: {
        // Qt applies the scaling to a point first and the translation after it, although they are
        // written the other way round. In a rectangle at (2, 2) of 96 x 46 the point (1, 0) goes
        // to (48, 0) and then to (98, 25), the middle of the right edge. Width and height scale
        // separately, so a polygon stretches with a frame that is not square.
        QTransform transform;
        transform.translate(rect.center().x(), rect.center().y());
        transform.scale(rect.width() / 2.0, rect.height() / 2.0);
        path = transform.map(BezierPathUtil::bezierPathForRegularPolygon(int(state.polygonSideCount)));
        break;
    }
    default:
        path.addRect(rect);
        break;
    }

    // Paired with the restore at the end, so the caller's painter gets back its render hints and
    // other settings.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Without stops a gradient fill paints nothing, and the outline is still drawn.
    const std::optional<QGradientStops> stops = state.gradient.copyCoreGraphicsGradient();
    switch (state.fillType) {
    case FillNone:
        break; // the clear colour adds nothing
    case FillColor:
        painter.fillPath(path, state.fillColor.toQColor());
        break;
    case FillLinearGradient:
        if (stops) {
            // The bitmap's y axis runs down, the model's up: mirror the
            // angle so that 90 points to the top of the item as shown.
            QPointF start;
            QPointF end;
            Gradient::getStartPointEndPoint(-state.gradientAngle, rect, &start, &end);
            QLinearGradient linear(start, end);
            linear.setStops(*stops);
            linear.setSpread(QGradient::PadSpread);
            painter.fillPath(path, QBrush(linear));
        }
        break;
    case FillRadialGradient:
        if (stops) {
            // The radius is half the width, whatever the height. In a 96 x 46 rectangle it is 48,
            // so the middle of the top edge, 23 from the centre, shows the gradient at about 0.48.
            // In a rectangle taller than wide, the pad spread continues the last colour beyond the
            // circle.
            QRadialGradient radial(rect.center(), rect.width() / 2.0, rect.center());
            radial.setStops(*stops);
            radial.setSpread(QGradient::PadSpread);
            painter.fillPath(path, QBrush(radial));
        }
        break;
    default:
        KVRConsole::log(QStringLiteral("unimplemented fill type"));
        break;
    }

    // Width 0 is Qt's cosmetic pen: one device pixel, the thinnest line,
    // which is what the drawing model's zero-width line draws.
    QPen pen(state.strokeColor.toQColor(), state.strokeWidth);
    pen.setCapStyle(qtCap(state.lineCap));
    pen.setJoinStyle(qtJoin(state.lineJoin));
    pen.setMiterLimit(10.0); // the drawing model's default limit
    if (state.useStrokePattern && state.dashCount > 0) {
        // Qt measures dashes in pen widths, the model in user units; an odd
        // count repeats once more so on and off keep alternating as the
        // model's pattern does.
        const double unit = state.strokeWidth > 0.0 ? state.strokeWidth : 1.0;
        // The cap keeps the loop inside the pattern array when dashCount, which setDashCount takes
        // unchecked, is larger.
        const int count = int(std::min<uint64_t>(state.dashCount, KVRCoreGraphicsUtil::kPatternLength));
        QList<qreal> dashes;
        for (int repeat = 0; repeat < (count % 2 ? 2 : 1); ++repeat) {
            for (int i = 0; i < count; ++i)
                dashes.append(state.linePattern[size_t(i)] / unit);
        }
        pen.setDashPattern(dashes);
        pen.setDashOffset(0.0);
    }
    // Stroked after the fill, because the fill reaches the middle of the outline and would
    // otherwise cover its inner half.
    painter.strokePath(path, pen);
    painter.restore();
}

// --- Stored form -------------------------------------------------------------------------------------

platform::XmlElement KVRShapeItem::XMLElement() const
{
    platform::XmlElement element = KVRCGItem::XMLElement();
    element.setName(kElementName);
    const DrawingState state = drawingState();
    std::shared_ptr<KVRGradient> gradient = fillGradient();

    platform::XmlElement stroke(kStrokeName);
    // Written with six decimals, 2.5 as "2.500000", so finer differences in width are lost on
    // saving.
    stroke.setAttribute(kWidthName, QString::asprintf("%f", state.strokeWidth));
    stroke.setAttribute(kLineCapKey, KVRCoreGraphicsUtil::stringFromCGLineCap(state.lineCap));
    stroke.setAttribute(kLineJoinKey, KVRCoreGraphicsUtil::stringFromCGLineJoin(state.lineJoin));
    // The attribute exists only while the pattern is on, and carries just the entries in use. Its
    // absence is how a solid line is stored.
    if (state.useStrokePattern)
        stroke.setAttribute(kPatternName, KVRCoreGraphicsUtil::strokePatternStringWithPattern(state.linePattern.data(),
                                                                                               state.dashCount));
    stroke.appendChild(state.strokeColor.XMLElement());
    element.appendChild(stroke);

    platform::XmlElement fill(kFillName);
    // Only the fill in use is stored: the gradient for the two gradient types, otherwise the
    // colour. The other one does not survive saving and loading.
    if ((state.fillType == FillLinearGradient || state.fillType == FillRadialGradient) && gradient)
        fill.appendChild(gradient->XMLElement());
    else
        fill.appendChild(state.fillColor.XMLElement());
    element.appendChild(fill);

    element.setAttribute(kShapeTypeKey, stringFromShapeType(state.shapeType));
    return element;
}

// Relies on init having run, since it copies into the gradient made there. When the base fails to
// read, it returns false before any shape setting is touched. Apart from the shape type, values go
// through the setters, so conversions, notices and redraws happen as for an edit.
bool KVRShapeItem::initWithXMLElement(const platform::XmlElement &element,
                                      const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError)
{
    if (!KVRCGItem::initWithXMLElement(element, project, outError))
        return false;

    {
        std::lock_guard lock(m_shapeLock);
        m_shapeType = shapeTypeFromString(element.attribute(kShapeTypeKey));
    }

    const platform::XmlElement stroke = element.firstChildElement(kStrokeName);
    setStrokeWidth(stroke.isNull() ? 0.0 : stroke.attribute(kWidthName).trimmed().toDouble());
    setLineCap(KVRCoreGraphicsUtil::lineCapFromString(stroke.attribute(kLineCapKey)));
    setLineJoin(KVRCoreGraphicsUtil::lineJoinFromString(stroke.attribute(kLineJoinKey)));
    // Without a colour child the colour element reads black with alpha 0.
    const platform::XmlElement strokeColor = stroke.isNull() ? platform::XmlElement() : stroke.firstChildElement(kColorName);
    setStrokeColor(strokeColor.isNull() ? Color::calibratedRGB(0.0, 0.0, 0.0, 0.0)
                                        : Color::colorWithXMLElement(strokeColor));
    if (!stroke.isNull()) {
        if (const std::optional<QString> pattern = stroke.attributeValue(kPatternName))
            setStrokePatternString(*pattern);
    }

    const platform::XmlElement fill = element.firstChildElement(kFillName);
    // Without a fill element the defaults from init stay. The colour is read first and a gradient
    // after it, so if both are present the gradient decides the fill type and the colour is only
    // kept. A linear element is preferred to a radial one.
    if (!fill.isNull()) {
        const platform::XmlElement color = fill.firstChildElement(kColorName);
        if (!color.isNull()) {
            setFillColor(Color::colorWithXMLElement(color));
            setFillType(FillColor);
        }
        platform::XmlElement gradientElement = fill.firstChildElement(KVRGradient::kLinearElementName);
        if (!gradientElement.isNull()) {
            setFillType(FillLinearGradient);
        } else {
            gradientElement = fill.firstChildElement(KVRGradient::kRadialElementName);
            if (!gradientElement.isNull())
                setFillType(FillRadialGradient);
        }
        if (!gradientElement.isNull()) {
            // Copied into the gradient the item observes, so its observation
            // and the redraw it brings stay.
            const KVRGradient read = KVRGradient::initWithXMLElement(gradientElement, outError);
            fillGradient()->clone(read);
        }
    }
    return true;
}
