/*
 * Turns a reader's callback-style load into a blocking call: the handler fulfils a promise while
 * the calling thread waits on its future.
 */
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
    // The handler's lambda shares ownership, so a handler arriving after the timeout still finds a
    // live promise.
    auto called = std::make_shared<std::promise<void>>();
    std::future<void> done = called->get_future();
    reader.loadInfoWithMetadata(withMetadata, [called]() { called->set_value(); });
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

std::shared_ptr<KVRFFmpegMovieAssetReader> loadedMovieReader(const QString &path, bool withMetadata)
{
    auto reader = KVRFFmpegMovieAssetReader::create(QUrl::fromLocalFile(path));
    // A non-fatal check: after a timeout the reader is still returned.
    EXPECT_TRUE(loadAndWait(*reader, withMetadata)) << qPrintable(path);
    return reader;
}

} // namespace decodingtest
