// KVRCGCompositionRenderer: the built-in items, the editing format and the
// station logo.

#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/playout/KVRCGOverlayLogoItem.h"

#include "KVRIOLib/Utilities/ChessboardUtil.h"
#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGQueuePlayerItem.h"
#include "KVRIOLib/graphics/KVRRectangleGL.h"
#include "KVRIOLib/graphics/KVRSelectionItem.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QPainter>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initCompositorImageResources()
{
    Q_INIT_RESOURCE(KVRCompositorImages);
}

namespace {

// Used at full opacity for the outline of the item being created and at a tenth of it for the
// fill, so that what lies beneath stays visible.
const Color kDraggingCreationColor = Color::calibratedRGB(231.0 / 255.0, 102.0 / 255.0, 39.0 / 255.0, 1.0);

// The resource of the anchor-point marker.
const QString kAnchorResourcePath = QStringLiteral(":/compositor/Anchor.png");

// Each inset comes off both opposite sides, so the size shrinks by twice dx and twice dy while the
// centre stays put. With dx 192 and dy 54, a 1920 by 1080 rectangle becomes 1536 by 972 with its
// corner at 192, 54.
QRectF centredInset(const QRectF &rect, double dx, double dy)
{
    return rect.adjusted(dx, dy, -dx, -dy);
}

// The main video: a queue player item that draws a '2vuy' picture placed
// pixel for pixel (a clip of the output's size and scan, once per field)
// with the item program's 1:1 build, converting each pixel straight from
// the decoded texture with one fetch; any other placement (a resize, a
// letterbox, a preview's scaling) keeps the general build and its filtering.
class MainVideoItem : public KVRCGQueuePlayerItem
{
public:
    explicit MainVideoItem(ConstructionKey key) : KVRCGQueuePlayerItem(key) {}

    // The compositor's, set once before the first pass.
    void setFieldRowsPass(std::shared_ptr<const KVRCGCompositionRenderer::FieldRowsPass> pass)
    {
        m_fieldRowsPass = std::move(pass);
    }

protected:
    // Tries the 1:1 program first and falls back to the base class when any condition fails,
    // including a shader manager that is absent or refuses. The placement is judged anew at each
    // draw, since the matrix, the viewport and the field pass can differ from one draw to the
    // next.
    void setupShader(KVRGraphicContext &context, const float *mvp) override
    {
        // The shader ID is compared first because it is cheap, whereas the placement test copies
        // the vertices and queries GL for the viewport.
        if (shaderID() == KVRShaderYuv2rgb3D && isDrawnPixelForPixel(mvp)) {
            if (const auto shaders = KVRShaderManager::sharedShaderManager();
                shaders && shaders->useShaderPixelForPixel(KVRShaderYuv2rgb3D, mvp, double(opacity()))) {
                // Opaque at full opacity the blend gives the source itself;
                // off, the rasteriser neither reads nor mixes the target.
                if (opacity() >= 1.0f) {
                    // Only a blend found enabled is switched off and noted, so afterRender does
                    // not turn on a state that was off before this draw.
                    if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
                        gl && gl->glIsEnabled(GL_BLEND)) {
                        gl->glDisable(GL_BLEND);
                        m_blendSwitchedOff = true;
                    }
                }
                // The 1:1 program is already set up with this matrix and opacity; going on to the
                // base class would set up the general one over it.
                return;
            }
        }
        KVRCGQueuePlayerItem::setupShader(context, mvp);
    }

    void afterRender(KVRGraphicContext &context) override
    {
        // The exchange reads the flag and clears it in one step, so the blend is given back once,
        // and a later draw that leaves blending alone does not enable it. It is given back before
        // the base class does its own work after the draw.
        if (std::exchange(m_blendSwitchedOff, false)) {
            if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions())
                gl->glEnable(GL_BLEND);
        }
        KVRCGQueuePlayerItem::afterRender(context);
    }

