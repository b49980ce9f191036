#include "KVRIOLib/decoding/KVRDecodedFramePool.h"

#include "KVRIOLib/Utilities/KVRHugePageMemory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace KVRDecodedFramePool {

namespace {

// FFmpeg pads every plane by 16 bytes plus its widest vector alignment less
// one (64 bytes where it is built for AVX-512): the codecs' SIMD may read a
// little past a plane's end. Each plane starts on that alignment.
constexpr std::size_t kPlaneAlignment = 64;
constexpr std::size_t kPlanePadding = 16 + kPlaneAlignment - 1;

std::atomic<std::size_t> s_buffersMade{0};
std::atomic<std::size_t> s_mappedBytes{0};

// A picture of a huge page or more is a mapping of its own over huge pages
// (KVRHugePageMemory): a clip's first pictures, written into fresh memory,
// then cost a few faults each instead of one for every small page (a 1080
// picture: some 1000, 10 to 20 ms on a virtual machine, at every clip that
// starts on memory no clip gave back). Smaller ones come from the heap.
constexpr auto kRounding = KVRHugePageMemory::Rounding::LittleWaste;

// A new buffer of the size, zeroed (nothing of the process's earlier memory
// is ever in a picture's padding); null when there is no memory.
uint8_t *makeBuffer(std::size_t size)
{
    if (const std::size_t length = KVRHugePageMemory::mappedLength(size, kRounding)) {
        uint8_t *data = KVRHugePageMemory::map(size, kPlaneAlignment, kRounding);
        if (data)
            s_mappedBytes.fetch_add(length);
        return data;
    }
    return static_cast<uint8_t *>(av_mallocz(size));
}

void freeBuffer(std::size_t size, uint8_t *data)
{
    if (const std::size_t length = KVRHugePageMemory::mappedLength(size, kRounding)) {
        KVRHugePageMemory::release(data, length);
        s_mappedBytes.fetch_sub(length);
    } else {
        av_free(data);
    }
}

// How long a spare buffer is kept without being taken: the read-ahead's
// time, as a clip's decoding may end that long before the clip does, when
// the next one's starts.
constexpr std::chrono::seconds kSpareLife{10};

using Clock = std::chrono::steady_clock;

struct Spare
{
    uint8_t *data;
    Clock::time_point since; // given back then
};

class Pools
{
public:
    // A buffer of the size: the spare given back last when there is one,
    // else a new one (zeroed, as FFmpeg's own: nothing of the process's
    // earlier memory is ever in a picture's padding; a reused buffer holds an
    // earlier picture only, as FFmpeg's own pools do).
    AVBufferRef *take(std::size_t size)
    {
        uint8_t *data = nullptr;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_spares.find(size);
            if (found != m_spares.end() && !found->second.empty()) {
                data = found->second.back().data;
                found->second.pop_back();
                m_spareBytes -= size;
            }
        }
        if (!data) {
            data = makeBuffer(size);
            if (!data)
                return nullptr;
            s_buffersMade.fetch_add(1);
        }
        AVBufferRef *buffer = av_buffer_create(data, size, &Pools::bufferFreed, reinterpret_cast<void *>(size), 0);
        if (!buffer)
            giveBack(size, data);
        return buffer;
    }

    // A buffer no frame holds any more: a spare while a decoder that takes
    // from the pools lives, else freed. Spares not taken for their life go.
    void giveBack(std::size_t size, uint8_t *data)
    {
        std::vector<std::pair<std::size_t, uint8_t *>> freed; // size, data
        {
            std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            if (m_users > 0) {
                m_spares[size].push_back({data, now});
                m_spareBytes += size;
            } else {
                freed.push_back({size, data});
            }
            // Each size's spares are in the order given back: the oldest first.
            for (auto it = m_spares.begin(); it != m_spares.end();) {
                std::vector<Spare> &spares = it->second;
                std::size_t expired = 0;
                while (expired < spares.size() && now - spares[expired].since > kSpareLife)
                    freed.push_back({it->first, spares[expired++].data});
                spares.erase(spares.begin(), spares.begin() + std::ptrdiff_t(expired));
                m_spareBytes -= expired * it->first;
                it = spares.empty() ? m_spares.erase(it) : std::next(it);
            }
        }
        for (const auto &[bytes, buffer] : freed)
            freeBuffer(bytes, buffer);
    }

    void addUser()
    {
        std::lock_guard lock(m_mutex);
        ++m_users;
    }

