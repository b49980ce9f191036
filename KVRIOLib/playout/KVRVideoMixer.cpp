#include "KVRIOLib/playout/KVRVideoMixer.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRCCUtilities.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/playout/KVRVideoMixerDelegate.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRCoreVideoUtility.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/KVRShaderTest.h"
#include "platform/DispatchSemaphore.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t k2vuy = platform::FourCC("2vuy");
constexpr uint32_t kBGRA = platform::FourCC("BGRA");
constexpr uint32_t kRGBA = platform::FourCC("RGBA");
// Audio blocks kept for reuse: three queued frames, one handed out, one
// being written.
constexpr std::size_t kAudioBlockPoolSize = 6;

uint32_t bytesPerChannel(uint32_t bits)
{
    return (bits + 7) / 8;
}

} // namespace

// ---- life -----------------------------------------------------------------------------

std::shared_ptr<KVRVideoMixer> KVRVideoMixer::create(std::shared_ptr<KVRCGCompositionRenderer> compositor)
{
    return std::make_shared<KVRVideoMixer>(ConstructionKey{}, std::move(compositor));
}

KVRVideoMixer::KVRVideoMixer(ConstructionKey, std::shared_ptr<KVRCGCompositionRenderer> compositor)
    : m_openGLContext(compositor ? compositor->openGLContext() : std::make_shared<KVROpenGLContext>()),
      // Renders have the output's deadline: ahead of reading and decoding.
      m_renderingQueue(platform::Dispatch::createSerialQueue(kRenderingQueueLabel, platform::DispatchPriority::High)),
      m_cgCompositionRenderer(std::move(compositor))
{
    m_graphicContext.setIsScreenPreview(false);
    m_graphicContext.setName(kGraphicContextName);
    m_graphicContext.setFlipHorizontal(true);
    if (m_openGLContext && m_openGLContext->isValid()) {
        std::lock_guard gl(*m_openGLContext);
        m_openGLContext->setupStateVariable();
        KVROpenGLUtility::createDefaultVertex2DBuffer(&m_vertexBufferObject, &m_vertexArrayObject);
    }
    if (m_openGLContext)
        m_openGLContext->setMultithread(false);
}

KVRVideoMixer::~KVRVideoMixer()
{
    if (m_isRunning.load())
        stopMixer();
    {
        std::lock_guard lock(m_propertiesMutex);
        m_mainQueuePlayer.reset();
    }
    // A render queued before the stop finishes before the GL objects go.
    // The last reference may go on that very queue (a render or a callback
    // held it): no wait there.
    if (!m_renderingQueue->isCurrent())
        m_renderingQueue->sync([] {});
    // Queued for deletion rather than deleted here: this may run on any
    // thread, and the context deletes them with its lock held.
    if (m_openGLContext) {
        for (const auto &texture : m_fboTextures)
            m_openGLContext->addTextureToDelete(texture);
        m_fboTextures.clear();
        if (m_finalRenderings[1])
            m_openGLContext->addTextureToDelete(m_finalRenderings[1]);
        m_finalRenderings = {};
        for (GLuint frameBuffer : m_readBackFrameBuffers) {
            if (frameBuffer != 0)
                m_openGLContext->addFBOToDelete(frameBuffer);
        }
        if (m_renderingFrameBufferID != 0)
            m_openGLContext->addFBOToDelete(m_renderingFrameBufferID);
        releaseFieldRowsTargets();
        m_openGLContext->addVBOToDelete(m_vertexBufferObject, m_vertexArrayObject);
    }
}

// ---- class operations -------------------------------------------------------------------

bool KVRVideoMixer::isBufferFormatAccepted(uint32_t bufferFormat)
{
    return bufferFormat == k2vuy || bufferFormat == kBGRA || bufferFormat == kRGBA;
}

QString KVRVideoMixer::descriptionForBufferFormat(uint32_t bufferFormat)
{
    if (bufferFormat == k2vuy)
        return QStringLiteral("2vuy 8 bits");
    if (bufferFormat == kBGRA)
        return QStringLiteral("BGRA");
    if (bufferFormat == kRGBA)
        return QStringLiteral("RGBA");
    if (bufferFormat == kBufferFormatNotSpecified)
        return QStringLiteral("Format not specified");
    return QString::asprintf("%i", int(bufferFormat));
}

std::shared_ptr<platform::PixelBuffer> KVRVideoMixer::emptyPixelBufferWithSize(QSizeF size, uint32_t bufferFormat)
{
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::FourCC(bufferFormat);
    attributes.width = int(size.width());
    attributes.height = int(size.height());
    attributes.global = true;
    auto buffer = platform::PixelBuffer::create(attributes);
    if (!buffer)
        return nullptr;
    // New buffers are zero-filled: only '2vuy' needs its video black.
    if (bufferFormat == k2vuy && buffer->lockBaseAddress() == platform::PixelBufferResult::Success) {
        auto *base = static_cast<uint8_t *>(buffer->baseAddress());
        const std::size_t rowBytes = buffer->bytesPerRow();
        for (int row = 0; row < buffer->height(); ++row) {
            uint8_t *bytes = base + rowBytes * std::size_t(row);
            for (std::size_t i = 0; i + 3 < rowBytes; i += 4) {
                bytes[i] = 0x80;
                bytes[i + 1] = 0x10;
                bytes[i + 2] = 0x80;
                bytes[i + 3] = 0x10;
            }
        }
        buffer->unlockBaseAddress();
    }
    return buffer;
}

