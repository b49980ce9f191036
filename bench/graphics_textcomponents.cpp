// Cutting a 20,000-character text into text components (word runs of about
// 150 points, each typeset and measured: advance and ink box) against one
// line of the same text typeset and measured the same way, in one
// QTextLayout, in the same run; the bare layout of that QTextLayout (no
// ink measurement) is printed too. DejaVu Sans Bold 40. Goal: components
// no worse than 3 times the single line.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_graphics_textcomponents
#include "BenchMachine.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"
#include "KVRIOLib/graphics/KVRTypesetLine.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kCharacters = 20000;
// The machine is shared: each figure is the fastest of its rounds, the
// one least disturbed by other work.
constexpr int kRounds = 15;

// Words of 1 to 11 letters, some with a comma or a full stop, from a fixed
// seed: a text of ordinary shape whose words rarely repeat.
QString makeText()
{
    QRandomGenerator random(98);
    QString text;
    while (text.size() < kCharacters) {
        const int letters = 1 + int(random.bounded(11));
        for (int i = 0; i < letters; ++i) {
            const char base = i == 0 && random.bounded(5) == 0 ? 'A' : 'a';
            text += QLatin1Char(char(base + random.bounded(26)));
        }
        const quint32 mark = random.bounded(12);
        if (mark == 0)
            text += QLatin1Char(',');
        else if (mark == 1)
            text += QLatin1Char('.');
        text += QLatin1Char(' ');
    }
    text.truncate(kCharacters);
    return text;
}

double msOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count();
}

double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")) < 0) {
        std::fprintf(stderr, "DejaVu Sans Bold is not installed (fonts-dejavu-core)\n");
        return 1;
    }
    const QFont font = KVRTextAttributes::fontWithName(QStringLiteral("DejaVu Sans Bold"), 40);
    const AttributedString text(makeText(), KVRTextAttributes::attributes(font, Qt::white, Qt::black, -3));

    qsizetype componentCount = 0;
    double lineWidth = 0;
    const auto components = [&] {
        double width = 0;
        componentCount = KVRCGTextItemUtil::textComponentsFromAttributedString(text, &width, 9.0).size();
        lineWidth = width;
    };
    const auto oneLine = [&] {
        const KVRTypesetLine line(text);
        lineWidth = line.advance() + line.imageBounds().width();
    };
    const auto bareLayout = [&] {
        QTextLayout layout(text.text, KVRTextAttributes::layoutFont(text.formats.first().format));
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(16.0e6);
        layout.endLayout();
        lineWidth = line.horizontalAdvance();
    };

    // Warm the font caches of all three alike.
    components();
    oneLine();
    bareLayout();

    std::vector<double> split, single, bare;
    for (int round = 0; round < kRounds; ++round) {
        split.push_back(msOf(components));
        single.push_back(msOf(oneLine));
        bare.push_back(msOf(bareLayout));
    }
    const double splitMs = fastest(split);
    const double singleMs = fastest(single);
    const double bareMs = fastest(bare);
    bench::printMachine();
    std::printf("text: %d characters, DejaVu Sans Bold 40, %lld components\n", kCharacters,
                static_cast<long long>(componentCount));
    std::printf("components (split, typeset, measured): %8.2f ms\n", splitMs);
    std::printf("one line (one QTextLayout, measured):  %8.2f ms\n", singleMs);
    std::printf("bare QTextLayout (laid out only):      %8.2f ms\n", bareMs);
    std::printf("ratio components / one line: %.2f (goal: <= 3)\n", splitMs / singleMs);
    std::printf("ratio components / bare layout: %.2f\n", splitMs / bareMs);
    return 0;
}
