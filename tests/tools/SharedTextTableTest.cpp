// The table that keeps one copy of each clip, playlist and action name of an
// as-run analysis: numbers in order of first appearance, look-ups of texts
// absent or present, across the table's growth, for texts that differ only
// in their length or their last character, and for texts longer than the
// lengths a slot holds; snapshots read on another thread while the table
// grows.

#include "tools/SharedTextTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tools::SharedTextTable;

TEST(SharedTextTableTest, EachTextIsNumberedOnceInOrderOfFirstAppearanceAndFoundAgainAfterGrowth)
{
    const QString longText(70000, QLatin1Char('x'));
    QString longTextOtherEnd = longText;
    longTextOtherEnd.back() = QLatin1Char('y');
    // Texts a careless comparison would take for one another.
    const std::vector<QString> tricky = {
        QString(),        QStringLiteral("A"),  QStringLiteral("AB"), QStringLiteral("B"),
        QStringLiteral("ABCDEFGH"), QStringLiteral("ABCDEFGI"), QStringLiteral("ABCDEFGH "),
        QStringLiteral("é"), longText, longTextOtherEnd, longText + QLatin1Char('x'),
    };

    SharedTextTable table;
    EXPECT_EQ(table.find(QStringLiteral("A")), -1) << "an empty table holds nothing";

    std::vector<QString> expected;
    const auto add = [&](const QString &text) {
        const int32_t id = table.insert(text);
        if (id == int32_t(expected.size()))
            expected.push_back(text);
        ASSERT_LT(id, int32_t(expected.size()));
        EXPECT_EQ(expected[size_t(id)], text);
    };
    for (const QString &text : tricky)
        add(text);
    // Enough names to grow the table many times, each met twice, with the
    // tricky ones again in between.
    for (int round = 0; round < 2; ++round) {
        for (int index = 0; index < 5000; ++index) {
            add(QStringLiteral("Clip %1 (H.264 1920x1080 - AAC - 30.00)").arg(index));
            if (index % 1000 == 0) {
                for (const QString &text : tricky)
                    add(text);
            }
        }
    }

    ASSERT_EQ(table.size(), int32_t(expected.size()));
    EXPECT_EQ(table.size(), int32_t(tricky.size()) + 5000);
    for (int32_t id = 0; id < table.size(); ++id) {
        EXPECT_EQ(table.text(id), expected[size_t(id)]);
        EXPECT_EQ(table.find(expected[size_t(id)]), id);
    }
    EXPECT_EQ(table.find(QStringLiteral("Clip 5000 (H.264 1920x1080 - AAC - 30.00)")), -1);
    EXPECT_EQ(table.find(QString(69999, QLatin1Char('x'))), -1);

    table.clear();
    EXPECT_EQ(table.size(), 0);
    EXPECT_EQ(table.find(QStringLiteral("A")), -1);
    EXPECT_EQ(table.insert(QStringLiteral("B")), 0);
}

TEST(SharedTextTableTest, ASnapshotFindsTheTableNumbersOfWhatItHeldOnAnotherThreadWhileTheTableGrows)
{
    const auto clip = [](int index) { return QStringLiteral("Clip %1 (H.264 1920x1080 - AAC - 30.00)").arg(index); };
    const QString longText(70000, QLatin1Char('x'));
    SharedTextTable table;
    EXPECT_EQ(table.snapshot()->find("A", SharedTextTable::hashOfUtf8("A")), -1) << "an empty table's snapshot";
    table.insert(QString());
    table.insert(longText);
    for (int index = 0; index < 3000; ++index)
        table.insert(clip(index));
    const std::shared_ptr<const SharedTextTable::Snapshot> snapshot = table.snapshot();
    ASSERT_EQ(snapshot->size(), 3002);

    // Looked up on a thread of its own while this one adds three times as
    // many texts, growing the table twice.
    int wrong = 0;
    std::thread reader([&] {
        for (int round = 0; round < 3; ++round) {
            for (int index = 0; index < 6000; ++index) {
                const QByteArray utf8 = clip(index).toUtf8();
                const int32_t found = snapshot->find(utf8, SharedTextTable::hashOfUtf8(utf8));
                if (found != (index < 3000 ? index + 2 : -1))
                    ++wrong;
            }
            const int32_t empty = snapshot->find(QByteArrayView(), SharedTextTable::hashOfUtf8(QByteArrayView()));
            if (empty != 0)
                ++wrong;
        }
    });
    for (int index = 3000; index < 12000; ++index)
        table.insert(clip(index));
    reader.join();
    EXPECT_EQ(wrong, 0);

    // Numbers found in it are the table's, now as then; a text longer than
    // a slot holds is left to the table.
    for (const int index : {0, 1, 2999}) {
        const QByteArray utf8 = clip(index).toUtf8();
        EXPECT_EQ(snapshot->find(utf8, SharedTextTable::hashOfUtf8(utf8)), table.find(clip(index)));
    }
    const QByteArray longUtf8 = longText.toUtf8();
    EXPECT_EQ(snapshot->find(longUtf8, SharedTextTable::hashOfUtf8(longUtf8)), -1);
    EXPECT_EQ(table.find(longText), 1);
}
