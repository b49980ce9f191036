// prepareForTime per frame of 25 fps on a ticker crawl of 10,000 components
// against a crawl of 40 components of the same words, same frame width
// (1920) and speed, in the same run: the window of components is searched
// from the previous one, so the cost per frame should follow the visible
// components, not the length of the crawl. Both are measured while their
// frame is full of words (the short crawl's rounds start again at the same
// moment, before its end comes in), so both show as many components. Each
// figure is the fastest of its rounds (the machine is shared). Goal: the
// long crawl no worse than 2 times the short one. Needs X and GL:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_graphics_ticker
#include "BenchMachine.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kLongComponents = 10000;
constexpr int kShortComponents = 40;
constexpr int kRounds = 7;
constexpr int kFramesPerRound = 250;
constexpr double kFrameDuration = 1.0 / 25.0;

// Ten words each wider than a run (150 points at 40), so every word is a
// component of its own.
const char *const kWords[] = {"broadcasting", "programming", "transmission", "newsreading", "weatherwatch",
                              "headlineshow", "scoreboards", "stockmarkets", "trafficnews", "countdowners"};

QString crawlText(int words)
{
    QString text;
    for (int k = 0; k < words; ++k)
        text += QString::fromLatin1(kWords[k % 10]) + QLatin1Char(' ');
    return text;
}

std::shared_ptr<KVRCGTickerItem> ticker(int words)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 0, 1920, 80));
    item->setSpeed(250);
    item->setText(crawlText(words));
    return item;
}

// Microseconds per prepareForTime, the fastest round; the crawl advances
// from `time` one frame at a time across the rounds, or starts each round
// again from `time` when `restart`.
double usPerFrame(KVROpenGLContext &context, KVRCGTickerItem &item, double &time, int rounds = kRounds,
                  bool restart = false)
{
    double best = 1e300;
    const double start = time;
    for (int round = 0; round < rounds; ++round) {
        if (restart)
            time = start;
        const auto begin = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFramesPerRound; ++frame) {
            item.prepareForTime(time);
            context.cleanup();
            time += kFrameDuration;
        }
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
        best = std::min(best, spent.count() / kFramesPerRound);
    }
    return best;
}

// Until no texture of the tickers' sub-items is being drawn.
void waitForTextureDrawings(const std::vector<std::shared_ptr<KVRCGTickerItem>> &tickers)
{
    const auto drawing = [&] {
        for (const auto &ticker : tickers) {
            for (const auto &subItem : ticker->tickerSubItems() + ticker->reusableTickerSubItems()) {
                for (const auto &texture : {subItem->texture(), subItem->textureToUpdate()}) {
                    if (texture && texture->state() == KVRTextureState::PreparingData)
                        return true;
                }
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (drawing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans"), KVRCGTextItem::kFontNameDefaultKey, false);
    KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
    auto context = std::make_shared<KVROpenGLContext>();
    if (!context->isValid()) {
        std::fprintf(stderr, "no GL 3.3 core context\n");
        return 1;
    }

    const auto layoutStart = std::chrono::steady_clock::now();
    auto longCrawl = ticker(kLongComponents);
    const std::chrono::duration<double> layout = std::chrono::steady_clock::now() - layoutStart;
    auto shortCrawl = ticker(kShortComponents);
    std::printf("components: %lld and %lld (layout of the long crawl %.2f s); periods %.1f s and %.1f s\n",
                static_cast<long long>(longCrawl->textComponents().size()),
                static_cast<long long>(shortCrawl->textComponents().size()), layout.count(),
                longCrawl->tickerDuration(), shortCrawl->tickerDuration());

    std::unique_lock hold(*context);
    longCrawl->setOpenGLContext(context);
    shortCrawl->setOpenGLContext(context);
    // Both from a moment their windows are full; the long crawl from its
    // middle. The short crawl's words fill the frame from 1920 / 250 = 7.7 s
    // until its last word comes in, after its 10 s rounds.
    double shortTime = 10.0;
    double longTime = longCrawl->tickerDuration() / 2.0;
    // Warm-up: the first window of the long crawl is found from (0, 0).
    usPerFrame(*context, *longCrawl, longTime, 1);
    usPerFrame(*context, *shortCrawl, shortTime, 1, true);

    const double longUs = usPerFrame(*context, *longCrawl, longTime);
    const double shortUs = usPerFrame(*context, *shortCrawl, shortTime, kRounds, true);
    bench::printMachine();
    std::printf("prepareForTime per frame: %d components %.1f us, %d components %.1f us\n", kLongComponents, longUs,
                kShortComponents, shortUs);
    std::printf("components on display at the end: %llu and %llu\n",
                static_cast<unsigned long long>(longCrawl->tickerTextComponentsRange().length),
                static_cast<unsigned long long>(shortCrawl->tickerTextComponentsRange().length));
    std::printf("ratio long / short: %.2f (goal: no worse than 2)\n", longUs / shortUs);
    // Sub-items' textures are drawn on a worker: one still drawing after
    // main returns paints while the application and the toolkit's thread
    // pool (which its painter uses) are torn down, and the exit crashes.
    // Wait for every drawing in flight, then end the pool's threads.
    hold.unlock();
    waitForTextureDrawings({longCrawl, shortCrawl});
    longCrawl.reset();
    shortCrawl.reset();
    {
        std::lock_guard cleaning(*context);
        context->cleanup();
    }
    context.reset();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
