#include <gtest/gtest.h>

#include "KVRIOLib/playout/KVREngineBase.h"
#include "MediaJobTestSupport.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace KVRItemDictionary;
using playouttest::jobNumber;
using playouttest::jobURL;
using playouttest::ReaderGate;
using playouttest::ScriptedReader;
using vantelo::test::spinFor;
using vantelo::test::spinUntil;

namespace {

// Completions of media-information jobs by job number, and whether each came
// on the main thread. The handlers share the counts, so that an answer
// delivered after its test has ended finds them still there.
class Completions
{
public:
    KVRWorkCompletionHandler handler(int number)
    {
        return [state = m_state, number](const QVariantMap &result) {
            std::lock_guard lock(state->mutex);
            ++state->counts[number];
            if (!platform::Dispatch::mainQueue()->isCurrent())
                ++state->offMain;
            state->results[number] = result;
        };
    }
    int total() const
    {
        std::lock_guard lock(m_state->mutex);
        int sum = 0;
        for (const auto &entry : m_state->counts)
            sum += entry.second;
        return sum;
    }
    int count(int number) const
    {
        std::lock_guard lock(m_state->mutex);
        const auto found = m_state->counts.find(number);
        return found == m_state->counts.end() ? 0 : found->second;
    }
    std::map<int, int> counts() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->counts;
    }
    int offMain() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->offMain;
    }
    QVariantMap result(int number) const
    {
        std::lock_guard lock(m_state->mutex);
        const auto found = m_state->results.find(number);
        return found == m_state->results.end() ? QVariantMap() : found->second;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::map<int, int> counts;
        std::map<int, QVariantMap> results;
        int offMain = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Readers by file name: "gated-N" wait for the gate, "silent-N" keep their
// completion, anything else answers at once.
KVRMediaJobFactory scriptedFactory(const std::shared_ptr<ReaderGate> &gate)
{
    KVRMediaJobFactory factory;
    factory.assetReaderWithFileURL = [gate](const QUrl &fileURL) {
        const QString name = QFileInfo(fileURL.path()).fileName();
        if (name.startsWith(QLatin1String("gated-")))
            return ScriptedReader::create(fileURL, ScriptedReader::Answer::AfterPass, gate);
        if (name.startsWith(QLatin1String("silent-")))
            return ScriptedReader::create(fileURL, ScriptedReader::Answer::Kept, gate);
        return ScriptedReader::create(fileURL, ScriptedReader::Answer::AtOnce, gate);
    };
    return factory;
}

class MediaJobQueue : public testing::Test
{
protected:
    void TearDown() override
    {
        // Nothing may stay blocked when the test ends, and no job of this
        // test may still run in the next: the loads kept unanswered answer
        // now, late.
        m_gate->open();
        for (const KVRAssetReader::CompletionHandler &late : m_gate->takeKept())
            late();
        EXPECT_TRUE(KVREngineBase::endMediaJobs(10s));
        KVREngineBase::setMediaJobTimeLimit(KVREngineBase::kMediaJobTimeLimit);
    }

    std::shared_ptr<ReaderGate> m_gate = std::make_shared<ReaderGate>();
    Completions m_completions;
};

} // namespace

TEST_F(MediaJobQueue, TenJobsRunFourAtATimeInQueueOrderAndCompleteOnTheMainThread)
{
    KVREngineBase::setMediaJobFactory(scriptedFactory(m_gate));
    for (int number = 0; number < 10; ++number)
        KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("gated"), number), m_completions.handler(number));

    // The first four take the four slots, in whatever order their threads
    // get there; no fifth starts while they hold them.
    ASSERT_TRUE(spinUntil([&] { return m_gate->startedCount() == 4; }, 10s)) << m_gate->startedCount();
    spinFor(300ms);
    std::vector<int> first = m_gate->startOrder();
    ASSERT_EQ(first.size(), 4u);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));

    // Each slot given back lets exactly the next job in queue order start.
    for (int next = 4; next < 10; ++next) {
        m_gate->pass();
        ASSERT_TRUE(spinUntil([&] { return m_gate->startedCount() == next + 1; }, 10s)) << "job " << next;
        EXPECT_EQ(m_gate->startOrder().back(), next);
    }
    m_gate->open();
    ASSERT_TRUE(spinUntil([&] { return m_completions.total() == 10; }, 10s)) << m_completions.total();
    spinFor(100ms);

    EXPECT_EQ(m_gate->maxRunning(), KVREngineBase::kMediaJobSlots);
    EXPECT_EQ(m_completions.offMain(), 0);
    for (int number = 0; number < 10; ++number) {
        EXPECT_EQ(m_completions.count(number), 1) << "job " << number;
        const QVariantMap result = m_completions.result(number);
        EXPECT_EQ(result.value(itemURL).toUrl(), jobURL(QStringLiteral("gated"), number));
        EXPECT_TRUE(result.value(itemIsValidMediaFile).toBool());
        EXPECT_EQ(result.value(itemMediaFileDisplayWidth).toDouble(), 320.0);
        EXPECT_EQ(result.value(itemFrameRate).toDouble(), 25.0);
    }
}