uint64_t KVRVideoMixer::audioSampleOffsetForDisplayMode(const KVRDeviceDisplayMode &mode, int64_t frameNumber)
{
    return uint64_t(AudioCadence::sampleOffsetForFrame(frameNumber, mode.frameDuration(), mode.timeScale()));
}

uint32_t KVRVideoMixer::audioSamplesPerFrameForDisplayMode(const KVRDeviceDisplayMode &mode, int64_t frameNumber)
{
    return uint32_t(AudioCadence::samplesForFrame(frameNumber, mode.frameDuration(), mode.timeScale()));
}

// ---- set-up -------------------------------------------------------------------------------

void KVRVideoMixer::setDelegate(KVRVideoMixerDelegate *delegate)
{
    std::lock_guard lock(m_propertiesMutex);
    m_delegate = delegate;
}

KVRVideoMixerDelegate *KVRVideoMixer::delegate() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_delegate;
}

void KVRVideoMixer::setMainQueueDelegate(KVREngineDelegate *delegate)
{
    std::lock_guard requests(m_clipRequestMutex);
    std::lock_guard lock(m_propertiesMutex);
    m_mainQueueDelegate = delegate;
}

KVREngineDelegate *KVRVideoMixer::mainQueueDelegate() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_mainQueueDelegate;
}

void KVRVideoMixer::setSelectedOutput(std::shared_ptr<KVRDeviceOutput> output)
{
    {
        std::lock_guard lock(m_propertiesMutex);
        m_selectedOutput = output;
    }
    if (!output)
        return;
    setDisplayMode(output->selectedDisplayMode());
    m_graphicContext.setIsTransparent(output->keyingMode() != KVRKeyingModeNone);
}

std::shared_ptr<KVRDeviceOutput> KVRVideoMixer::selectedOutput() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_selectedOutput;
}

void KVRVideoMixer::setDisplayMode(std::shared_ptr<const KVRDeviceDisplayMode> mode)
{
    if (!mode)
        return;
    {
        std::lock_guard lock(m_propertiesMutex);
        if (mode.get() == m_displayMode.get())
            return;
    }
    const auto output = selectedOutput();
    int32_t displayWidth = mode->width();
    if (output && output->force169()) {
        if (mode->height() == 576)
            displayWidth = 1024;
        else if (mode->height() == 486)
            displayWidth = 854;
    }
    auto copy = std::make_shared<KVRDisplayMode>(mode->name(), mode->frameDuration(), mode->timeScale(), mode->width(),
                                                 mode->height(), mode->fieldDominance());
    copy->setDisplayWidth(displayWidth);
    {
        std::lock_guard lock(m_propertiesMutex);
        m_displayMode = copy;
    }
    m_graphicContext.setViewSize(QSizeF(displayWidth, mode->height()));
    m_graphicContext.setOutputSize(QSizeF(mode->width(), mode->height()));
    m_graphicContext.setZoomValue(1.0f);
    m_graphicContext.setHorizontalScrollValue(0.0f);
    m_graphicContext.setVerticalScrollValue(0.0f);
    m_graphicContext.setHorizontalZoomValue(mode->width() > 0 ? float(displayWidth) / float(mode->width()) : 1.0f);
    m_graphicContext.updateProjectionMatrix();
}

KVRDisplayMode::Ptr KVRVideoMixer::displayMode() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_displayMode;
}

void KVRVideoMixer::setupAudioForOutput(const std::shared_ptr<KVRDeviceOutput> &output)
{
    if (!output)
        return;
    const uint32_t frameBytes = output->numberOfChannels() * bytesPerChannel(output->bitsPerChannel());
    m_bytesPerSampleFrame.store(frameBytes);
    std::lock_guard lock(m_propertiesMutex);
    m_audioFormat = output->audioStreamBasicDescription();
    m_silenceAudioBlock =
        std::make_shared<const std::vector<uint8_t>>(std::size_t(kSilenceSampleFrames) * frameBytes, uint8_t(0));
    std::lock_guard queues(m_queuesMutex);
    m_audioBlockPool.clear();
}

bool KVRVideoMixer::interlaced() const
{
    const auto mode = displayMode();
    return mode && mode->fieldDominance() != KVRFieldDominanceProgressive;
}

int KVRVideoMixer::upperFieldTextureIndex() const
{
    const auto mode = displayMode();
    return mode && mode->fieldDominance() == KVRFieldDominanceUpperFieldFirst ? 1 : 2;
}

int KVRVideoMixer::lowerFieldTextureIndex() const
{
    const auto mode = displayMode();
    return mode && mode->fieldDominance() == KVRFieldDominanceUpperFieldFirst ? 2 : 1;
}

int KVRVideoMixer::colorAttachmentCount() const
{
    if (interlaced())
        return 3;
    return m_bufferFormat.load() == k2vuy ? 2 : 1;
}

QStringList KVRVideoMixer::attachmentNames() const
{
    if (interlaced())
        return {kFinalRenderingName, kFirstFieldName, kSecondFieldName};
    if (m_bufferFormat.load() == k2vuy)
        return {kFinalRenderingName, kRGBName};
    return {kFinalRenderingName};
}

std::shared_ptr<KVRCGCompositionRenderer> KVRVideoMixer::cgCompostionRenderer() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_cgCompositionRenderer;
}

std::shared_ptr<KVRQueuePlayer> KVRVideoMixer::mainQueuePlayer() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_mainQueuePlayer;
}

platform::MediaTime KVRVideoMixer::nextRenderTime() const
{
    std::lock_guard lock(m_queuesMutex);
    return m_nextRenderTime;
}

