#include "KVRIOLib/decoding/KVRDecodedFramePool.h"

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
// little past a plane's end.
constexpr std::size_t kPlanePadding = 16 + 64 - 1;

std::atomic<std::size_t> s_buffersMade{0};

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
    // else a new one (zeroed once, as FFmpeg's own: nothing of the process's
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
            data = static_cast<uint8_t *>(av_mallocz(size));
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
        std::vector<uint8_t *> freed;
        {
            std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            if (m_users > 0) {
                m_spares[size].push_back({data, now});
                m_spareBytes += size;
            } else {
                freed.push_back(data);
            }
            // Each size's spares are in the order given back: the oldest first.
            for (auto it = m_spares.begin(); it != m_spares.end();) {
                std::vector<Spare> &spares = it->second;
                std::size_t expired = 0;
                while (expired < spares.size() && now - spares[expired].since > kSpareLife)
                    freed.push_back(spares[expired++].data);
                spares.erase(spares.begin(), spares.begin() + std::ptrdiff_t(expired));
                m_spareBytes -= expired * it->first;
                it = spares.empty() ? m_spares.erase(it) : std::next(it);
            }
        }
        for (uint8_t *buffer : freed)
            av_free(buffer);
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
                av_free(spare.data);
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

    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = frame->data;
    for (int i = 0; i < 4 && planeSizes[i] > 0; ++i) {
        frame->buf[i] =
            planeSizes[i] > std::size_t(INT_MAX) - kPlanePadding ? nullptr : pools().take(planeSizes[i] + kPlanePadding);
        if (!frame->buf[i]) {
            // The planes taken so far go back; the frame is the codec's as it was.
            for (int taken = 0; taken < i; ++taken) {
                av_buffer_unref(&frame->buf[taken]);
                frame->data[taken] = nullptr;
                frame->linesize[taken] = 0;
            }
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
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

} // namespace KVRDecodedFramePool