TEST_F(MediaJobQueue, JobsQueuedFromFourThreadsWhileJobsFinishEachCompleteOnce)
{
    KVREngineBase::setMediaJobFactory(scriptedFactory(m_gate));
    constexpr int kThreads = 4;
    constexpr int kJobsPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kJobsPerThread; ++i) {
                const int number = t * kJobsPerThread + i;
                KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("quick"), number),
                                                        m_completions.handler(number));
                // Now and then a pause, so that the dispatcher drains the
                // list and stops between jobs.
                if (i % 50 == 49)
                    std::this_thread::sleep_for(2ms);
            }
        });
    }
    // The main queue runs the completions meanwhile.
    const bool allDone = spinUntil([&] { return m_completions.total() >= kThreads * kJobsPerThread; }, 120s);
    for (auto &thread : threads)
        thread.join();
    ASSERT_TRUE(allDone) << m_completions.total();
    spinFor(200ms);

    const std::map<int, int> counts = m_completions.counts();
    EXPECT_EQ(counts.size(), size_t(kThreads * kJobsPerThread));
    for (const auto &[number, count] : counts)
        EXPECT_EQ(count, 1) << "job " << number;
    EXPECT_EQ(m_completions.offMain(), 0);
    EXPECT_LE(m_gate->maxRunning(), KVREngineBase::kMediaJobSlots);
}

TEST_F(MediaJobQueue, ReadersThatNeverAnswerGiveTheirSlotsBackAtTheTimeLimit)
{
    constexpr auto kLimit = 300ms;
    KVREngineBase::setMediaJobTimeLimit(kLimit);
    KVREngineBase::setMediaJobFactory(scriptedFactory(m_gate));
    const vantelo::test::TechnicalLogWindow log;

    QElapsedTimer elapsed;
    elapsed.start();
    for (int number = 0; number < 4; ++number)
        KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("silent"), number), m_completions.handler(number));
    KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("answering"), 4), m_completions.handler(4));

    ASSERT_TRUE(spinUntil([&] { return m_completions.count(4) == 1; }, 10s));
    // Only the limit could free a slot for it.
    EXPECT_GE(elapsed.elapsed(), std::chrono::milliseconds(kLimit).count());
    EXPECT_EQ(m_completions.total(), 1);

    // The fifth may start on the first slot back, before the other limits
    // have passed and been logged.
    QString lines;
    spinUntil([&] {
        lines = log.linesSoFar();
        return lines.count(QLatin1String("got no answer")) >= 4;
    }, 10s);
    for (int number = 0; number < 4; ++number) {
        const QString path = jobURL(QStringLiteral("silent"), number).toLocalFile();
        EXPECT_EQ(lines.count(path), 1) << qPrintable(lines);
    }
    EXPECT_FALSE(lines.contains(jobURL(QStringLiteral("answering"), 4).toLocalFile()));
    // Level 1: problem lines.
    int timeOuts = 0;
    for (const QString &line : lines.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("job for /jobs/silent-")))
            continue;
        ++timeOuts;
        EXPECT_TRUE(line.startsWith(QLatin1Char('!'))) << qPrintable(line);
        EXPECT_TRUE(line.contains(QLatin1String("Media information job for"))) << qPrintable(line);
        EXPECT_TRUE(line.contains(QLatin1String("got no answer within 0.3 s"))) << qPrintable(line);
    }
    EXPECT_EQ(timeOuts, 4) << qPrintable(lines);
}