private:
    // Gathers the vertices, the texture coordinates, the viewport and the picture's size, and lets
    // the shader manager decide whether each drawn pixel falls on one picture pixel. It answers
    // false whenever something needed is absent, which merely costs the general program.
    bool isDrawnPixelForPixel(const float *mvp) const
    {
        const std::shared_ptr<KVROpenGLTexture> picture = texture();
        QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
        if (!picture || !gl)
            return false;
        const std::vector<KVRVertexPosition> positions = vertexPositions();
        const std::vector<KVRTextureCoordinate> coordinates = textureCoordinates();
        // The two lists are separate, so the shorter one sets the count and neither is read past
        // its end.
        const std::size_t count = std::min(positions.size(), coordinates.size());
        // Fewer than three vertices make no triangle, and more than eight would overflow the fixed
        // arrays below.
        if (count < 3 || count > 8)
            return false;
        float xyz[8][3];
        float st[8][2];
        for (std::size_t i = 0; i < count; ++i) {
            xyz[i][0] = positions[i].x;
            xyz[i][1] = positions[i].y;
            xyz[i][2] = positions[i].z;
            st[i][0] = coordinates[i].s;
            st[i][1] = coordinates[i].t;
        }
        GLint viewport[4] = {};
        gl->glGetIntegerv(GL_VIEWPORT, viewport);
        float fullFrame[16];
        // A negative parity means that the whole frame is being drawn, and the matrix and viewport
        // are then taken as they are.
        if (m_fieldRowsPass && m_fieldRowsPass->parity >= 0) {
            // One field's rows: placed pixel for pixel in the full frame, the
            // picture is so on every row drawn here. The move onto the rows
            // undone, the full frame's viewport.
            const double shift = m_fieldRowsPass->clipShift();
            std::copy(mvp, mvp + 16, fullFrame);
            // The matrix is stored by columns, so in each column index 1 belongs to clip y and
            // index 3 to clip w. Taking shift times w from y moves the result by exactly shift
            // after the division by w. With a shift of 0.001 and a last column of (0, 0.501, 0,
            // 1), the y term goes back to 0.5.
            for (int column = 0; column < 4; ++column)
                fullFrame[column * 4 + 1] -= float(shift * double(mvp[column * 4 + 3]));
            // From here mvp points at the local copy; the caller's matrix is left unchanged, as
            // the draw itself still needs the shifted one.
            mvp = fullFrame;
            // The viewport in force covers one field's rows, while the matrix now describes the
            // full frame, so the height has to be replaced together with the matrix or the test
            // would compare two different scales.
            viewport[3] = GLint(m_fieldRowsPass->outputHeight);
        }
        // A '2vuy' texture holds two pixels a texel.
        const QSizeF texels = picture->size();
        // Only the width is doubled: a texture of 960 by 1080 texels stands for a picture of 1920
        // by 1080 pixels.
        return KVRShaderManager::isPixelForPixel(mvp, viewport, xyz, st, int(count), 2 * int(texels.width()),
                                                 int(texels.height()));
    }

    // Read on the rendering queue only.
    std::shared_ptr<const KVRCGCompositionRenderer::FieldRowsPass> m_fieldRowsPass;

    // Rendering queue only, between setupShader and afterRender of one draw.
    bool m_blendSwitchedOff = false;
};

} // namespace

// Builds one of two sets of items: the backgrounds, guides and selection frames for editing, or
// the main video and the logo for playout. The items are appended to their lists in call order, so
// the coloured background comes before the tiled one and the guides before the selection frames.
// Each create method returns early if its item exists, so a repeated call adds no duplicates. The
// anchor-point marker is not made here.
void KVRCGCompositionRenderer::initGL()
{
    // Held for the whole construction, since the items are given this context as they are made.
    std::lock_guard hold(*m_openGLContext);
    if (editionMode()) {
        createAndAddColoredBackground();
        createAndAddTiledBackground();
        createAndAddSafeArea();
        createAndAddTitleArea();
        createAndAddCurrentSelection();
        createAndAddDraggingSelection();
        createAndAddDraggingCreationItem();
        createLiveTexture();
    } else {
        createAndAddQueuePlayerItem();
        createAndAddOverlayLogoItem();
    }
}

// Like the other create methods, this sets the item up completely before taking m_itemsMutex, and
// then stores the member and the list entry under the same lock. A reader holding that lock
// therefore finds either no item or a finished one, and the member and the list agree.
void KVRCGCompositionRenderer::createAndAddQueuePlayerItem()
{
    if (queuePlayerItem())
        return;
    auto item = KVRCGItem::createWithFrame<MainVideoItem>(QRectF(QPointF(0.0, 0.0), outputRect().size()));
    item->setDisplayName(kMainQueuePlayerName);
    // The pass description is shared, not copied: the item reads the parity from it at each draw,
    // so it has to be in place before the item can be drawn.
    item->setFieldRowsPass(m_fieldRowsPass);
    item->setQueuePlayer(mainSource());
    item->setIsUserItem(false);
    item->setIsSelectable(false);
    item->setStayForever(true);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_queuePlayerItem = item;
    m_backgroundItems.append(item);
}

