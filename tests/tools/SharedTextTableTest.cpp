// The table that keeps one copy of each clip, playlist and action name of an
// as-run analysis: numbers in order of first appearance, look-ups of texts
// absent or present, across the table's growth, for texts that differ only
// in their length or their last character, and for texts longer than the
// lengths a slot holds.

#include "tools/SharedTextTable.h"

#include <gtest/gtest.h>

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
