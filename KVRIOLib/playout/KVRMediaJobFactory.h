#pragma once

#include "KVRIOLib/decoding/KVRAssetThumbnailGenerator.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"

#include <QUrl>

#include <functional>
#include <memory>

class KVRAssetReader;

// Where the engines' media jobs get their readers and thumbnail generators.
// The real ones by default; tests put in their own (a reader that waits on
// a latch, one that never answers) through KVREngineBase::setMediaJobFactory.
struct KVRMediaJobFactory
{
    // One thumbnail request to a generator made for a file: dimensions, time
    // in seconds, precise flag, format code, and the completion that takes the
    // generator's two results.
    using ThumbnailRequest = std::function<void(KVRDimensions dimensions, double seconds, bool precisely,
                                                int32_t format, KVRAssetThumbnailGenerator::CompletionHandler)>;

    // A reader for the file, not loaded yet; null when no reader takes it.
    // Default: KVRAssetReader::assetReaderWithFileURL.
    std::function<std::shared_ptr<KVRAssetReader>(const QUrl &fileURL)> assetReaderWithFileURL;

    // A thumbnail generator for the file, as the request it answers; empty
    // when the file cannot be opened. Default: a KVRAssetThumbnailGenerator,
    // which holds itself for as long as a request runs; none when no reader
    // takes the file.
    std::function<ThumbnailRequest(const QUrl &fileURL)> thumbnailGeneratorWithFileURL;

    // The real readers and generators.
    static KVRMediaJobFactory defaultFactory();
};