void KVRVideoMixer::setPixelBufferPoolLimitsForTesting(int bytesPerRowAlignment, int maximumBufferCount)
{
    std::lock_guard lock(m_propertiesMutex);
    m_testBytesPerRowAlignment = bytesPerRowAlignment;
    m_testMaximumBufferCount = maximumBufferCount;
}

bool KVRVideoMixer::setupPixelBufferPoolAndBuffers()
{
    const auto mode = displayMode();
    const uint32_t format = m_bufferFormat.load();
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::FourCC(format);
    attributes.width = m_textureWidth.load();
    attributes.height = m_textureHeight.load();
    attributes.global = true;
    platform::PixelBufferPool::Attributes poolAttributes;
    {
        std::lock_guard lock(m_propertiesMutex);
        attributes.bytesPerRowAlignment = m_testBytesPerRowAlignment;
        poolAttributes.maximumBufferCount = m_testMaximumBufferCount;
    }
    auto pool = platform::PixelBufferPool::create(attributes, poolAttributes);
    if (pool) {
        // The pictures a run keeps in flight (read ahead, handed out, shown
        // last) are written once here: a buffer's first write faults its
        // memory in page by page, tens of milliseconds for a 1080-line
        // picture on a virtual machine, which the first read-backs would
        // pay on the output's clock.
        std::vector<std::shared_ptr<platform::PixelBuffer>> touched;
        for (int i = 0; i < kPicturesInFlight; ++i) {
            std::shared_ptr<platform::PixelBuffer> buffer = pool->createPixelBuffer();
            if (!buffer)
                break;
            if (buffer->lockBaseAddress() == platform::PixelBufferResult::Success) {
                if (void *base = buffer->baseAddress())
                    std::memset(base, 0, buffer->bytesPerRow() * std::size_t(std::max(buffer->height(), 0)));
                buffer->unlockBaseAddress();
            }
            touched.push_back(std::move(buffer));
        }
    }
    auto empty = mode ? emptyPixelBufferWithSize(QSizeF(mode->width(), mode->height()), format) : nullptr;
    std::shared_ptr<platform::SampleBuffer> emptyCaption;
    {
        std::lock_guard queues(m_queuesMutex);
        if (mode)
            emptyCaption = KVRCCUtilities::emptyClosedCaptionSampleBuffer(
                m_captionSequenceNumber++, platform::MediaTime(0, int32_t(mode->timeScale())),
                platform::MediaTime(mode->frameDuration(), int32_t(mode->timeScale())));
        m_closedCaptionQueue.clear();
        m_pixelBufferArray.clear();
        m_audioPointerArray.clear();
        m_audioRenderNumbers.clear();
    }
    std::lock_guard lock(m_propertiesMutex);
    m_pixelBufferPool = pool;
    m_emptyPixelBuffer = empty;
    m_emptyClosedCaptionBuffer = emptyCaption;
    return pool != nullptr;
}

void KVRVideoMixer::setupFrameBufferObject()
{
    if (!m_openGLContext || !m_openGLContext->isValid())
        return;
    cleanFrameBufferAndTexture();
    std::lock_guard gl(*m_openGLContext);
    auto *f = m_openGLContext->functions();
    const QSizeF size(m_textureWidth.load(), m_textureHeight.load());
    m_renderingFrameBufferID = KVROpenGLUtility::createFrameBufferWithSize(
        size, attachmentNames(), GL_RGBA8, kRGBA, GL_NEAREST, GL_NEAREST, &m_fboTextures);
    if (!m_fboTextures.isEmpty()) {
        const std::shared_ptr<KVROpenGLTexture> &first = m_fboTextures.first();
        auto second = std::make_shared<KVROpenGLTexture>(
            first->displayName(), GL_TEXTURE_2D, 0, nullptr, first->size(), GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
            GL_RGBA8, first->GLPixelFormat(), first->GLFormatType(), nullptr, KVRTextureState::Empty, false);
        second->createTextureWithoutData();
        m_finalRenderings = {first, second};
        // Each read from a frame buffer of its own: one bound for drawing
        // counts as in use, and reading it would wait for every pass queued.
        f->glGenFramebuffers(kFinalRenderingCount, m_readBackFrameBuffers.data());
        for (int i = 0; i < kFinalRenderingCount; ++i) {
            f->glBindFramebuffer(GL_FRAMEBUFFER, m_readBackFrameBuffers[std::size_t(i)]);
            f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                      m_finalRenderings[std::size_t(i)]->ID(), 0);
            f->glReadBuffer(GL_COLOR_ATTACHMENT0);
        }
    }
    const int width = m_textureWidth.load();
    const int height = m_textureHeight.load();
    if (interlaced() && m_bufferFormat.load() == k2vuy && width % 2 == 0 && height % 2 == 0 && height >= 2) {
        m_fieldRowsFrameBuffer = KVROpenGLUtility::createFrameBufferWithSize(
            QSizeF(width, height / 2), {kFirstFieldRowsName, kSecondFieldRowsName}, GL_RGBA8, kRGBA, GL_NEAREST,
            GL_NEAREST, &m_fieldRowsTextures);
        if (m_fieldRowsTextures.size() != 2)
            releaseFieldRowsTargets();
    }
    pboInit();
    // The programs are built here rather than by the first render, which
    // the first pull waits for.
    KVRShaderManager::sharedShaderManager();
    warmUpPasses();
    f->glViewport(0, 0, m_textureWidth.load(), m_textureHeight.load());
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
    f->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
}

