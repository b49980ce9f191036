// A clip session let go in the background (as an engine lets its read-ahead
// go at its stop) just as the application ends: the application's end waits
// for its release, so that the process never ends with the codec's threads
// in the middle of their teardown.

#include "ChildRun.h"
#include "TestSupport.h"
#include "tests/doubles/SessionTestSupport.h"

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char *const kChildVariable = "VANTELO_TEST_SESSION_RELEASED_AS_THE_APPLICATION_GOES";

// This test program doubles as the child: started with the variable set, it
// plays the scene and ends before any test runs. Exit 0: no decoder was left
// once the application object had gone.
const int kChildExit = [] {
    if (!vantelo::test::isChildRun(kChildVariable))
        return 0;
    int argc = 1;
    char program[] = "session-teardown";
    char *argv[] = {program, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    const auto fail = [](const char *what) {
        std::fprintf(stderr, "child: %s\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    };
    const platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.consumer"));
    const auto delegate = std::make_shared<sessiontest::RecordingSessionDelegate>(queue);
    // A frame-threaded codec: its threads are what a cut-short teardown leaves.
    auto session = KVRDecompressionSession::createWithFileURL(
        QUrl::fromLocalFile(vantelo::test::fixturePath(QStringLiteral("h264_longgop_index.mov"))), delegate, queue);
    if (!session || !delegate->waitFor(QStringLiteral("initialize")))
        fail("the clip did not open");
    if (!sessiontest::onQueue(queue, [&] { return session->startBuffering(); }) || !delegate->waitFor(QStringLiteral("ready")))
        fail("the clip did not buffer");

    KVRDecompressionSession::discardInBackground(std::move(session), nullptr);
    app.reset();
    const int left = KVRDecoderProtocol::liveDecoderCount();
    std::fprintf(stderr, "child: %d decoder(s) alive once the application object had gone\n", left);
    std::fflush(stderr);
    std::_Exit(left == 0 ? 0 : 2);
}();

TEST(KVRDecompressionSessionTeardown, ASessionLetGoAsTheApplicationEndsIsReleasedBeforeIt)
{
    vantelo::test::expectChildRunEndsWell(kChildVariable);
}

} // namespace
