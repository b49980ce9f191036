#include "DecodingTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <future>

namespace decodingtest {

bool loadAndWait(KVRAssetReader &reader, bool withMetadata)
{
    auto called = std::make_shared<std::promise<void>>();
    std::future<void> done = called->get_future();
    reader.loadInfoWithMetadata(withMetadata, [called]() { called->set_value(); });
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

std::shared_ptr<KVRFFmpegMovieAssetReader> loadedMovieReader(const QString &path, bool withMetadata)
{
    auto reader = KVRFFmpegMovieAssetReader::create(QUrl::fromLocalFile(path));
    EXPECT_TRUE(loadAndWait(*reader, withMetadata)) << qPrintable(path);
    return reader;
}

namespace {
QString newMarker()
{
    return QStringLiteral("marker ") + QUuid::createUuid().toString();
}
} // namespace

TechnicalLogWindow::TechnicalLogWindow()
    : m_begin(newMarker())
{
    // The log writes its file once someone receives its displayed messages,
    // as the application does from start-up on.
    static KVRLogControllerDelegate receiver;
    if (KVRLogController::sharedLogController().logDelegate() != &receiver)
        KVRLogController::sharedLogController().setLogDelegate(&receiver);
    KVRLogController::logMessage(m_begin, 2, false);
}

QString TechnicalLogWindow::linesSoFar() const
{
    const QString end = newMarker();
    KVRLogController::logMessage(end, 2, false);
    QString text;
    vantelo::test::spinUntil(
        [&] {
            QFile file(KVRLogController::sharedLogController().lastTechnicalLogFilePath());
            if (!file.open(QIODevice::ReadOnly))
                return false;
            text = QString::fromUtf8(file.readAll());
            return text.contains(end);
        },
        std::chrono::seconds(20));
    const qsizetype from = text.indexOf(m_begin);
    const qsizetype to = text.indexOf(end);
    return from < 0 || to < 0 ? QString() : text.mid(from + m_begin.size(), to - from - m_begin.size());
}

} // namespace decodingtest