// A software renderer compiles a program for each state it is drawn in, on
// its first draw there: tens of milliseconds, which the first frame of black
// and the first frame of the first clip would pay on the output's clock
// (a late pull each). Drawn here once, in the states a frame draws them:
// the packing pass into the first final rendering (the first two renders
// read nothing back, so nothing of it leaves), and the programs of the main
// video (a '2vuy' picture placed pixel for pixel with blending off, or
// placed any other way and blended) and of textured items such as the logo
// on a small target of their own. The GL context is held by the caller.
void KVRVideoMixer::warmUpPasses()
{
    const auto mode = displayMode();
    const auto shaders = KVRShaderManager::sharedShaderManager();
    auto *f = m_openGLContext ? m_openGLContext->functions() : nullptr;
    if (!mode || !shaders || !f || m_renderingFrameBufferID == 0)
        return;

    // The textures are made as a decoded picture and a drawn item (the
    // logo) are, and of sides that are no powers of two, as theirs are not:
    // the software renderer keys each program it compiles on the textures
    // drawn (their formats, filters and levels, and whether their sides are
    // powers of two). One drawn from a texture made any other way compiled
    // again at the first frame that showed the clip or its logo.
    constexpr int kWidth = 18;
    constexpr int kHeight = 10;
    const std::vector<uint8_t> black(std::size_t(kWidth * kHeight * 4), 0);
    const auto picture = KVROpenGLUtility::pictureTexture(QString(), QSizeF(2 * kWidth, kHeight),
                                                          platform::kPixelFormat422YpCbCr8);
    KVROpenGLTexture drawing; // as an item's drawing (the logo's) is made
    drawing.setSize(QSizeF(kWidth, kHeight));
    GLuint textures[3] = {picture->createUnownedTexture(black.data()), drawing.createUnownedTexture(black.data()),
                          drawing.createUnownedTexture(black.data())}; // the last one is the target
    GLuint frameBuffer = 0;
    f->glGenFramebuffers(1, &frameBuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[2], 0);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, kWidth, kHeight);
    GLuint vertexBuffer = 0;
    GLuint vertexArray = 0;
    KVROpenGLUtility::createDefaultVertex3DBuffer(&vertexBuffer, &vertexArray);
    static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto drawQuad = [&] {
        f->glBindVertexArray(vertexArray);
        f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        f->glBindVertexArray(0);
    };
    f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, textures[0]);
    f->glDisable(GL_BLEND);
    if (shaders->useShaderPixelForPixel(KVRShaderYuv2rgb3D, identity, 1.0))
        drawQuad();
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    shaders->useShader(KVRShaderYuv2rgb3D, identity, 1.0);
    drawQuad();
    f->glBindTexture(GL_TEXTURE_2D, textures[1]);
    shaders->useShader(KVRShaderTexture, identity, 1.0);
    drawQuad();
    f->glUseProgram(0);

    // The storage of a clip's first pictures when they are of the output's
    // size in '2vuy', the format the decoders give for video: a player
    // item takes it from the context instead of new storage (see
    // keepSpareTexture), which would cost the first clip's first frames
    // what the first read-backs would. For two clips: the second starts
    // while the first is still on air, before any clip has left its
    // storage, and on a software renderer new storage made the first
    // renders of that join tens of milliseconds longer.
    static_assert(std::size_t(kWarmUpSparePictures) <= KVROpenGLContext::kSpareTextureLimit,
                  "the context keeps every picture made ahead");
    const QSizeF pictureSize(m_textureWidth.load(), m_textureHeight.load());
    for (std::size_t i = m_openGLContext->spareTextureCount(); i < std::size_t(kWarmUpSparePictures); ++i) {
        auto picture = KVROpenGLUtility::pictureTexture(QStringLiteral("Spare Picture"), pictureSize,
                                                        platform::kPixelFormat422YpCbCr8);
        picture->createTextureWithoutData();
        m_openGLContext->keepSpareTexture(std::move(picture));
    }

    // The packing pass, as the renders draw it (a progressive output in
    // another format has none: the compositor draws straight into it).
    const uint32_t format = m_bufferFormat.load();
    if (mode->fieldDominance() != KVRFieldDominanceProgressive || format == k2vuy) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
        m_fieldRowsDrawn = m_fieldRowsFrameBuffer != 0 && mode->fieldDominance() != KVRFieldDominanceProgressive;
        drawFinalRendering(*mode, format);
        m_fieldRowsDrawn = false;
    }
    f->glFinish();

    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteFramebuffers(1, &frameBuffer);
    f->glDeleteTextures(3, textures);
    f->glDeleteVertexArrays(1, &vertexArray);
    f->glDeleteBuffers(1, &vertexBuffer);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glEnable(GL_BLEND);
}

// Queued for deletion with the context, as every target of the mixer is.
void KVRVideoMixer::releaseFieldRowsTargets()
{
    for (const auto &texture : m_fieldRowsTextures)
        m_openGLContext->addTextureToDelete(texture);
    m_fieldRowsTextures.clear();
    if (m_fieldRowsFrameBuffer != 0)
        m_openGLContext->addFBOToDelete(m_fieldRowsFrameBuffer);
    m_fieldRowsFrameBuffer = 0;
}

void KVRVideoMixer::pboInit()
{
    std::lock_guard gl(*m_openGLContext);
    m_readCount = 0;
}

