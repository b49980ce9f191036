#include "KVRIOLib/playout/KVRMediaJobFactory.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"

KVRMediaJobFactory KVRMediaJobFactory::defaultFactory()
{
    KVRMediaJobFactory factory;
    factory.assetReaderWithFileURL = [](const QUrl &fileURL) { return KVRAssetReader::assetReaderWithFileURL(fileURL); };
    factory.thumbnailGeneratorWithFileURL = [](const QUrl &fileURL) -> ThumbnailRequest {
        std::shared_ptr<KVRAssetThumbnailGenerator> generator = KVRAssetThumbnailGenerator::create(fileURL);
        // A generator without a reader would answer null at once: the file
        // cannot be opened, and such a request gets no answer at all.
        if (!generator || !generator->asset())
            return {};
        return [generator](KVRDimensions dimensions, double seconds, bool precisely, int32_t format,
                           KVRAssetThumbnailGenerator::CompletionHandler completionHandler) {
            generator->thumbnailWithDimensions(dimensions, seconds, precisely, format, std::move(completionHandler));
        };
    };
    return factory;
}