// The item starts without a logo. updateOverlayLogo later tells it which one to show, and
// prepareOverlayLogos which ones to load ahead.
void KVRCGCompositionRenderer::createAndAddOverlayLogoItem()
{
    if (overlayLogoItem())
        return;
    auto item = KVRCGItem::createWithFrame<KVRCGOverlayLogoItem>(QRectF(QPointF(0.0, 0.0), outputRect().size()));
    item->setDisplayName(kLogoOverlayName);
    item->setShouldRender(false);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_overlayLogoItem = item;
    m_foregroundItems.append(item);
}

// Without a display mode the frame is 0 by 0, and setDisplayMode gives the item its real size once
// a format arrives.
void KVRCGCompositionRenderer::createAndAddColoredBackground()
{
    if (coloredBackgroundItem())
        return;
    const KVRDisplayMode::Ptr format = displayMode();
    const QRectF frame(0.0, 0.0, format ? format->width() : 0, format ? format->height() : 0);
    auto item = KVRCGItem::createWithFrameColor<KVRCGItem>(frame, Color::calibratedRGB(0.0, 0.0, 0.0, 1.0));
    item->setDisplayName(kColoredBackgroundName);
    item->setShaderID(KVRShaderColor);
    item->setIsSelectable(false);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_coloredBackgroundItem = item;
    m_backgroundItems.append(item);
}

// Only one tile is ever painted. The texture rectangle is counted in tiles, so the coordinates run
// past 1 and the tile repeats over the frame: with a side of 20, a 1920 by 1080 frame would take
// 96 by 54 tiles.
void KVRCGCompositionRenderer::createAndAddTiledBackground()
{
    if (tiledBackgroundItem())
        return;
    const QRectF frame = outputRect();
    auto item = KVRCGItem::createWithFrame<KVRCGItem>(frame);
    item->setDisplayName(kTiledBackgroundName);
    item->setShouldRender(false);
    item->setTileSize(QSizeF(kChessboardTileSide, kChessboardTileSide));
    item->setTextureRect(
        QRectF(0.0, 0.0, frame.width() / kChessboardTileSide, frame.height() / kChessboardTileSide));
    item->setShouldUpdateTexture(true);
    // The block captures nothing and draws a single tile at the origin, so it stays valid whatever
    // later happens to the frame or to this renderer.
    item->setDrawingBlock([](QPainter &context) {
        ChessboardUtil::drawInContext(&context,
                                      GeometryUtil::CGRectFromCGSize(QSizeF(kChessboardTileSide, kChessboardTileSide)));
    });
    item->setIsSelectable(false);
    // No GL context here: the pass gives it one before it draws the tile.
    std::lock_guard lock(m_itemsMutex);
    m_tiledBackgroundItem = item;
    m_backgroundItems.append(item);
}

void KVRCGCompositionRenderer::createAndAddSafeArea()
{
    if (safeAreaItem())
        return;
    const KVRDisplayMode::Ptr format = displayMode();
    const double width = format ? format->width() : 0.0;
    const double height = format ? format->height() : 0.0;
    auto item = KVRRectangleGL::createWithFrameColorsLineWidth(
        centredInset(outputRect(), width * (1.0 - 0.93) / 2.0, height * (1.0 - 0.93) / 2.0),
        Color::calibratedRGB(1.0, 0.0, 0.0, 0.4), 1.0f);
    item->setDisplayName(kSafeAreaName);
    item->setIsSelectable(false);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_safeAreaItem = item;
    m_foregroundItems.append(item);
}

// Here the two directions differ: 80% of the width is kept but 90% of the height. For 1920 by 1080
// that takes 192 from each side and 54 from the top and the bottom, leaving 1536 by 972. As with
// the safe area, setDisplayMode later replaces it with the format's own rectangle.
void KVRCGCompositionRenderer::createAndAddTitleArea()
{
    if (titleAreaItem())
        return;
    const KVRDisplayMode::Ptr format = displayMode();
    const double width = format ? format->width() : 0.0;
    const double height = format ? format->height() : 0.0;
    auto item = KVRRectangleGL::createWithFrameColorsLineWidth(
        centredInset(outputRect(), width * (1.0 - 0.8) / 2.0, height * (1.0 - 0.9) / 2.0),
        Color::calibratedRGB(0.0, 1.0, 0.0, 0.4), 1.0f);
    item->setDisplayName(kTitleAreaName);
    item->setIsSelectable(false);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_titleAreaItem = item;
    m_foregroundItems.append(item);
}

// Starts with an empty frame, as nothing is selected yet. It is the one selection item made here
// with its tracker turned on.
void KVRCGCompositionRenderer::createAndAddCurrentSelection()
{
    if (currentSelectionItem())
        return;
    auto item = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(0.0, 0.0, 0.0, 0.0));
    item->setDisplayName(kCurrentSelectionName);
    item->setRenderTracker(true);
    item->setIsSelectable(false);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_currentSelectionItem = item;
    m_foregroundItems.append(item);
}