    // The last user gone, every spare goes.
    void removeUser()
    {
        std::map<std::size_t, std::vector<Spare>> freed;
        {
            std::lock_guard lock(m_mutex);
            if (--m_users > 0)
                return;
            freed.swap(m_spares);
            m_spareBytes = 0;
        }
        for (const auto &[size, spares] : freed)
            for (const Spare &spare : spares)
                freeBuffer(size, spare.data);
    }

    std::size_t spareBytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_spareBytes;
    }

private:
    // FFmpeg's free callback of a buffer: the last frame holding it let it go.
    static void bufferFreed(void *opaque, uint8_t *data);

    mutable std::mutex m_mutex;
    std::map<std::size_t, std::vector<Spare>> m_spares; // by size
    std::size_t m_spareBytes = 0;
    int m_users = 0;
};

// Never destroyed: a codec's threads may still ask for a buffer, or a frame
// let one go, while the process ends.
Pools &pools()
{
    static Pools *const shared = new Pools;
    return *shared;
}

void Pools::bufferFreed(void *opaque, uint8_t *data)
{
    pools().giveBack(reinterpret_cast<std::size_t>(opaque), data);
}

bool usesOwnBuffers(const AVCodecContext *context, const AVFrame *frame)
{
    if (context->codec_type != AVMEDIA_TYPE_VIDEO || !context->codec
        || !(context->codec->capabilities & AV_CODEC_CAP_DR1) || context->hw_frames_ctx || frame->hw_frames_ctx)
        return true;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    return !descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM));
}

} // namespace

User::User(bool counted) : m_counted(counted)
{
    if (m_counted)
        pools().addUser();
}

User &User::operator=(User &&other) noexcept
{
    if (this != &other) {
        if (m_counted)
            pools().removeUser();
        m_counted = std::exchange(other.m_counted, false);
    }
    return *this;
}

User::~User()
{
    if (m_counted)
        pools().removeUser();
}

User install(AVCodecContext *context)
{
    if (!context)
        return User();
    context->get_buffer2 = getBuffer;
    return User(true);
}

int getBuffer(AVCodecContext *context, AVFrame *frame, int flags)
{
    if (usesOwnBuffers(context, frame))
        return avcodec_default_get_buffer2(context, frame, flags);
    if (frame->width <= 0 || frame->height <= 0)
        return AVERROR(EINVAL);
    const auto format = AVPixelFormat(frame->format);

    // FFmpeg's layout: the dimensions aligned as the codec needs, then the
    // width grown until every row length meets its alignment (never each
    // row aligned on its own: some codecs rely on the chroma rows being
    // exactly half the luma's).
    int width = frame->width;
    int height = frame->height;
    int rowAlignment[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, rowAlignment);
    int rowBytes[4] = {};
    bool unaligned = true;
    while (unaligned) {
        if (av_image_fill_linesizes(rowBytes, format, width) < 0 || width <= 0 || width > INT_MAX / 2)
            return AVERROR(EINVAL);
        // The lowest bit set: the width's alignment doubles at each try.
        width += width & ~(width - 1);
        unaligned = false;
        for (int i = 0; i < 4; ++i)
            unaligned = unaligned || (rowAlignment[i] > 0 && rowBytes[i] % rowAlignment[i] != 0);
    }
    ptrdiff_t rows[4] = {};
    for (int i = 0; i < 4; ++i)
        rows[i] = rowBytes[i];
    std::size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, height, rows) < 0)
        return AVERROR(EINVAL);

    // The planes one after the other in one buffer, each on the alignment
    // and followed by its padding (as av_frame_get_buffer lays a picture out):
    // one buffer a picture, so that a 1080 picture fills whole huge pages.
    std::size_t offsets[4] = {};
    std::size_t size = 0;
    for (int i = 0; i < 4 && planeSizes[i] > 0; ++i) {
        if (planeSizes[i] > std::size_t(INT_MAX) || size > std::size_t(INT_MAX))
            return AVERROR(EINVAL);
        offsets[i] = size;
        size += (planeSizes[i] + kPlanePadding + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
    }
    if (size > std::size_t(INT_MAX))
        return AVERROR(EINVAL);
    AVBufferRef *buffer = pools().take(size);
    if (!buffer)
        return AVERROR(ENOMEM);
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->buf[i] = nullptr;
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->buf[0] = buffer;
    frame->extended_data = frame->data;
    for (int i = 0; i < 4 && planeSizes[i] > 0; ++i) {
        frame->data[i] = buffer->data + offsets[i];
        frame->linesize[i] = rowBytes[i];
    }
    return 0;
}

std::size_t buffersMade()
{
    return s_buffersMade.load();
}

std::size_t spareBytes()
{
    return pools().spareBytes();
}

std::size_t mappedBytes()
{
    return s_mappedBytes.load();
}

} // namespace KVRDecodedFramePool
