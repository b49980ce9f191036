#pragma once

// Where a stepped frame's time goes, from the engine's frame trace
// (KVRFrameTrace): each step of a stepped output split into its hand-offs
// between the benchmark's thread, the output's thread and the mixer's
// rendering queue, and each render split into its stages. Header only.

#include "KVRIOLib/Utilities/KVRFrameTrace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>

namespace frametrace {

using Point = KVRFrameTrace::Point;

struct Interval
{
    const char *name;
    std::vector<double> ms;
};

// Milliseconds between two mark times.
inline double msBetween(int64_t from, int64_t to)
{
    return double(to - from) / 1e6;
}

// A steady-clock time on the marks' own scale (nanoseconds of the steady
// clock), for spans a benchmark measures itself.
inline int64_t markTimeOf(std::chrono::steady_clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

inline double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double meanOf(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

inline void printIntervals(const char *title, const std::vector<Interval> &intervals)
{
    std::printf("  %s\n", title);
    for (const Interval &each : intervals) {
        if (each.ms.empty())
            continue;
        std::printf("    %-52s median %7.2f ms, mean %7.2f ms, max %7.2f ms (%zu)\n", each.name, medianOf(each.ms),
                    meanOf(each.ms), *std::max_element(each.ms.begin(), each.ms.end()), each.ms.size());
    }
}

// The first time of `point` in [from, to), or -1.
inline int64_t firstIn(const std::vector<KVRFrameTrace::Mark> &marks, Point point, int64_t from, int64_t to)
{
    for (const KVRFrameTrace::Mark &m : marks) {
        if (m.point == point && m.nanoseconds >= from && m.nanoseconds < to)
            return m.nanoseconds;
    }
    return -1;
}

// The last time of `point` before `at`, or -1.
inline int64_t lastBefore(const std::vector<KVRFrameTrace::Mark> &marks, Point point, int64_t at)
{
    int64_t found = -1;
    for (const KVRFrameTrace::Mark &m : marks) {
        if (m.point == point && m.nanoseconds <= at)
            found = std::max(found, m.nanoseconds);
    }
    return found;
}

// Runs up to `frames` steps with the trace on, each opened by a StepBegin
// mark and the last closed by one, and hands back the marks of the round
// alone (what was traced before is dropped). Stops at a step that fails.
template <typename Step>
std::vector<KVRFrameTrace::Mark> tracedSteps(int frames, Step &&step)
{
    KVRFrameTrace::take();
    KVRFrameTrace::setEnabled(true);
    for (int i = 0; i < frames; ++i) {
        KVRFrameTrace::mark(Point::StepBegin);
        if (!step())
            break;
    }
    KVRFrameTrace::mark(Point::StepBegin);
    KVRFrameTrace::setEnabled(false);
    return KVRFrameTrace::take();
}

// Prints the split of the steps and renders the marks hold: a step runs from
// one StepBegin to the next; a render from its RenderBegin to its RenderEnd.
inline void printStepSplit(std::vector<KVRFrameTrace::Mark> marks)
{
    std::sort(marks.begin(), marks.end(),
              [](const KVRFrameTrace::Mark &a, const KVRFrameTrace::Mark &b) { return a.nanoseconds < b.nanoseconds; });
    const auto ms = msBetween;
    std::vector<int64_t> steps;
    for (const KVRFrameTrace::Mark &m : marks) {
        if (m.point == Point::StepBegin)
            steps.push_back(m.nanoseconds);
    }
    std::vector<Interval> stepParts = {
        {"whole step (pull to pull)", {}},
        {"caller -> the output's thread takes the step", {}},
        {"the pull waits for the render queued by the last one", {}},
        {"  of which: render done -> the pull wakes", {}},
        {"the pull takes the frame, queues the next render", {}},
        {"the pull's end -> the caller's next step", {}},
        {"  of which: pull's end -> the output answers the step", {}},
        {"  of which: the caller checks the frame, runs its events", {}},
    };
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        const int64_t begin = steps[k], end = steps[k + 1];
        const int64_t pullBegin = firstIn(marks, Point::PullBegin, begin, end);
        const int64_t rendered = firstIn(marks, Point::PullRendered, begin, end);
        const int64_t pullEnd = firstIn(marks, Point::PullEnd, begin, end);
        if (pullBegin < 0 || rendered < 0 || pullEnd < 0)
            continue;
        stepParts[0].ms.push_back(ms(begin, end));
        stepParts[1].ms.push_back(ms(begin, pullBegin));
        stepParts[2].ms.push_back(ms(pullBegin, rendered));
        const int64_t renderEnd = lastBefore(marks, Point::RenderEnd, rendered);
        if (renderEnd > pullBegin)
            stepParts[3].ms.push_back(ms(renderEnd, rendered));
        stepParts[4].ms.push_back(ms(rendered, pullEnd));
        stepParts[5].ms.push_back(ms(pullEnd, end));
        const int64_t answered = firstIn(marks, Point::StepAnswered, pullEnd, end);
        const int64_t done = firstIn(marks, Point::StepDone, pullEnd, end);
        if (answered >= 0)
            stepParts[6].ms.push_back(ms(pullEnd, answered));
        if (answered >= 0 && done >= 0)
            stepParts[7].ms.push_back(ms(answered, done));
    }

    std::vector<Interval> renderParts = {
        {"whole render (starts -> semaphore signalled)", {}},
        {"queued by the pull -> starts on the rendering queue", {}},
        {"starts -> holds the GL context", {}},
        {"reads back the picture of two frames ago", {}},
        {"compositor's passes (main source included)", {}},
        {"  main source: the queue player's pull", {}},
        {"    of which: the player's queue taken", {}},
        {"    of which: waits for the decoded frame", {}},
        {"    of which: uploads the frame", {}},
        {"    of which: the item's own pass", {}},
        {"packing pass and flush", {}},
        {"audio, captions, queues, signal", {}},
        {"render end -> next render queued (idle)", {}},
    };
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].point != Point::RenderBegin)
            continue;
        const int64_t begin = marks[i].nanoseconds;
        int64_t end = -1;
        for (std::size_t j = i + 1; j < marks.size(); ++j) {
            if (marks[j].point == Point::RenderEnd) {
                end = marks[j].nanoseconds;
                break;
            }
            if (marks[j].point == Point::RenderBegin)
                break;
        }
        if (end < 0)
            continue;
        const int64_t queued = lastBefore(marks, Point::RenderQueued, begin);
        const int64_t locked = firstIn(marks, Point::RenderLocked, begin, end + 1);
        const int64_t readBack = firstIn(marks, Point::RenderReadBack, begin, end + 1);
        const int64_t drawn = firstIn(marks, Point::RenderDrawn, begin, end + 1);
        const int64_t packed = firstIn(marks, Point::RenderPacked, begin, end + 1);
        renderParts[0].ms.push_back(ms(begin, end));
        if (queued >= 0)
            renderParts[1].ms.push_back(ms(queued, begin));
        if (locked >= 0)
            renderParts[2].ms.push_back(ms(begin, locked));
        if (locked >= 0 && readBack >= 0)
            renderParts[3].ms.push_back(ms(locked, readBack));
        if (readBack >= 0 && drawn >= 0) {
            renderParts[4].ms.push_back(ms(readBack, drawn));
            const int64_t sourceBegin = firstIn(marks, Point::MainSourceBegin, readBack, drawn);
            const int64_t sourceEnd = firstIn(marks, Point::MainSourceEnd, readBack, drawn);
            if (sourceBegin >= 0 && sourceEnd >= 0) {
                renderParts[5].ms.push_back(ms(sourceBegin, sourceEnd));
                const int64_t pictureBegin = firstIn(marks, Point::PictureBegin, sourceBegin, sourceEnd);
                const int64_t decoded = firstIn(marks, Point::PictureDecoded, sourceBegin, sourceEnd);
                const int64_t uploaded = firstIn(marks, Point::PictureUploaded, sourceBegin, sourceEnd);
                const int64_t pictureEnd = firstIn(marks, Point::PictureEnd, sourceBegin, sourceEnd);
                if (pictureBegin >= 0) {
                    renderParts[6].ms.push_back(ms(sourceBegin, pictureBegin));
                    if (decoded >= 0)
                        renderParts[7].ms.push_back(ms(pictureBegin, decoded));
                    if (decoded >= 0 && uploaded >= 0)
                        renderParts[8].ms.push_back(ms(decoded, uploaded));
                    if (uploaded >= 0 && pictureEnd >= 0)
                        renderParts[9].ms.push_back(ms(uploaded, pictureEnd));
                }
            }
        }
        if (drawn >= 0 && packed >= 0)
            renderParts[10].ms.push_back(ms(drawn, packed));
        if (packed >= 0)
            renderParts[11].ms.push_back(ms(packed, end));
        for (std::size_t j = i + 1; j < marks.size(); ++j) {
            if (marks[j].point == Point::RenderQueued && marks[j].nanoseconds >= end) {
                renderParts[12].ms.push_back(ms(end, marks[j].nanoseconds));
                break;
            }
        }
    }
    printIntervals("a stepped frame, by hand-off (the pull waits for the render the last pull queued):", stepParts);
    printIntervals("a render on the rendering queue, by stage (first field's main source):", renderParts);
}