void KVRVideoMixer::cleanFrameBufferAndTexture()
{
    if (!m_openGLContext || !m_openGLContext->isValid())
        return;
    std::lock_guard gl(*m_openGLContext);
    for (const auto &texture : m_fboTextures)
        m_openGLContext->addTextureToDelete(texture);
    if (m_finalRenderings[1])
        m_openGLContext->addTextureToDelete(m_finalRenderings[1]);
    m_finalRenderings = {};
    for (GLuint &frameBuffer : m_readBackFrameBuffers) {
        if (frameBuffer != 0)
            m_openGLContext->addFBOToDelete(frameBuffer);
        frameBuffer = 0;
    }
    if (m_renderingFrameBufferID != 0)
        m_openGLContext->addFBOToDelete(m_renderingFrameBufferID);
    m_fboTextures.clear();
    releaseFieldRowsTargets();
    m_openGLContext->cleanup();
    m_renderingFrameBufferID = 0;
}

// ---- measures -----------------------------------------------------------------------------

double KVRVideoMixer::diskPerformanceRatio() const
{
    const auto player = mainQueuePlayer();
    return player ? player->diskPerformanceRatio() : 0.0;
}

double KVRVideoMixer::decompressionPerformanceRatio() const
{
    const auto player = mainQueuePlayer();
    return player ? player->decompressionPerformanceRatio() : 0.0;
}

double KVRVideoMixer::transferPerformanceRatio() const
{
    const auto output = selectedOutput();
    return output ? output->transferPerformanceRatio() : 0.0;
}

double KVRVideoMixer::renderingPerformanceRatio()
{
    const auto output = selectedOutput();
    const auto mode = output ? output->selectedDisplayMode() : nullptr;
    std::lock_guard lock(m_performanceSync);
    if (!mode || mode->frameDuration() == 0 || mode->timeScale() == 0 || m_renderingPerformanceCpt == 0)
        return 0.0;
    const double ratio = m_renderingPerformanceElapsedTime * double(mode->timeScale())
                         / (double(mode->frameDuration()) * m_renderingPerformanceCpt);
    m_renderingPerformanceCpt = 0;
    m_renderingPerformanceElapsedTime = 0.0;
    return ratio;
}

void KVRVideoMixer::testShader()
{
    m_shaderTest = std::make_unique<KVRShaderTest>(m_openGLContext.get());
}

QString KVRVideoMixer::description() const
{
    return QStringLiteral("<KVRVideoMixer: 0x%1>").arg(quintptr(this), 0, 16);
}

void KVRVideoMixer::logMessage(const QString &message, int32_t level, bool show)
{
    KVRLogController::logMessage(message, level, show);
}

std::chrono::nanoseconds KVRVideoMixer::framePeriod() const
{
    const auto mode = displayMode();
    if (!mode || mode->timeScale() <= 0 || mode->frameDuration() <= 0)
        return std::chrono::milliseconds(40);
    return std::chrono::nanoseconds(mode->frameDuration() * 1000000000LL / mode->timeScale());
}

// ---- the render ---------------------------------------------------------------------------

void KVRVideoMixer::renderNextFrame()
{
    std::shared_ptr<platform::DispatchSemaphore> semaphore;
    {
        std::lock_guard lock(m_propertiesMutex);
        semaphore = m_renderingSemaphore;
    }
    if (!semaphore)
        return;
    // No strong reference in the block: the mixer must never end on the
    // rendering queue (its GL context would go there). The destructor waits
    // for the blocks queued before it instead.
    KVRFrameTrace::mark(KVRFrameTrace::Point::RenderQueued, this);
    m_renderingQueue->async([this, semaphore, run = m_run.load()] { renderFrame(semaphore, run); });
}