void KVRCGCompositionRenderer::createAndAddDraggingSelection()
{
    if (draggingSelectionItem())
        return;
    auto item = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(0.0, 0.0, 0.0, 0.0));
    item->setDisplayName(kDraggingSelectionName);
    item->setIsSelectable(false);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_draggingSelectionItem = item;
    m_foregroundItems.append(item);
}

// Differs from the dragging selection by its own colours, so that drawing out a new item does not
// look like selecting existing ones.
void KVRCGCompositionRenderer::createAndAddDraggingCreationItem()
{
    if (draggingCreationItem())
        return;
    auto item = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(0.0, 0.0, 0.0, 0.0));
    item->setDisplayName(kDraggingCreationName);
    item->setIsUserItem(false);
    item->setIsSelectable(false);
    item->setFillColor(kDraggingCreationColor.colorWithAlphaComponent(0.1));
    item->setStrokeColor(kDraggingCreationColor);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_draggingCreationItem = item;
    m_foregroundItems.append(item);
}

// The frame runs from -8 to 8 in both directions, which puts the middle of the 16 by 16 marker,
// and not its corner, on the origin. Since initGL does not call this, the marker exists only after
// a separate call.
void KVRCGCompositionRenderer::createAndAddAnchorPointItem()
{
    if (anchorPointItem())
        return;
    // The flag is static, so the resource is registered once per process however many renderers
    // exist. This has to come before setURL, whose path points into the Qt resources.
    static std::once_flag resources;
    std::call_once(resources, &initCompositorImageResources);
    auto item = KVRCGItem::createWithFrameAnchorPoint<KVRCGImageItem>(QRectF(-8.0, -8.0, 16.0, 16.0),
                                                                       QPointF(0.0, 0.0));
    item->setDisplayName(kAnchorPointName);
    item->setURL(KVRCGImageItem::fileURLOfPath(kAnchorResourcePath));
    item->setIsUserItem(false);
    item->setShouldRender(true);
    item->setOpenGLContext(m_openGLContext);
    std::lock_guard lock(m_itemsMutex);
    m_anchorPointItem = item;
    m_foregroundItems.append(item);
}

void KVRCGCompositionRenderer::createLiveTexture() {}

// --- Accessors ---------------------------------------------------------------------------------

std::shared_ptr<KVRCGQueuePlayerItem> KVRCGCompositionRenderer::queuePlayerItem() const
{
    // Null until createAndAddQueuePlayerItem has stored the item, which is how that method tells a
    // first call from a repeated one. In edition mode initGL does not create it, so callers have
    // to allow for null; the same goes for the logo item below.
    return builtIn(m_queuePlayerItem);
}

std::shared_ptr<KVRCGOverlayLogoItem> KVRCGCompositionRenderer::overlayLogoItem() const
{
    return builtIn(m_overlayLogoItem);
}

std::shared_ptr<KVRCGItem> KVRCGCompositionRenderer::coloredBackgroundItem() const
{
    // The editing items from here on are null in playout, where initGL does not make them.
    // setDisplayMode therefore tests each one before resizing it.
    return builtIn(m_coloredBackgroundItem);
}

std::shared_ptr<KVRCGItem> KVRCGCompositionRenderer::tiledBackgroundItem() const
{
    return builtIn(m_tiledBackgroundItem);
}

std::shared_ptr<KVRRectangleGL> KVRCGCompositionRenderer::safeAreaItem() const
{
    return builtIn(m_safeAreaItem);
}

std::shared_ptr<KVRRectangleGL> KVRCGCompositionRenderer::titleAreaItem() const
{
    return builtIn(m_titleAreaItem);
}

std::shared_ptr<KVRSelectionItem> KVRCGCompositionRenderer::currentSelectionItem() const
{
    return builtIn(m_currentSelectionItem);
}

std::shared_ptr<KVRSelectionItem> KVRCGCompositionRenderer::draggingSelectionItem() const
{
    return builtIn(m_draggingSelectionItem);
}

std::shared_ptr<KVRSelectionItem> KVRCGCompositionRenderer::draggingCreationItem() const
{
    return builtIn(m_draggingCreationItem);
}

std::shared_ptr<KVRCGImageItem> KVRCGCompositionRenderer::anchorPointItem() const
{
    // May be null even in edition mode, until createAndAddAnchorPointItem has been called.
    return builtIn(m_anchorPointItem);
}

