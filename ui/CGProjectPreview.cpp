#include "ui/CGProjectPreview.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/playout/KVRCGRendererDataSource.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "platform/Dispatch.h"

#include <QTimer>

#include <mutex>

namespace {

// How often the main thread looks for a preview to draw. The project asks
// half a second after an edit; a tenth more is not noticed.
constexpr int kCheckIntervalMs = 100;
// Passes drawn again for pictures still on their way after one request: an
// item whose picture never settles must not keep the renderer busy.
constexpr int kMaxIncompletePasses = 50;

// Whether an item's picture is still being made: requested but not taken
// up yet, being drawn or loaded, or drawn and waiting for its upload.
bool hasPendingPicture(const KVRCGItem &item)
{
    const std::shared_ptr<KVROpenGLTexture> texture = item.textureToUpdate();
    if (!texture)
        return false;
    switch (texture->state()) {
    case KVRTextureState::Empty:
        return item.shouldUpdateTexture();
    case KVRTextureState::PreparingData:
    case KVRTextureState::DataReady:
    case KVRTextureState::Uploading:
        return true;
    case KVRTextureState::Uploaded:
    case KVRTextureState::LoadFailed:
        return false;
    }
    return false;
}

} // namespace

// The compositor's data source: the project as the active one, its items
// as the items to draw. Asked on the rendering queue.
class CGProjectPreview::Source : public KVRCGRendererDataSource
{
public:
    void setProject(const std::weak_ptr<KVRCGProjectDocument> &project)
    {
        std::lock_guard lock(m_mutex);
        m_project = project;
    }
    std::shared_ptr<KVRCGProjectDocument> project() const
    {
        std::lock_guard lock(m_mutex);
        return m_project.lock();
    }

    ItemList itemsToDraw() override
    {
        const auto shown = project();
        return shown ? shown->items() : ItemList();
    }
    std::shared_ptr<KVRCGProjectInterface> activeProject() override { return project(); }

private:
    mutable std::mutex m_mutex;
    std::weak_ptr<KVRCGProjectDocument> m_project;
};

CGProjectPreview::CGProjectPreview(QObject *parent)
    : QObject(parent), m_source(std::make_shared<Source>()),
      m_compositor(std::make_shared<KVRCGCompositionRenderer>()),
      m_renderingQueue(platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.projectPreview"))),
      m_timer(new QTimer(this)), m_alive(std::make_shared<CGProjectPreview *>(this))
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_compositor->setEditionMode(true);
    m_compositor->setDataSource(m_source);
    if (m_compositor->openGLContext()->isValid())
        m_compositor->initGL();
    m_timer->setInterval(kCheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &CGProjectPreview::startPassIfNeeded);
}

CGProjectPreview::~CGProjectPreview()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_timer->stop();
    m_alive.reset();
    // The compositor and its GL context end here, on the main thread, once
    // the pass under way is over.
    m_renderingQueue->sync([] {});
    m_source->setProject({});
}

void CGProjectPreview::setProject(const std::shared_ptr<KVRCGProjectDocument> &project)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_source->setProject(project);
    m_incomplete = false;
    m_incompletePasses = 0;
    if (!project || !canDraw()) {
        m_timer->stop();
        return;
    }
    project->setPreviewNeedsRedraw();
    m_timer->start();
    startPassIfNeeded();
}

std::shared_ptr<KVRCGProjectDocument> CGProjectPreview::project() const
{
    return m_source->project();
}

bool CGProjectPreview::canDraw() const
{
    return m_compositor->openGLContext()->isValid();
}

void CGProjectPreview::startPassIfNeeded()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_passInFlight)
        return;
    std::shared_ptr<KVRCGProjectDocument> shown = project();
    if (!shown)
        return;
    if (m_incomplete) {
        // The last thumbnail missed a picture on its way: once more.
        m_incomplete = false;
        if (++m_incompletePasses <= kMaxIncompletePasses)
            shown->setIsPreviewDirty(true);
    }
    if (!shown->isPreviewDirty())
        return;
    // Between passes only: the editing format lays out the backgrounds.
    m_compositor->setDisplayMode(shown->displayMode());

    m_passInFlight = true;
    const std::weak_ptr<CGProjectPreview *> alive = m_alive;
    m_renderingQueue->async([compositor = m_compositor, shown, alive]() mutable {
        compositor->renderPreview();
        bool complete = true;
        {
            const std::shared_ptr<KVROpenGLContext> context = compositor->openGLContext();
            std::lock_guard hold(*context);
            // What the items let go of since the last pass.
            context->cleanup();
            for (const auto &item : compositor->backgroundItems() + shown->items()) {
                // Thumbnails do not prepare tickers: their pictures are not
                // waited for.
                if (item && !item->isHidden() && !dynamic_cast<const KVRCGTickerItem *>(item.get())
                    && hasPendingPicture(*item))
                    complete = false;
            }
        }
        compositor.reset();
        // The project is a main-thread object: the last hold on it goes there.
        platform::Dispatch::mainQueue()->async([shown = std::move(shown), alive, complete] {
            if (const auto self = alive.lock())
                (*self)->passDidEnd(complete);
        });
    });
}

void CGProjectPreview::passDidEnd(bool complete)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_passInFlight = false;
    ++m_passCount;
    m_incomplete = !complete;
    if (complete)
        m_incompletePasses = 0;
    emit passEnded();
}
