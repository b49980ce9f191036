#include "KVRIOLib/decoding/KVRCodecFrameMemory.h"

#include "platform/SharedMemorySegment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

// The alignment the codecs' vector code asks of a plane's start and rows
// (the largest any build of the codecs uses), and the bytes a codec may
// read past a plane's end, as its own buffers allow.
constexpr std::size_t kStrideAlign = 64;
constexpr std::size_t kPlanePadding = 16 + kStrideAlign - 1;
// The name of the planes' memory files.
constexpr const char *kMemoryName = "vantelo-codec-picture";

} // namespace

struct KVRCodecFrameMemory::Idle
{
    std::mutex mutex; // guards planes
    std::vector<std::pair<std::size_t, std::shared_ptr<platform::SharedMemorySegment>>> planes; // asked size, memory
};

namespace {

// What a plane handed to the codec holds: its memory, and where it goes
// back to when the codec lets it go.
struct HeldPlane
{
    std::size_t size;
    std::shared_ptr<platform::SharedMemorySegment> segment;
    std::weak_ptr<KVRCodecFrameMemory::Idle> idle;
};

void releasePlane(void *opaque, uint8_t *)
{
    std::unique_ptr<HeldPlane> held(static_cast<HeldPlane *>(opaque));
    if (const auto idle = held->idle.lock()) {
        std::lock_guard lock(idle->mutex);
        if (idle->planes.size() < KVRCodecFrameMemory::kIdlePlanes) {
            idle->planes.emplace_back(held->size, std::move(held->segment));
            return;
        }
    }
    // The codec is gone, or enough planes wait: the memory goes to the
    // process's spares when the segment goes, here outside the lock.
}

bool decodesIntoMemory(const AVCodecContext *context, const AVFrame *frame)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    return descriptor && context->codec && (context->codec->capabilities & AV_CODEC_CAP_DR1)
        && !context->hw_frames_ctx && frame->width > 0 && frame->height > 0
        && !(descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM));
}

} // namespace

KVRCodecFrameMemory::KVRCodecFrameMemory() : m_idle(std::make_shared<Idle>()) {}

KVRCodecFrameMemory::~KVRCodecFrameMemory() = default;

void KVRCodecFrameMemory::attach(AVCodecContext *context)
{
    if (!context)
        return;
    context->opaque = this;
    context->get_buffer2 = &KVRCodecFrameMemory::getBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // Frame threads call it at once, as the library now requires of every
    // callback; this library still asks to be told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

void KVRCodecFrameMemory::detach(AVCodecContext *context)
{
    if (!context || context->get_buffer2 != &KVRCodecFrameMemory::getBuffer)
        return;
    context->opaque = nullptr;
    context->get_buffer2 = avcodec_default_get_buffer2;
}

std::shared_ptr<platform::SharedMemorySegment> KVRCodecFrameMemory::takePlane(std::size_t size)
{
    {
        std::lock_guard lock(m_idle->mutex);
        auto &planes = m_idle->planes;
        const auto it = std::find_if(planes.rbegin(), planes.rend(), [size](const auto &plane) { return plane.first == size; });
        if (it != planes.rend()) {
            auto segment = std::move(it->second);
            planes.erase(std::next(it).base());
            return segment;
        }
    }
    auto reserved = platform::SharedMemorySegment::Reserved::LeaveAlone;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_sizes.begin(), m_sizes.end(), [size](const PlaneSize &s) { return s.size == size; });
        if (it != m_sizes.end() && it->made++ < it->reserved)
            reserved = platform::SharedMemorySegment::Reserved::MayTake;
    }
    return platform::SharedMemorySegment::create(size, kMemoryName, nullptr, reserved);
}

void KVRCodecFrameMemory::reservePlanes(const std::size_t (&sizes)[4])
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        const std::size_t size = sizes[i];
        if (std::any_of(m_sizes.begin(), m_sizes.end(), [size](const PlaneSize &s) { return s.size == size; }))
            continue;
        // Planes of one size in a picture (the two chroma planes) count apart.
        const int count = kReservedPictures * int(std::count(std::begin(sizes), std::end(sizes), size));
        m_sizes.push_back(PlaneSize{size, count, 0, platform::SharedMemorySegment::reserve(size, count, kMemoryName)});
    }
}

int KVRCodecFrameMemory::getBuffer(AVCodecContext *context, AVFrame *frame, int flags)
{
    auto *self = static_cast<KVRCodecFrameMemory *>(context->opaque);
    if (!self || !decodesIntoMemory(context, frame))
        return avcodec_default_get_buffer2(context, frame, flags);

    // The planes laid out as the codec's own buffers are: the size aligned
    // for the codec, each row a multiple of its alignment (widened as a
    // whole, so that the planes keep their ratios of row lengths).
    const auto format = AVPixelFormat(frame->format);
    int width = frame->width;
    int height = frame->height;
    int linesizeAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, linesizeAlign);
    int linesizes[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(linesizes, format, width) < 0)
            return AVERROR(EINVAL);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (linesizeAlign[i] <= 0 || linesizes[i] % linesizeAlign[i] == 0);
        if (aligned)
            break;
        width += width & ~(width - 1);
    }
    ptrdiff_t rowBytes[4];
    for (int i = 0; i < 4; ++i)
        rowBytes[i] = linesizes[i];
    std::size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, height, rowBytes) < 0)
        return AVERROR(EINVAL);

    std::size_t sizes[4] = {};
    for (int i = 0; i < 4 && planeSizes[i] > 0; ++i) {
        if (planeSizes[i] > std::size_t(INT_MAX) - kPlanePadding)
            return AVERROR(EINVAL);
        sizes[i] = planeSizes[i] + kPlanePadding;
    }
    self->reservePlanes(sizes);

    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        const std::size_t size = sizes[i];
        auto segment = self->takePlane(size);
        auto *held = segment ? new HeldPlane{size, segment, self->m_idle} : nullptr;
        frame->buf[i] = held ? av_buffer_create(segment->data(), int(size), &releasePlane, held, 0) : nullptr;
        if (!frame->buf[i]) {
            delete held;
            for (int j = 0; j < i; ++j)
                av_buffer_unref(&frame->buf[j]);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = linesizes[i];
    }
    frame->extended_data = frame->data;
    return 0;
}
