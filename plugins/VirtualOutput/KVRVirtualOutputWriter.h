#pragma once

#include "plugins/VirtualOutput/KVRVirtualOutputSink.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
class PixelBuffer;
}

// Writes a virtual output's frames through a sink (KVRVirtualOutputSink) on
// threads of its own, so that the output's clock never waits for the disk,
// the network or the encoder:
//
//   output thread --intake (a few frames)--> "<tag> convert"
//                 --write queue (3 s)-------> "<tag> encode" (+ the codec's threads)
//
// The intake holds the output's pictures as the delegate gave them; the
// conversion thread turns each into a frame of the encoder's format at once,
// which lets the delegate's buffer go back to its pool, and the write queue
// holds those frames until the encoder takes them. That queue is three
// seconds of frames (at most 1 GiB of pictures, at least 8 frames): a slow
// frame, a stall of the disk or a burst of other work costs no frame as long
// as the writer catches up within it. Only when the intake and the queue
// hold that much together is a frame left out (offer() answers Full), and
// the caller says so. The
// encoding thread and the codec's run at a lower priority than the
// output's: short of processor time, the recording loses frames before the
// channel does.
//
// Threads: start() and finish() from one controlling thread; offer(), put()
// from the output's thread; the rest from any thread.
class KVRVirtualOutputWriter
{
public:
    struct Job
    {
        std::shared_ptr<platform::PixelBuffer> picture; // none: the last picture again
        QByteArray audio;
        uint64_t sampleFrames = 0;
    };

    // Opens the sink on the encoding thread (the codec's threads take its
    // name, "<tag> encode"; `tag` is at most 7 characters) and starts both
    // threads. None, with the reason in *error, when the sink cannot open.
    static std::unique_ptr<KVRVirtualOutputWriter> start(const QString &tag, const QString &url,
                                                         const KVRVirtualOutputSink::Format &format,
                                                         const QString &container, const QString &videoCodec,
                                                         const QString &audioCodec, QString *error);
    // Finishes when nobody did.
    ~KVRVirtualOutputWriter();

    KVRVirtualOutputWriter(const KVRVirtualOutputWriter &) = delete;
    KVRVirtualOutputWriter &operator=(const KVRVirtualOutputWriter &) = delete;

    enum class Offer {
        Taken,
        Full,    // left out: the writer is that far behind
        Stopped, // after stopTaking()
    };
    // Output thread, real time: takes the frame unless the writer is full.
    Offer offer(Job job);
    // Output thread, step mode: takes the frame, waiting for room; false
    // only when stopTaking() came meanwhile.
    bool put(Job job);
    // Takes no more frames (a put() waiting gives up); what was taken is
    // still written.
    void stopTaking();
    // Whether every frame taken so far has been through the encoder (written
    // or failed), waiting until the deadline for it.
    bool waitUntilDone(std::chrono::steady_clock::time_point deadline);
    // Stops taking frames, writes every frame taken, finishes the file and
    // ends the threads. The sink's last error in *error when it failed.
    bool finish(QString *error);

    struct Statistics
    {
        int64_t framesWritten = 0;  // through the encoder without error
        int64_t framesFailed = 0;   // the sink answered an error
        int64_t framesQueued = 0;   // taken, not yet through the encoder
        int64_t queueCapacity = 0;  // frames the write queue holds
        QString lastError;          // of the sink, or empty
        QString videoCodec;         // the encoder's name and its threads
        int videoCodecThreads = 0;
        // Processor time of the encoding thread with the codec's threads,
        // and of the conversion thread: taken when the file is finished.
        double encoderProcessorSeconds = 0;
        double conversionProcessorSeconds = 0;
    };
    Statistics statistics() const;
    // Whether the sink failed since the last call (to say it once).
    bool takeNewError(QString *error);

    // The share of the time since the last call (or the start) that the
    // busier of the two threads worked: 1 means the writer is as slow as
    // the frames come, or slower.
    double load();

private:
    struct Converted
    {
        KVRVirtualOutputSink::Frame picture;
        QByteArray audio;
        uint64_t sampleFrames = 0;
    };
    using Clock = std::chrono::steady_clock;

    KVRVirtualOutputWriter() = default;

    void runConversion();
    void runEncoding(const QString &url, const KVRVirtualOutputSink::Format &format, const QString &container,
                     const QString &videoCodec, const QString &audioCodec);

    QString m_tag;
    std::size_t m_queueLength = 0;

    mutable std::mutex m_mutex; // guards everything below but the threads
    std::condition_variable m_changed;
    std::deque<Job> m_intake;
    std::deque<Converted> m_queue;
    bool m_stopping = false;    // no more frames are taken
    bool m_intakeDrained = false; // the conversion thread has queued its last frame
    int64_t m_taken = 0;
    int64_t m_done = 0;
    Statistics m_statistics;
    bool m_newError = false;
    // Time each thread worked since m_loadSince, and when the work under
    // way began (none when waiting).
    Clock::duration m_conversionBusy{};
    Clock::duration m_encodingBusy{};
    Clock::time_point m_conversionSince{};
    Clock::time_point m_encodingSince{};
    Clock::time_point m_loadSince{};

    // Made and destroyed by the encoding thread; the conversion thread uses
    // it from the start (after m_opened) until m_intakeDrained.
    std::unique_ptr<KVRVirtualOutputSink> m_sink;
    bool m_opened = false;
    QString m_openError;

    std::thread m_conversion;
    std::thread m_encoding;
    bool m_finished = false;
};