// One mixer's trace on a real-time clock: every pull that waited for its
// render longer than `limitMs` (or never had it), with the marks of the
// render it waited for and the clips' steps (opened, decoded, ready, on
// air) in the second before, each against the pull's start. Marks of more
// than one mixer cannot be told apart: trace one.
// How the process's threads shared the cores while the trace ran: every few
// milliseconds, the time each thread (but the sampler's) has run and waited
// for a core since the sample before (the kernel's
// /proc/self/task/<tid>/schedstat), added up by kind of thread: the GL
// rasteriser's, the codecs' (started below normal priority) and the rest.
// Between two samples it tells a stage that waited for cores from one that
// waited on something else. Reads a few dozen small files a sample.
class ThreadSampler
{
public:
    enum Kind { Rasteriser, Codec, Other, KindCount };
    struct Sample
    {
        int64_t nanoseconds = 0; // steady clock, the marks' scale
        int64_t ranNs[KindCount] = {};
        int64_t waitedNs[KindCount] = {};
    };

    ThreadSampler() : m_thread([this] { run(); }) {}
    ~ThreadSampler() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The samples taken; call after stop().
    const std::vector<Sample> &samples() const { return m_samples; }
    // The processor time every sampler has used: a benchmark that measures
    // its players' processor time takes it off.
    static double ownProcessorSeconds() { return double(s_ownProcessorNs.load()) / 1e9; }