void KVRVideoMixer::renderFrame(const std::shared_ptr<platform::DispatchSemaphore> &semaphore, uint64_t run)
{
    const auto start = std::chrono::steady_clock::now();
    KVRFrameTrace::mark(KVRFrameTrace::Point::RenderBegin, this);
    const auto mode = displayMode();
    const uint32_t format = m_bufferFormat.load();
    // A stop that gave up waiting has released what a render needs: the
    // render only hands its token back.
    std::unique_lock gl(*m_openGLContext);
    KVRFrameTrace::mark(KVRFrameTrace::Point::RenderLocked, this);
    if (!m_isRunning.load() || m_run.load() != run || !mode || m_renderingFrameBufferID == 0) {
        gl.unlock();
        semaphore->signal();
        return;
    }
    const int32_t frameNumber = ++m_frameCpt;
    // The samples of the output frame that will carry this one: an output
    // reads exactly its own cadence from each block, and a block of another
    // length would lose or add a sample at every such frame.
    const int64_t renderNumber = int64_t(frameNumber) - m_frameCptAtStart.load();
    const uint32_t sampleCount = uint32_t(AudioCadence::samplesForOutputFrame(
        renderNumber + m_audioCadenceLead.load(), mode->frameDuration(), mode->timeScale()));

    std::shared_ptr<platform::PixelBufferPool> pool;
    std::shared_ptr<platform::PixelBuffer> empty;
    std::shared_ptr<platform::SampleBuffer> emptyCaption;
    AudioBlock silence;
    {
        std::lock_guard lock(m_propertiesMutex);
        pool = m_pixelBufferPool;
        empty = m_emptyPixelBuffer;
        emptyCaption = m_emptyClosedCaptionBuffer;
        silence = m_silenceAudioBlock;
    }
    // Nothing to draw (the player stopped with nothing queued, no graphics):
    // the output still gets a picture per frame, but drawing and reading back
    // the same black one would keep a core busy for nothing. The first
    // renders of such a stretch are still drawn: they read out the last two
    // pictures packed, then pack black into both final renderings, which
    // then hold black and not the last clip when drawing starts again.
    const auto compositor = cgCompostionRenderer();
    const auto player = mainQueuePlayer();
    const bool nothingToDraw = compositor && player && player->isIdle()
        && compositor->drawsOnlyTheMainSource(m_graphicContext);
    m_idleRenders = nothingToDraw ? m_idleRenders + 1 : 0;
    const bool draws = m_idleRenders <= kFinalRenderingCount + 2 || m_readCount < 2;

    std::shared_ptr<platform::PixelBuffer> buffer;
    platform::PixelBufferResult result = platform::PixelBufferResult::AllocationFailed;
    if (pool && draws)
        buffer = pool->createPixelBuffer(&result);
    if (!buffer && draws)
        KVRConsole::log(QStringLiteral("PixelBuffer Creation Error: %1").arg(KVRCoreVideoUtility::stringFromCVReturn(result)));

    auto *f = m_openGLContext->functions();
    bool copied = false;
    const bool warmingUp = m_readCount < 2;
    // A render that does not draw sends the black picture in its place.
    if (draws) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
        // Read first: the picture read was packed two renders ago, so the
        // read waits for nothing, and the renderer goes on packing the
        // previous frame meanwhile.
        if (buffer && buffer->lockBaseAddress() == platform::PixelBufferResult::Success) {
            copied = readPixelsIntoBuffer(buffer.get());
            buffer->unlockBaseAddress();
        } else {
            readPixelsIntoBuffer(nullptr);
        }
        KVRFrameTrace::mark(KVRFrameTrace::Point::RenderReadBack, this);
        drawPictures(*mode, format);
        KVRFrameTrace::mark(KVRFrameTrace::Point::RenderDrawn, this);
    }
    if (m_run.load() != run) {
        // Stalled past a stop and a new start: this frame belongs to no run.
        gl.unlock();
        semaphore->signal();
        return;
    }
    if (draws) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
        drawFinalRendering(*mode, format);
        f->glFlush();
        KVRFrameTrace::mark(KVRFrameTrace::Point::RenderPacked, this);
    }

    std::shared_ptr<platform::SampleBuffer> captions;
    AudioBlock audio = nextAudioSamples(sampleCount, &captions);
    {
        std::lock_guard queues(m_queuesMutex);
        if (copied) {
            m_pixelBufferArray.append(buffer);
        } else if (warmingUp) {
            // The first two renders read nothing back: black with silence
            // goes out first, ahead of the frames' own audio.
            m_pixelBufferArray.prepend(empty);
            m_closedCaptionQueue.append(emptyCaption);
            m_audioPointerArray.prepend(silence);
            m_audioRenderNumbers.prepend(-1);
        } else {
            // A picture lost later takes its own place, so each picture
            // keeps leaving with its own audio and captions.
            m_pixelBufferArray.append(empty);
        }
        m_audioPointerArray.append(audio ? audio : silence);
        m_audioRenderNumbers.append(renderNumber);
        m_closedCaptionQueue.append(captions ? captions : emptyCaption);
        m_nextRenderTime = m_nextRenderTime + platform::MediaTime(mode->frameDuration(), int32_t(mode->timeScale()));
    }
    buffer.reset();
    gl.unlock();
    semaphore->signal();
    KVRFrameTrace::mark(KVRFrameTrace::Point::RenderEnd, this);

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard performance(m_performanceSync);
    m_renderingPerformanceElapsedTime += elapsed;
    ++m_renderingPerformanceCpt;
}

namespace {

// The packing passes cover every pixel of the target with blending off:
// nothing of what was there shows, so the target is not cleared first. Off
// and not (ONE, ZERO): a software rasteriser still reads and mixes the
// target for any blend function, and only an unblended pass may drop what
// the target held without reading it.
void drawPackingQuad(QOpenGLFunctions_3_3_Core *f, GLuint vertexArray, GLuint vertexBuffer)
{
    f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glBindVertexArray(vertexArray);
    f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    f->glBlendFunc(GL_ONE, GL_ZERO);
    f->glDisable(GL_BLEND);
    f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // The items' passes expect it on.
    f->glEnable(GL_BLEND);
    f->glBindVertexArray(0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glActiveTexture(GL_TEXTURE1);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glUseProgram(0);
}

} // namespace

void KVRVideoMixer::drawPictures(const KVRDisplayMode &mode, uint32_t format)
{
    auto *f = m_openGLContext->functions();
    const auto compositor = cgCompostionRenderer();
    const platform::MediaTime time = nextRenderTime();
    const int width = m_textureWidth.load();
    const int height = m_textureHeight.load();
    f->glViewport(0, 0, width, height);
    m_fieldRowsDrawn = false;
    if (mode.fieldDominance() != KVRFieldDominanceProgressive && compositor && m_fieldRowsFrameBuffer != 0
        && m_drawsFieldRowsAllowed.load() && int(m_graphicContext.outputSize().height()) == height
        && compositor->canRenderFieldRows(m_graphicContext)) {
        // Each field shows only its own rows of the woven frame: drawing
        // just those halves the fields' passes, the costliest of the frame.
        m_fieldRowsDrawn = true;
        m_fieldRowsRenders.fetch_add(1);
        const int firstParity = upperFieldTextureIndex() == 1 ? 0 : 1;
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_fieldRowsFrameBuffer);
        f->glViewport(0, 0, width, height / 2);
        f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
        compositor->renderFieldRowsAtTime(time.seconds(), 1, firstParity, m_graphicContext);
        f->glDrawBuffer(GL_COLOR_ATTACHMENT1);
        const platform::MediaTime half(mode.frameDuration(), int32_t(mode.timeScale() * 2));
        compositor->renderFieldRowsAtTime((time + half).seconds(), 2, 1 - firstParity, m_graphicContext);
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
        f->glViewport(0, 0, width, height);
    } else if (mode.fieldDominance() != KVRFieldDominanceProgressive) {
        f->glDrawBuffer(GL_COLOR_ATTACHMENT1);
        if (compositor)
            compositor->renderAtTime(time.seconds(), 1, m_graphicContext);
        f->glDrawBuffer(GL_COLOR_ATTACHMENT2);
        const platform::MediaTime half(mode.frameDuration(), int32_t(mode.timeScale() * 2));
        if (compositor)
            compositor->renderAtTime((time + half).seconds(), 2, m_graphicContext);
    } else if (format == k2vuy) {
        f->glDrawBuffer(GL_COLOR_ATTACHMENT1);
        if (compositor)
            compositor->renderAtTime(time.seconds(), 0, m_graphicContext);
    }
    // Otherwise the compositor draws straight into attachment 0, after the
    // read-back of the previous frame.
}

