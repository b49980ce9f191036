#pragma once

#include "KVRIOLib/render/KVROpenGLImageDelegate.h"
#include "KVRIOLib/render/KVROpenGLImageTexture.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// An image sequence (numbered image files played as an animation) in one
// GL_TEXTURE_2D_ARRAY, one RGBA layer per image, all of the size of the
// first image as its file's header gives it. The whole sequence lives on the
// graphics card, so it takes at most max(1, floor(200 MiB / (width x height
// x 4))) images; a longer list is cut and sizeErrorString() says so.
//
// The pixels of every image are prepared on a background queue
// (prepareData); the rendering thread then uploads one image per call
// (uploadNextTexture), strictly in index order, so that a long sequence
// fills the array over several frames and one rendered frame never uploads
// more than one layer. An image of another size is warned about at
// preparation and replaced at upload by the last image of the right size
// (error 5). Each image is an image texture used only as a pixel source: it
// never gets a GL texture of its own.
//
// The array is the delegate of its first image texture: it passes that
// image's openGLImageTexture on to its own delegate and drops the image's
// warnings and errors. The size warnings come from the array itself.
//
// Threads: prepareData runs on one background queue and makes no GL call;
// generateTexture, uploadNextTexture, uploadTextureDataForIndex and
// cleanTexture run with the context locked and current. The image
// textures' states are the only hand-over between the two sides. Owners
// queue the array with KVROpenGLContext::addTextureToDelete, whose cleanup
// calls cleanTexture on the rendering thread, and cancel its preparation
// when they let it go: the job preparing it may keep it a little longer.
class KVROpenGLTextureArray : public KVROpenGLImageTexture, public KVROpenGLImageDelegate
{
public:
    static inline const QString kErrorDomain = QStringLiteral("KVROpenGLTextureArray");
    enum ErrorCode : int {
        AlreadyGenerated = 0,    // "Texture Already Generated"
        InvalidTextureSize = 1,  // "Invalid Texture Size"
        InvalidTextureCount = 2, // "Invalid Texture Count"
        PrepareInvalidIndex = 3, // "Prepare Data Invalid index (%lu)"
        UploadInvalidIndex = 4,  // "Upload Texture Data Invalid index (%lu)"
        UploadImageSize = 5,     // "Upload Texture Image Size (%lu)"
    };
    // The pixel bytes a sequence may hold on the graphics card: 200 MiB.
    static constexpr double kMaximumBytes = 209715200.0;

    // One image texture per URL, in playing order, up to the capacity; the
    // size of the first URL's image.
    explicit KVROpenGLTextureArray(const QList<QUrl> &urls);
    // Detaches itself from its image textures.
    ~KVROpenGLTextureArray() override;

    // Creates the array's storage, width x height x count layers of RGBA8,
    // and leaves it bound; the state does not change. Errors: a GL name
    // already present (0), a side not above 0 or above the largest texture
    // side (1), no images or more than GL's layer limit (2).
    bool generateTexture(platform::Error *error = nullptr) override;
    bool is3DTextureGenerated() const { return m_3DTextureGenerated; }

    // State PreparingData; every image prepared in index order (a failure
    // goes to the console as "error: <description>"); state DataReady.
    // Always true; the error is not written. After cancelPreparation it
    // stops before the next image and leaves state Empty.
    bool prepareData(platform::Error *error = nullptr) override;
    // For an owner that lets the array go: a preparation under way ends
    // after the image it is reading, and none starts again (any thread).
    void cancelPreparation() { m_preparationCancelled.store(true); }
    bool isPreparationCancelled() const { return m_preparationCancelled.load(); }
    // The image texture's preparation (its error is this one's); when the
    // prepared image's size differs from the array's, the array's delegate
    // gets the warning "Size of texture at path <path> is <w>x<h> instead
    // of <w>x<h>". An index at or beyond the count: error 3.
    bool prepareDataForImageAtIndex(uint64_t index, platform::Error *error = nullptr);

    // Uploads the image after the last uploaded one when its data is ready
    // (a failure goes to the console) and makes it the last uploaded, also
    // after a failure: true. False, with nothing done, when there is no
    // next image or its data is not ready.
    bool uploadNextTexture();
    // Fills layer index (creating the storage first when there is none).
    // An index at or beyond the count: error 4. An image of another size:
    // error 5, and the layer is filled from the last image of the right
    // size, or from the first image when there is none yet (as much of it
    // as the layer and that image share). An image whose data is not ready
    // is never read: error 4 unless error 5 applies. Storage that cannot be
    // made: its error, nothing uploaded. No current context: nothing
    // uploaded, false.
    bool uploadTextureDataForIndex(uint64_t index, platform::Error *error = nullptr);

    int64_t lastUploadedTextureIndex() const { return m_lastUploadedTextureIndex.load(); }
    uint64_t textureCount() const { return m_textureCount; }
    // The image texture's state; KVRTextureState{0} past the end.
    KVRTextureState stateForTextureAtIndex(uint64_t index) const;

    // Every image texture cleaned (state Empty, image released), then the
    // array texture deleted (name 0, not generated), no image uploaded
    // (index -1). The array's own state does not change.
    void cleanTexture() override;

    // The warning of a cut sequence; null when every image was taken.
    QString sizeErrorString() const { return m_sizeErrorString; }
    QList<QUrl> URLs() const;

    // As the first image texture's delegate.
    void openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad, const platform::Error &error) override;
    void addWarningMessage(const QString &message, KVROpenGLImageTexture *texture) override;
    void addErrorMessage(const QString &message, KVROpenGLImageTexture *texture) override;

private:
    std::vector<std::shared_ptr<KVROpenGLImageTexture>> m_imageTextures; // fixed after construction
    // The last image whose size matched; the rendering thread only.
    std::shared_ptr<KVROpenGLImageTexture> m_lastValidUploadedTexture;
    uint64_t m_textureCount = 0;
    std::atomic<int64_t> m_lastUploadedTextureIndex{-1};
    bool m_3DTextureGenerated = false; // the rendering thread only
    std::atomic<bool> m_preparationCancelled{false};
    QString m_sizeErrorString;         // fixed after construction
};