TEST_F(MediaJobQueue, ALateAnswerIsDeliveredOnceAndItsSlotIsNotGivenBackTwice)
{
    KVREngineBase::setMediaJobTimeLimit(200ms);
    KVREngineBase::setMediaJobFactory(scriptedFactory(m_gate));
    KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("silent"), 0), m_completions.handler(0));
    ASSERT_TRUE(spinUntil([&] { return bool(m_gate->kept(0)); }, 10s));
    // The jobs from here on keep their slots for as long as they run.
    KVREngineBase::setMediaJobTimeLimit(KVREngineBase::kMediaJobTimeLimit);

    // Four jobs can run at once only once the silent job's slot is back.
    for (int number = 1; number <= 4; ++number)
        KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("gated"), number), m_completions.handler(number));
    ASSERT_TRUE(spinUntil([&] { return m_gate->startedCount() == 5; }, 10s)) << m_gate->startedCount();

    // The answer comes after all, twice even, from a thread of the reader.
    const KVRAssetReader::CompletionHandler late = m_gate->kept(0);
    std::thread reader([late] {
        late();
        late();
    });
    reader.join();
    ASSERT_TRUE(spinUntil([&] { return m_completions.count(0) == 1; }, 10s));
    EXPECT_TRUE(m_completions.result(0).value(itemIsValidMediaFile).toBool());

    // The four slots are taken: a further job waits.
    KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("gated"), 5), m_completions.handler(5));
    spinFor(300ms);
    EXPECT_EQ(m_gate->startedCount(), 5);
    EXPECT_EQ(m_completions.count(0), 1);

    m_gate->open();
    ASSERT_TRUE(spinUntil([&] { return m_completions.total() == 6; }, 10s)) << m_completions.total();
    spinFor(100ms);
    EXPECT_EQ(m_completions.total(), 6);
}

TEST_F(MediaJobQueue, AThumbnailOfAFileThatCannotBeOpenedGetsNoAnswerAndFreesItsSlot)
{
    // The real readers and generators.
    KVREngineBase::setMediaJobFactory({});
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("unopenable"));
    const QString text = QDir(folder).filePath(QStringLiteral("notes.txt"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Not a picture.\n");
    }
    ASSERT_FALSE(KVREngineBase::canPlayItemWithURL(QUrl::fromLocalFile(text)));

    int thumbnails = 0;
    // More jobs than slots: each must give its slot back for the last to run.
    for (int i = 0; i < KVREngineBase::kMediaJobSlots + 1; ++i) {
        const QString path = i % 2 ? text : QDir(folder).filePath(QStringLiteral("missing-%1.xyz").arg(i));
        KVREngineBase::thumbnailForURL(QUrl::fromLocalFile(path), KVRDimensions{160, 90}, 0, false,
                                       [&thumbnails](const QByteArray &, uint32_t) { ++thumbnails; });
    }
    const QUrl sound = QUrl::fromLocalFile(vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav")));
    KVREngineBase::loadInfoDictionaryForURL(sound, m_completions.handler(0));
    ASSERT_TRUE(spinUntil([&] { return m_completions.count(0) == 1; }, 20s));
    EXPECT_TRUE(m_completions.result(0).value(itemIsValidMediaFile).toBool());
    spinFor(200ms);
    EXPECT_EQ(thumbnails, 0);
}

TEST_F(MediaJobQueue, TheEndOfTheJobsWaitsForTheRunningOnesAndDropsThoseNotStarted)
{
    KVREngineBase::setMediaJobFactory(scriptedFactory(m_gate));
    const vantelo::test::TechnicalLogWindow log;
    for (int number = 0; number < 6; ++number)
        KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("gated"), number), m_completions.handler(number));
    ASSERT_TRUE(spinUntil([&] { return m_gate->startedCount() == 4; }, 10s)) << m_gate->startedCount();

    // Four loads hold: the limit ends the wait, and says so.
    EXPECT_FALSE(KVREngineBase::endMediaJobs(200ms));
    EXPECT_TRUE(spinUntil([&] { return log.linesSoFar().contains(QLatin1String("Media jobs still running after 0.2 s")); },
                          10s))
        << qPrintable(log.linesSoFar());

    // A second end waits for the last of them.
    auto ending = std::async(std::launch::async, [] { return KVREngineBase::endMediaJobs(20s); });
    m_gate->pass(3);
    EXPECT_EQ(ending.wait_for(0s), std::future_status::timeout);
    m_gate->pass(1);
    ASSERT_EQ(ending.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(ending.get());

    // The two that had not started never do, and get no answer.
    ASSERT_TRUE(spinUntil([&] { return m_completions.total() == 4; }, 10s)) << m_completions.total();
    EXPECT_EQ(m_gate->startedCount(), 4);
    for (int number = 0; number < 4; ++number)
        EXPECT_EQ(m_completions.count(number), 1) << "job " << number;

    // Jobs queued afterwards run as before.
    KVREngineBase::loadInfoDictionaryForURL(jobURL(QStringLiteral("quick"), 6), m_completions.handler(6));
    ASSERT_TRUE(spinUntil([&] { return m_completions.count(6) == 1; }, 10s));
    EXPECT_EQ(m_gate->startedCount(), 5);
    EXPECT_EQ(m_completions.total(), 5);
}
