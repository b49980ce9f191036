#include <gtest/gtest.h>

#include "TestSupport.h"
#include "fuzz/FuzzTargets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vantelo::test;

namespace {

std::vector<std::string> targetNames()
{
    std::vector<std::string> names;
    for (const fuzz::Target &target : fuzz::targets())
        names.emplace_back(target.name);
    return names;
}

class FuzzTarget : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        setenv("VANTELO_FIXTURES_DIR", QFile::encodeName(fixturePath(QString())).constData(), 1);
        fuzz::setUp();
        target = fuzz::targetNamed(QString::fromStdString(GetParam()));
        ASSERT_NE(target, nullptr);
    }

    const fuzz::Target *target = nullptr;
};

} // namespace

// Every input that once crashed or hung a reader is kept under
// fuzz/regressions/<target>/ (as hex where it is not text). Each now gives a
// clean error, at once, and the process lives. "@FIFO@" in a case stands for
// a pipe with no writer, made here.
TEST(FuzzRegressions, KeptCasesGiveCleanErrors)
{
    setenv("VANTELO_FIXTURES_DIR", QFile::encodeName(fixturePath(QString())).constData(), 1);
    fuzz::setUp();
    const QString fifo = makeTempFolder(QStringLiteral("kept")) + QStringLiteral("/pipe");
    ASSERT_TRUE(makeFifo(fifo));
    const QDir regressions(sourcePath(QStringLiteral("fuzz/regressions")));
    int kept = 0;
    for (const QString &targetName : regressions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const fuzz::Target *target = fuzz::targetNamed(targetName);
        ASSERT_NE(target, nullptr) << "no target " << targetName.toStdString() << " for its kept cases";
        for (const QString &name : QDir(regressions.filePath(targetName)).entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE((targetName + QLatin1Char('/') + name).toStdString());
            QByteArray input = regressionCase(targetName, name);
            ASSERT_FALSE(input.isEmpty());
            input.replace("@FIFO@", QFile::encodeName(fifo));
            platform::Error error;
            const bool ended = endsWithin(std::chrono::seconds(30), [&] { error = target->run(input); }, fifo);
            EXPECT_TRUE(ended);
            EXPECT_TRUE(error) << "the kept case was taken as good input";
            EXPECT_FALSE(error.description().isEmpty());
            ++kept;
        }
    }
    EXPECT_GT(kept, 0);
}

// The seeds the fuzzer starts from (made by the program's own writers, and
// the clips of the fixture script for media) go through every target within
// time: the targets stay runnable as the readers change.
TEST_P(FuzzTarget, SeedsAreReadWithinTime)
{
    const QList<QByteArray> seeds = target->seeds();
    for (qsizetype index = 0; index < seeds.size(); ++index) {
        SCOPED_TRACE(index);
        QElapsedTimer timer;
        timer.start();
        (void)target->run(seeds.at(index));
        EXPECT_LT(timer.elapsed(), 60000);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, FuzzTarget, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });
