#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRMutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QDir>

#include <sys/resource.h>
#include <unistd.h>

#include <set>

namespace {

std::set<int> processThreads()
{
    std::set<int> threads;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.insert(entry.toInt());
    return threads;
}

int niceOf(int thread)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(thread));
    EXPECT_EQ(errno, 0) << "thread " << thread;
    return nice;
}

struct CodecContext
{
    explicit CodecContext(AVCodecID id) : context(avcodec_alloc_context3(avcodec_find_decoder(id))) {}
    ~CodecContext() { avcodec_free_context(&context); }
    AVCodecContext *context;
};

} // namespace

// A codec's threads decode ahead of the air; the render and the output's
// thread, which have a frame's deadline, must get the cores first. The
// thread that opens the codec keeps its own priority.
TEST(KVRMutex, ACodecsOwnThreadsStartBelowTheOpeningThreadsPriorityAndTheOpenerKeepsItsOwn)
{
    struct Case
    {
        const char *name;
        int threadCount;
        int threadType;
        bool startsThreads;
    };
    const Case cases[] = {
        {"frame threads", 4, FF_THREAD_FRAME, true},
        {"slice threads", 4, FF_THREAD_SLICE, true},
        {"one thread", 1, FF_THREAD_FRAME, false},
    };
    const int ownNice = niceOf(int(::gettid()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CodecContext codec(AV_CODEC_ID_H264);
        ASSERT_NE(codec.context, nullptr);
        codec.context->thread_count = c.threadCount;
        codec.context->thread_type = c.threadType;
        const std::set<int> before = processThreads();
        ASSERT_EQ(KVRMutex::openCodec(codec.context, avcodec_find_decoder(AV_CODEC_ID_H264)), 0);
        EXPECT_TRUE(avcodec_is_open(codec.context));
        int started = 0;
        for (const int thread : processThreads()) {
            if (before.count(thread))
                continue;
            ++started;
            EXPECT_GT(niceOf(thread), ownNice) << "thread " << thread;
        }
        if (c.startsThreads)
            EXPECT_GE(started, 1);
        else
            EXPECT_EQ(started, 0);
        EXPECT_EQ(niceOf(int(::gettid())), ownNice);
    }
}

TEST(KVRMutex, ACodecThatCannotOpenAnswersFfmpegsErrorAndLeavesTheLockFree)
{
    CodecContext codec(AV_CODEC_ID_H264);
    ASSERT_NE(codec.context, nullptr);
    codec.context->thread_count = 4;
    // A decoder of another codec than the context's is refused.
    EXPECT_LT(KVRMutex::openCodec(codec.context, avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO)), 0);
    EXPECT_FALSE(avcodec_is_open(codec.context));
    // The lock was given back: the next opening does not wait for ever.
    CodecContext next(AV_CODEC_ID_H264);
    ASSERT_NE(next.context, nullptr);
    EXPECT_EQ(KVRMutex::openCodec(next.context, avcodec_find_decoder(AV_CODEC_ID_H264)), 0);
}
