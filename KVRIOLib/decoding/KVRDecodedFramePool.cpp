#include "KVRIOLib/decoding/KVRDecodedFramePool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <climits>
#include <map>
#include <mutex>

namespace KVRDecodedFramePool {

namespace {

// FFmpeg pads every plane by 16 bytes plus its widest vector alignment less
// one (64 bytes where it is built for AVX-512): the codecs' SIMD may read a
// little past a plane's end.
constexpr std::size_t kPlanePadding = 16 + 64 - 1;

std::atomic<std::size_t> s_buffersMade{0};

AVBufferRef *makeBuffer(std::size_t size)
{
    // Zeroed once, as FFmpeg's own: nothing of the process's earlier memory
    // is ever in a picture's padding. Reused buffers hold earlier pictures
    // only, as FFmpeg's own pools do.
    AVBufferRef *buffer = av_buffer_allocz(size);
    if (buffer)
        s_buffersMade.fetch_add(1);
    return buffer;
}

class Pools
{
public:
    ~Pools()
    {
        // Each pool goes once its last buffer is back.
        for (auto &[size, pool] : m_pools)
            av_buffer_pool_uninit(&pool);
    }

    AVBufferPool *poolOfSize(std::size_t size)
    {
        std::lock_guard lock(m_mutex);
        AVBufferPool *&pool = m_pools[size];
        if (!pool)
            pool = av_buffer_pool_init(size, makeBuffer);
        return pool;
    }

private:
    std::mutex m_mutex;
    std::map<std::size_t, AVBufferPool *> m_pools;
};

Pools &pools()
{
    static Pools shared;
    return shared;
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

void install(AVCodecContext *context)
{
    if (context)
        context->get_buffer2 = getBuffer;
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
        frame->buf[i] = planeSizes[i] > std::size_t(INT_MAX) - kPlanePadding
            ? nullptr
            : av_buffer_pool_get(pools().poolOfSize(planeSizes[i] + kPlanePadding));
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

} // namespace KVRDecodedFramePool