    static const char *name(int kind)
    {
        static const char *const names[] = {"GL rasteriser", "codecs", "other"};
        return names[kind];
    }

private:
    void run()
    {
        struct Seen
        {
            Kind kind;
            int64_t ran, waited;
        };
        std::map<int, Seen> seen; // by thread id, at the sample before
        Sample totals;            // running sums of what each thread added between samples
        const int self = int(::gettid());
        bool first = true;
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            std::map<int, Seen> current;
            DIR *tasks = ::opendir("/proc/self/task");
            while (const dirent *entry = tasks ? ::readdir(tasks) : nullptr) {
                const int thread = std::atoi(entry->d_name);
                if (thread <= 0 || thread == self)
                    continue;
                long long ran = 0, waited = 0;
                if (!(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/schedstat") >> ran >> waited))
                    continue; // ended meanwhile
                const auto before = seen.find(thread);
                const Kind kind = before != seen.end() ? before->second.kind : kindOf(thread);
                current[thread] = {kind, ran, waited};
                if (first)
                    continue;
                // A thread not seen before started since the last sample.
                totals.ranNs[kind] += ran - (before != seen.end() ? before->second.ran : 0);
                totals.waitedNs[kind] += waited - (before != seen.end() ? before->second.waited : 0);
            }
            if (tasks)
                ::closedir(tasks);
            seen.swap(current);
            first = false;
            totals.nanoseconds = markTimeOf(now);
            m_samples.push_back(totals);
            timespec used{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            const int64_t usedNs = int64_t(used.tv_sec) * 1000000000LL + used.tv_nsec;
            s_ownProcessorNs += usedNs - m_reportedNs;
            m_reportedNs = usedNs;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static Kind kindOf(int thread)
    {
        std::string comm;
        std::ifstream("/proc/self/task/" + std::to_string(thread) + "/comm") >> comm;
        if (comm.rfind("llvmpipe", 0) == 0)
            return Rasteriser;
        return ::getpriority(PRIO_PROCESS, id_t(thread)) > 0 ? Codec : Other;
    }

    static inline std::atomic<int64_t> s_ownProcessorNs{0};
    std::atomic<bool> m_stop{false};
    int64_t m_reportedNs = 0;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

// The threads' run and wait by kind, in ns, between the samples nearest two
// mark times (a thread that ended between them loses its last few ms).
struct ThreadShares
{
    int64_t spanNs = 0;
    int64_t ranNs[ThreadSampler::KindCount] = {};
    int64_t waitedNs[ThreadSampler::KindCount] = {};

    void add(const ThreadShares &other)
    {
        spanNs += other.spanNs;
        for (int kind = 0; kind < ThreadSampler::KindCount; ++kind) {
            ranNs[kind] += other.ranNs[kind];
            waitedNs[kind] += other.waitedNs[kind];
        }
    }
    void print(const char *title) const
    {
        std::printf("    %s, over %.1f ms:", title, double(spanNs) / 1e6);
        for (int kind = 0; kind < ThreadSampler::KindCount; ++kind)
            std::printf(" %s ran %.1f, waited for a core %.1f;", ThreadSampler::name(kind), double(ranNs[kind]) / 1e6,
                        double(waitedNs[kind]) / 1e6);
        std::printf("\n");
    }
};

inline bool threadSharesBetween(const ThreadSampler *sampler, int64_t from, int64_t to, ThreadShares *shares)
{
    if (!sampler || sampler->samples().size() < 2)
        return false;
    const auto &samples = sampler->samples();
    const auto at = [&samples](int64_t when) {
        const auto it = std::lower_bound(samples.begin(), samples.end(), when,
                                         [](const ThreadSampler::Sample &s, int64_t t) { return s.nanoseconds < t; });
        return it == samples.end() ? samples.back() : *it;
    };
    const ThreadSampler::Sample first = at(from);
    const ThreadSampler::Sample last = at(to);
    shares->spanNs = last.nanoseconds - first.nanoseconds;
    for (int kind = 0; kind < ThreadSampler::KindCount; ++kind) {
        shares->ranNs[kind] = last.ranNs[kind] - first.ranNs[kind];
        shares->waitedNs[kind] = last.waitedNs[kind] - first.waitedNs[kind];
    }
    return true;
}

inline bool isClipStep(Point p)
{
    return p == Point::SwitchAsked || p == Point::SwitchAnswered || p == Point::SessionOpened
        || p == Point::ReaderPositioned || p == Point::FirstDecoded || p == Point::SessionReady
        || p == Point::ItemReady || p == Point::ItemOnAir;
}

// The pulls of one output (sorted marks of its mixer and the clips' steps).
inline int printSlowPullsOfOneOutput(const std::vector<KVRFrameTrace::Mark> &marks, double limitMs,
                                     const ThreadSampler *sampler, int detailed)
{
    const auto ms = msBetween;
    // What took longest in each slow pull's render.
    enum Part { WaitedToStart, ToTheContext, Drawing, PackingAndFlush, TheEnd, NoRender, PartCount };
    static const char *const partNames[] = {"waiting to start on the rendering queue", "taking the GL context",
                                            "drawing the compositor's passes", "packing and flushing",
                                            "audio, captions and the end", "no render found"};
    int byPart[PartCount] = {};
    ThreadShares during;
    int slow = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].point != Point::PullBegin)
            continue;
        const int64_t begin = marks[i].nanoseconds;
        int64_t rendered = -1;
        std::size_t next = marks.size();
        for (std::size_t j = i + 1; j < marks.size(); ++j) {
            if (marks[j].point == Point::PullRendered) {
                rendered = marks[j].nanoseconds;
                break;
            }
            if (marks[j].point == Point::PullBegin) {
                next = j;
                break;
            }
        }
        const int64_t waitedUntil = rendered >= 0 ? rendered : (next < marks.size() ? marks[next].nanoseconds : -1);
        if (waitedUntil < 0 || ms(begin, waitedUntil) <= limitMs)
            continue;
        ++slow;
        // The render it waited for began after the pull before it.
        const int64_t renderBegin = lastBefore(marks, Point::RenderBegin, waitedUntil);
        ThreadShares shares;
        const bool sampled = renderBegin >= 0 && threadSharesBetween(sampler, renderBegin, waitedUntil, &shares);
        if (renderBegin < 0) {
            ++byPart[NoRender];
        } else {
            const int64_t queued = lastBefore(marks, Point::RenderQueued, renderBegin);
            const int64_t locked = firstIn(marks, Point::RenderLocked, renderBegin, waitedUntil + 1);
            const int64_t drawn = firstIn(marks, Point::RenderDrawn, renderBegin, waitedUntil + 1);
            const int64_t packed = firstIn(marks, Point::RenderPacked, renderBegin, waitedUntil + 1);
            const int64_t end = firstIn(marks, Point::RenderEnd, renderBegin, waitedUntil + 1);
            const int64_t times[] = {queued >= 0 ? queued : renderBegin, renderBegin, locked, drawn, packed,
                                     end >= 0 ? end : waitedUntil};
            Part longest = WaitedToStart;
            double longestMs = -1;
            int64_t last = times[0];
            for (int part = WaitedToStart; part <= TheEnd; ++part) {
                if (times[part + 1] < 0)
                    continue;
                const double partMs = ms(last, times[part + 1]);
                last = times[part + 1];
                if (partMs > longestMs) {
                    longestMs = partMs;
                    longest = Part(part);
                }
            }
            ++byPart[longest];
            if (sampled)
                during.add(shares);
        }
        if (slow > detailed)
            continue;
        std::printf("  a pull waited %.1f ms%s; marks against its start:\n", ms(begin, waitedUntil),
                    rendered >= 0 ? " for its render" : " and gave up (the last picture again)");
        const int64_t from = std::min(renderBegin >= 0 ? renderBegin : begin, begin) - 1000000000LL;
        for (const KVRFrameTrace::Mark &m : marks) {
            if (m.nanoseconds < from || m.nanoseconds > waitedUntil)
                continue;
            const bool ofTheRender = renderBegin >= 0 && m.nanoseconds >= renderBegin;
            if (!ofTheRender && !isClipStep(m.point))
                continue;
            std::printf("    %+9.2f ms  %s\n", ms(begin, m.nanoseconds), KVRFrameTrace::name(m.point));
        }
        if (sampled)
            shares.print("threads from the render's start to the pull's end");
    }
    if (slow > 0) {
        std::printf("  the longest part of the render of each pull that waited more than %.0f ms:", limitMs);
        for (int part = 0; part < PartCount; ++part) {
            if (byPart[part] > 0)
                std::printf(" %s %d;", partNames[part], byPart[part]);
        }
        std::printf("\n");
        if (during.spanNs > 0)
            during.print("threads during those renders, summed");
    }
    return slow;
}

// For each output in the marks (each mixer that made pull marks): every pull
// that waited more than limitMs for its render, the first `detailed` of them
// with their render's marks and the clips' steps in the second before, and
// with the threads' run and wait meanwhile where a sampler ran; then what
// took longest in the renders of all of them. Answers the number of pulls.
inline int printSlowPulls(std::vector<KVRFrameTrace::Mark> marks, double limitMs,
                          const ThreadSampler *sampler = nullptr, int detailed = 1 << 30)
{
    std::sort(marks.begin(), marks.end(),
              [](const KVRFrameTrace::Mark &a, const KVRFrameTrace::Mark &b) { return a.nanoseconds < b.nanoseconds; });
    std::vector<const void *> outputs;
    for (const KVRFrameTrace::Mark &m : marks) {
        if (m.point == Point::PullBegin && std::find(outputs.begin(), outputs.end(), m.source) == outputs.end())
            outputs.push_back(m.source);
    }
    int slow = 0;
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        std::vector<KVRFrameTrace::Mark> own;
        for (const KVRFrameTrace::Mark &m : marks) {
            if (m.source == outputs[n] || isClipStep(m.point))
                own.push_back(m);
        }
        if (outputs.size() > 1)
            std::printf("  output %zu of %zu:\n", n + 1, outputs.size());
        slow += printSlowPullsOfOneOutput(own, limitMs, sampler, detailed);
    }
    return slow;
}

} // namespace frametrace