std::shared_ptr<KVROpenGLImageTexture> KVRCGCompositionRenderer::liveImageTexture() const
{
    return builtIn(m_liveImageTexture);
}

// --- Editing format and logo -----------------------------------------------------------------------

KVRDisplayMode::Ptr KVRCGCompositionRenderer::displayMode() const
{
    // The pointer is copied under the lock, so callers test and use their own copy, even if
    // setDisplayMode replaces the member meanwhile.
    std::lock_guard lock(m_sourcesMutex);
    return m_displayMode;
}

// The display width wins over the stored width when the format has one: a format 1440 wide with a
// display width of 1920 gives a rectangle 1920 wide. Without a format the rectangle is empty, so
// no caller has to test for null.
QRectF KVRCGCompositionRenderer::outputRect() const
{
    const KVRDisplayMode::Ptr format = displayMode();
    if (!format)
        return QRectF(0.0, 0.0, 0.0, 0.0);
    return QRectF(0.0, 0.0, double(format->displayWidth().value_or(format->width())), double(format->height()));
}

// Resizes the editing items first and stores the format last, so outputRect still answers for the
// old format while the frames change. Formats are compared by pointer: another object of the same
// size is stored but leaves the frames alone. A null format is stored too, and the items then keep
// their last frames.
void KVRCGCompositionRenderer::setDisplayMode(KVRDisplayMode::Ptr format)
{
    KVRDisplayMode::Ptr current;
    {
        std::lock_guard lock(m_sourcesMutex);
        if (m_displayMode == format)
            return;
        current = m_displayMode;
    }
    // A missing format counts as 0 by 0, so the first real one is seen as a change of size and the
    // frames are set.
    const auto sizeOf = [](const KVRDisplayMode::Ptr &mode) {
        return mode ? QSizeF(mode->displayWidth().value_or(mode->width()), mode->height()) : QSizeF(0.0, 0.0);
    };
    const QSizeF size = sizeOf(format);
    // A format that names no safe or title area gives that guide an empty frame instead of leaving
    // the old format's one in place.
    if (format && size != sizeOf(current)) {
        if (const auto safeArea = safeAreaItem())
            safeArea->setFrame(format->safeAreaRect().value_or(QRectF()));
        if (const auto titleArea = titleAreaItem())
            titleArea->setFrame(format->titleAreaRect().value_or(QRectF()));
        if (const auto tiled = tiledBackgroundItem()) {
            tiled->setFrame(QRectF(QPointF(0.0, 0.0), size));
            const QSizeF tile = tiled->tileSize();
            // Avoids a division by zero for an item without a tile size. The count of tiles
            // follows the new size, so the squares keep their size instead of stretching.
            if (tile.width() > 0.0 && tile.height() > 0.0)
                tiled->setTextureRect(QRectF(0.0, 0.0, size.width() / tile.width(), size.height() / tile.height()));
        }
        if (const auto colored = coloredBackgroundItem())
            colored->setFrame(QRectF(QPointF(0.0, 0.0), size));
    }
    std::lock_guard lock(m_sourcesMutex);
    m_displayMode = std::move(format);
}

// The URL is passed on even when it is empty, as it is without a player or a shown item; the logo
// item then draws nothing, so the previous clip's logo does not linger.
void KVRCGCompositionRenderer::updateOverlayLogo()
{
    const std::shared_ptr<KVRCGOverlayLogoItem> logo = overlayLogoItem();
    if (!logo)
        return;
    // The logo of the clip whose picture is on air: a clip made current
    // shows the last one's picture until its own first one comes.
    QUrl url;
    if (const std::shared_ptr<KVRQueuePlayer> player = mainSource()) {
        if (const std::shared_ptr<KVRPlayerItem> item = player->shownItem())
            url = item->staticOverlayLogoURL();
    }
    logo->setShownLogoURL(url);
}

// Hands over the logos of the whole queue so that they can be loaded before their clips go on air.
// Empty and repeated URLs are left in, since setUpcomingLogoURLs filters them. The list replaces
// the previous one, so this has to be called again when the queue changes.
void KVRCGCompositionRenderer::prepareOverlayLogos()
{
    const std::shared_ptr<KVRCGOverlayLogoItem> logo = overlayLogoItem();
    const std::shared_ptr<KVRQueuePlayer> player = mainSource();
    if (!logo || !player)
        return;
    QList<QUrl> urls;
    for (const std::shared_ptr<KVRPlayerItem> &item : player->itemsArray())
        urls.append(item->staticOverlayLogoURL());
    logo->setUpcomingLogoURLs(urls);
}
