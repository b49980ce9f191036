#pragma once

#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QString>

#include <memory>

namespace decodingtest {

// A movie reader of the file, loaded: waits (at most 60 s) for the load's
// handler, which runs on the reader's own queue. Fails the test when the
// handler is not called.
std::shared_ptr<KVRFFmpegMovieAssetReader> loadedMovieReader(const QString &path, bool withMetadata = false);

// Loads a reader (any kind) and waits for its handler; false when it never came.
bool loadAndWait(KVRAssetReader &reader, bool withMetadata = false);

using vantelo::test::TechnicalLogWindow;

} // namespace decodingtest