void KVRVideoMixer::drawFinalRendering(const KVRDisplayMode &mode, uint32_t format)
{
    auto *f = m_openGLContext->functions();
    const int width = m_textureWidth.load();
    const int height = m_textureHeight.load();
    const auto shaders = KVRShaderManager::sharedShaderManager();
    // The packing shaders write two pixels per texel into the left half.
    const bool packs = format == k2vuy;
    if (mode.fieldDominance() != KVRFieldDominanceProgressive) {
        // The fields' rows only: the first field in time is the upper one
        // when attachment 1 takes the upper field.
        const GLuint upper = m_fieldRowsDrawn
            ? m_fieldRowsTextures.at(upperFieldTextureIndex() == 1 ? 0 : 1)->ID()
            : m_fboTextures.at(upperFieldTextureIndex())->ID();
        const GLuint lower = m_fieldRowsDrawn
            ? m_fieldRowsTextures.at(upperFieldTextureIndex() == 1 ? 1 : 0)->ID()
            : m_fboTextures.at(lowerFieldTextureIndex())->ID();
        f->glViewport(0, 0, packs ? width / 2 : width, height);
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, upper);
        f->glActiveTexture(GL_TEXTURE1);
        f->glBindTexture(GL_TEXTURE_2D, lower);
        f->glActiveTexture(GL_TEXTURE0);
        shaders->useShader(packs ? KVRShaderInterlace2yuv422 : KVRShaderInterlace, GL_TEXTURE_2D, upper, lower);
        drawPackingQuad(f, m_vertexArrayObject, m_vertexBufferObject);
        f->glViewport(0, 0, width, height);
    } else if (packs) {
        f->glViewport(0, 0, width / 2, height);
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, m_fboTextures.at(1)->ID());
        shaders->useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, m_fboTextures.at(1)->ID());
        drawPackingQuad(f, m_vertexArrayObject, m_vertexBufferObject);
        f->glViewport(0, 0, width, height);
    } else {
        f->glViewport(0, 0, width, height);
        f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
        if (const auto compositor = cgCompostionRenderer())
            compositor->renderAtTime(nextRenderTime().seconds(), 0, m_graphicContext);
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
    }
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

bool KVRVideoMixer::readPixelsIntoBuffer(platform::PixelBuffer *buffer)
{
    auto *f = m_openGLContext->functions();
    const uint32_t format = m_bufferFormat.load();
    const int width = m_textureWidth.load();
    const int height = m_textureHeight.load();
    const int32_t render = m_readCount++;
    const std::size_t turn = std::size_t(render % kFinalRenderingCount);
    const std::shared_ptr<KVROpenGLTexture> &target = m_finalRenderings[turn];
    if (!target || m_readBackFrameBuffers[turn] == 0)
        return false;

    bool copied = false;
    // '2vuy' texels hold Cb Y0 Cr Y1 in r, g, b, a: read as RGBA bytes so the
    // memory order stays that of the format. 'RGBA' keeps red first too.
    const int texelsPerRow = format == k2vuy ? width / 2 : width;
    GLenum glFormat = GL_RGBA;
    GLenum glType = GL_UNSIGNED_BYTE;
    if (format == kBGRA) {
        glFormat = GL_BGRA;
        glType = GL_UNSIGNED_INT_8_8_8_8_REV;
    }
    // The first two renders have nothing packed yet. Then straight into the
    // buffer, in its own rows (four bytes a texel, rows of whole texels).
    const std::size_t rowBytes = buffer ? buffer->bytesPerRow() : 0;
    if (render >= 2 && buffer && buffer->baseAddress() && rowBytes % 4 == 0
        && rowBytes >= std::size_t(texelsPerRow) * 4) {
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readBackFrameBuffers[turn]);
        f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        f->glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rowBytes / 4));
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        f->glReadPixels(0, 0, texelsPerRow, std::min(height, buffer->height()), glFormat, glType,
                        buffer->baseAddress());
        f->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        copied = true;
    }
    // This render packs its frame there next.
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_renderingFrameBufferID);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->ID(), 0);
    return copied;
}

std::shared_ptr<std::vector<uint8_t>> KVRVideoMixer::takeAudioBlock()
{
    std::lock_guard queues(m_queuesMutex);
    for (auto &block : m_audioBlockPool) {
        // Only the pool holds it: no queue and no output uses it any more.
        if (block.use_count() == 1)
            return block;
    }
    auto block = std::make_shared<std::vector<uint8_t>>();
    if (m_audioBlockPool.size() < kAudioBlockPoolSize)
        m_audioBlockPool.push_back(block);
    return block;
}

