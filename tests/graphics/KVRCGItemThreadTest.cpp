// An item edited on the main thread while another thread reads it, as the
// rendering and drawing queues do. Under ThreadSanitizer this shows the
// colour and geometry setters race with no reader; in any build, no reader
// sees a value half written.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

TEST(GraphicItemThreads, EditsOnTheMainThreadRaceNoReader)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 100, 50));
    const Color first = Color::calibratedRGB(1, 0, 0, 1);
    const Color second = Color::deviceRGB(0, 0, 1, 0.5);
    const QRectF frames[2] = {QRectF(0, 0, 100, 50), QRectF(10, 20, 100, 50)};

    // Readers of their own, so that one reader's locking orders nothing for
    // another; each starts before the first edit.
    std::atomic<bool> done{false};
    std::atomic<int> tornColours{0};
    std::atomic<int> strangeFrames{0};
    std::latch started(4);
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
        started.count_down();
        while (!done.load()) {
            const Color color = item->color();
            if (!(color == first || color == second || color == Color::calibratedRGB(1, 1, 1, 1)))
                ++tornColours;
        }
    });
    readers.emplace_back([&] {
        started.count_down();
        while (!done.load()) {
            const Color selection = item->selectionColor();
            if (!(selection == first || selection == second || selection == KVRCGItem::defaultSelectionStrokeColor()))
                ++tornColours;
            (void)item->displayName();
            (void)item->tileSize();
        }
    });
    readers.emplace_back([&] {
        started.count_down();
        while (!done.load()) {
            const QRectF frame = item->frame();
            if (frame.height() != 50 || (frame.width() != 100 && frame.width() != 200))
                ++strangeFrames;
            (void)item->anchorPoint();
            (void)item->outerFrame();
            (void)item->animationBox();
            (void)item->selectionRect();
            (void)item->textureRect();
            (void)item->translationX();
        }
    });
    readers.emplace_back([&] {
        started.count_down();
        while (!done.load()) {
            (void)item->vertexPositions();
            (void)item->textureCoordinates();
            (void)item->selectionPositions();
            (void)item->pendingUpdates();
        }
    });
    started.wait();

    for (int round = 0; round < 2000; ++round) {
        const int which = round % 2;
        item->setColor(which ? first : second);
        item->setSelectionColor(which ? second : first);
        item->setFrame(frames[which]);
        item->setWidth(which ? 200 : 100);
        item->setTextureRect(QRectF(0, 0, which ? 0.5 : 1.0, 1));
        item->setFlipTextureHorizontally(which);
        item->setNaturalScissorBox(which ? QRectF(1, 1, 2, 2) : KVRCGItem::kNoBox);
        item->setDisplayName(which ? QStringLiteral("one") : QStringLiteral("two"));
    }
    done = true;
    for (std::thread &reader : readers)
        reader.join();

    EXPECT_EQ(tornColours.load(), 0);
    EXPECT_EQ(strangeFrames.load(), 0);
    EXPECT_EQ(item->color(), first);
    EXPECT_EQ(item->frame().width(), 200.0);
}
