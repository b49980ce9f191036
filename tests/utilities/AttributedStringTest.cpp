#include "KVRIOLib/Utilities/AttributedString.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace {

QTextCharFormat weight(int value)
{
    QTextCharFormat format;
    format.setFontWeight(value);
    return format;
}

} // namespace

// A substring keeps the parts of the format ranges over its characters,
// moved to its own positions and in their order, so that a later range
// still wins where ranges overlap; ranges are clipped to the text.
TEST(AttributedString, SubstringKeepsTheFormatsOverItsCharacters)
{
    AttributedString text(QStringLiteral("abcdefghij"), weight(100));
    text.setAttributes(weight(700), 2, 4); // c..f
    text.setAttributes(weight(900), 5, 3); // f..h, over the one before

    struct Case
    {
        qsizetype start;
        qsizetype length;
        const char *expected;
        QList<int> weights; // one per character
    };
    const Case cases[] = {
        {0, 10, "abcdefghij", {100, 100, 700, 700, 700, 900, 900, 900, 100, 100}},
        {3, 4, "defg", {700, 700, 900, 900}},
        {5, 1, "f", {900}},
        {8, 50, "ij", {100, 100}},
        {-3, 5, "ab", {100, 100}},
        {4, 0, "", {}},
        {12, 3, "", {}},
        {4, -2, "", {}},
    };
    for (const Case &c : cases) {
        const AttributedString part = text.attributedSubstring(c.start, c.length);
        EXPECT_EQ(part.text, QString::fromLatin1(c.expected)) << c.start << " " << c.length;
        for (qsizetype i = 0; i < part.text.size(); ++i)
            EXPECT_EQ(part.formatAt(int(i)).fontWeight(), c.weights[i]) << c.start << " " << c.length << " @" << i;
        for (const auto &range : part.formats) {
            EXPECT_GE(range.start, 0);
            EXPECT_LE(range.start + range.length, part.text.size());
            EXPECT_GT(range.length, 0);
        }
    }
}

// A text is laid out on one thread while its lines are drawn on others, each
// with its own copy. A format works out its font on first use and keeps it
// inside, in data its copies share: copies first read on several threads at
// once must not all work it out, or the kept font is released twice.
TEST(AttributedString, CopiesReadOnSeveralThreadsAtOnceGiveTheFormatsFont)
{
    // Each hand-over brings a batch of new texts, read by every thread in
    // the same order: each text is first read on several threads at once,
    // and the threads meet once a batch rather than once a text (each
    // meeting waits for all of them to be scheduled, which a busy machine
    // makes slow).
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr int kTextsPerRound = 10;
    std::vector<AttributedString> shared(kTextsPerRound);
    std::vector<std::vector<double>> sizes(kThreads, std::vector<double>(kTextsPerRound));
    std::barrier handOver(kThreads + 1);
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                handOver.arrive_and_wait(); // new texts are ready
                for (int text = 0; text < kTextsPerRound; ++text) {
                    const AttributedString copy = shared[text];
                    sizes[t][text] = copy.formats.first().format.font().pointSizeF();
                }
                handOver.arrive_and_wait(); // read
            }
        });
    }
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int text = 0; text < kTextsPerRound; ++text) {
            const int n = round * kTextsPerRound + text;
            QTextCharFormat format;
            format.setFontPointSize(8 + n % 40);
            format.setFontWeight(n % 2 ? 700 : 400);
            shared[text] = AttributedString(QStringLiteral("line"), format);
        }
        handOver.arrive_and_wait();
        handOver.arrive_and_wait();
        for (const std::vector<double> &read : sizes) {
            for (int text = 0; text < kTextsPerRound; ++text)
                wrong += read[text] != 8 + (round * kTextsPerRound + text) % 40;
        }
    }
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
}