KVRVideoMixer::AudioBlock KVRVideoMixer::nextAudioSamples(uint32_t sampleCount,
                                                           std::shared_ptr<platform::SampleBuffer> *captions)
{
    const auto compositor = cgCompostionRenderer();
    if (!compositor)
        return nullptr;
    *captions = compositor->nextClosedCaptionSampleBuffer();
    uint64_t size = 0;
    const uint8_t *samples = compositor->nextAudioSamples(sampleCount, &size, m_graphicContext);
    if (!samples || size == 0)
        return nullptr;
    auto block = takeAudioBlock();
    block->assign(samples, samples + size);
    // Never shorter than the largest frame: an output whose cadence runs a
    // sample ahead reads silence, not past the block.
    const std::size_t minimum = std::size_t(kSilenceSampleFrames) * m_bytesPerSampleFrame.load();
    if (block->size() < minimum)
        block->resize(minimum, 0);
    return block;
}

// ---- the pull -----------------------------------------------------------------------------

void KVRVideoMixer::copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer,
                                        const void **audioSamples, uint64_t numberOfSamples,
                                        std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer, bool)
{
    if (pixelBuffer)
        pixelBuffer->reset();
    if (audioSamples)
        *audioSamples = nullptr;
    if (closedCaptionBuffer)
        closedCaptionBuffer->reset();
    // The output holds the block handed out last time until this pull.
    m_handedOutAudio.reset();

    std::shared_ptr<platform::DispatchSemaphore> semaphore;
    KVRVideoMixerDelegate *delegate = nullptr;
    {
        std::lock_guard lock(m_propertiesMutex);
        semaphore = m_renderingSemaphore;
        delegate = m_delegate;
    }
    if (!semaphore || !m_isRunning.load())
        return;
    KVRFrameTrace::mark(KVRFrameTrace::Point::PullBegin, this);
    // This pull's place on the output's cadence, late ones counted.
    const int64_t pull = m_outputPulls.fetch_add(1);

    const std::shared_ptr<KVRDeviceOutput> output = selectedOutput();
    const bool realTime = !output || output->isRealTimeClock();
    // The renders to come pull from the player on the same clock.
    if (const std::shared_ptr<KVRQueuePlayer> player = mainQueuePlayer())
        player->setPullsOnRealTimeClock(realTime);
    const std::chrono::nanoseconds limit =
        realTime ? framePeriod() * kPullWaitFramePeriods
                 : std::chrono::nanoseconds(KVRQueuePlayer::kSteppedPullWaitLimit); // one limit for both pulls
    if (!semaphore->waitFor(limit)) {
        if (!m_isRunning.load())
            return;
        // The render in progress is late: the last picture again, with
        // silence; that render still counts as the one queued.
        if (!m_lateRunLogged) {
            m_lateRunLogged = true;
            KVRLogController::logMessage(
                QStringLiteral("VideoMixer: a frame was not rendered in time, the last picture is repeated"), 1,
                false);
        }
        if (pixelBuffer)
            *pixelBuffer = m_lastPicture;
        if (m_lastPicture && delegate)
            delegate->sendPixelBuffer(m_lastPicture, nullptr, numberOfSamples, nullptr);
        return;
    }
    if (!m_isRunning.load()) {
        // The stop has the objects now: give the token back, hand out nothing.
        semaphore->signal();
        return;
    }
    m_lateRunLogged = false;
    KVRFrameTrace::mark(KVRFrameTrace::Point::PullRendered, this);

    std::shared_ptr<platform::PixelBuffer> picture;
    AudioBlock audio;
    std::shared_ptr<platform::SampleBuffer> captions;
    {
        std::lock_guard queues(m_queuesMutex);
        if (!m_pixelBufferArray.isEmpty())
            picture = m_pixelBufferArray.takeFirst();
        if (!m_audioPointerArray.isEmpty()) {
            audio = m_audioPointerArray.takeFirst();
            const int64_t rendered = m_audioRenderNumbers.isEmpty() ? -1 : m_audioRenderNumbers.takeFirst();
            if (rendered >= 0)
                m_audioCadenceLead.store(pull - rendered);
        }
        if (!m_closedCaptionQueue.isEmpty())
            captions = m_closedCaptionQueue.takeFirst();
    }
    {
        std::lock_guard lock(m_propertiesMutex);
        if (captions && captions == m_emptyClosedCaptionBuffer) {
            // A caption buffer of its own, numbered in sequence, that the
            // output may keep.
            const auto mode = m_displayMode;
            std::lock_guard queues(m_queuesMutex);
            captions = mode ? KVRCCUtilities::emptyClosedCaptionSampleBuffer(
                                  m_captionSequenceNumber++, m_nextRenderTime,
                                  platform::MediaTime(mode->frameDuration(), int32_t(mode->timeScale())))
                            : nullptr;
        }
    }
    renderNextFrame();

    m_handedOutAudio = audio;
    m_lastPicture = picture;
    if (pixelBuffer)
        *pixelBuffer = picture;
    if (audioSamples)
        *audioSamples = audio ? audio->data() : nullptr;
    if (closedCaptionBuffer)
        *closedCaptionBuffer = captions;
    if (picture && delegate)
        delegate->sendPixelBuffer(picture, audio ? audio->data() : nullptr, numberOfSamples, captions);
    KVRFrameTrace::mark(KVRFrameTrace::Point::PullEnd, this);
}
