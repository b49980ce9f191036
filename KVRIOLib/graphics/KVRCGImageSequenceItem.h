#pragma once

#include "KVRIOLib/graphics/KVRCGImageItem.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVROpenGLTextureArray;

// An image item that plays a run of numbered image files ("shot_1.png",
// "shot_2.png", ...) as an animation: the "imageSequence" element of
// graphics projects. The user picks one file; the item finds its numbered
// siblings in the same folder and loads them, at most kMaximumFiles, into
// one KVROpenGLTextureArray (one layer per image), which is its drawn
// texture: it has no image textures of its own. Each image is held for
// framesPerImage output frames of the project's display mode; the sequence
// loops or stops on its last image.
//
// Base names: fileNameByDeletingEndNumber takes the extension and the
// whole run of decimal digits at the end of the name away; what is left,
// separators included, is the base name ("shot_12.png" -> "shot_", 12;
// "logo.png" -> "logo", 0). Files of one sequence share it.
//
// Threads.
// - setFileURL runs on the main thread; while the item has a GL context it
//   holds that context's lock for the whole swap of arrays, so a frame
//   never sees half a sequence. The old array's GL texture goes to the
//   context's deferred deletion.
// - Decoding (the array's prepareData) runs on the default global queue
//   and touches only the array's image textures; it holds the array until
//   it ends, never the item, and marks the item ready for playback after
//   when the item is still there. An array the item lets go (replaced, or
//   the item destroyed) has its decoding cancelled, and its delegate
//   cleared, which waits for a call into the item under way: nothing of a
//   released item's loading reaches it afterwards.
// - prepareForTime, the uploads (one layer per frame) and drawing run on
//   the rendering thread holding the context, as for every item.
// - The array reference is read and replaced under its own mutex, so any
//   thread may ask for fileURLs, imageCount or loopDuration.
class KVRCGImageSequenceItem : public KVRCGImageItem
{
public:
    explicit KVRCGImageSequenceItem(ConstructionKey key) : KVRCGImageItem(key) {}
    ~KVRCGImageSequenceItem() override;

    static constexpr int kMaximumFiles = 2048;
    static inline const QString kLoopKey = QStringLiteral("loop");
    static inline const QString kFramesPerImageKey = QStringLiteral("framesPerImage");
    static inline const QString kCurrentIndexKey = QStringLiteral("currentIndex");

    // --- The sequence ---------------------------------------------------------------------

    // Nothing for the current URL. Else the image item's own setFileURL,
    // then the sequence of the file: a new array over its first
    // kMaximumFiles files (the array's own cut becomes a warning), the
    // natural size of the array, and the asset identity of all its files.
    // A file that gives no sequence (a folder, no image, no readable kind)
    // keeps the current array.
    void setFileURL(const QUrl &url) override;
    // The array's files, in layer order; empty without an array.
    bool hasFileURLs() const override { return true; }
    QList<QUrl> fileURLs() const override;
    // The files of the picked file's sequence, sorted by number: the
    // regular, non-hidden image files directly in its folder with its base
    // name. Empty for a folder, a file whose kind cannot be read, or one
    // that is not an image.
    static QList<QUrl> urlsForImageSequenceWithFileURL(const QUrl &url);
    // The name without its extension and its final run of digits; that
    // number in *endNumber when given (0 without final digits).
    static QString fileNameByDeletingEndNumber(const QString &fileName, int64_t *endNumber = nullptr);
    // Display name = the base name of fileURL with "_" shown as " ".
    void updateDisplayNameBasedOnPath();
    // The array in use (null before a sequence is loaded).
    std::shared_ptr<KVROpenGLTextureArray> textureArray() const;

    // --- Playing -------------------------------------------------------------------------------

    uint32_t framesPerImage() const override { return m_framesPerImage.load(); }
    // 0 is stored as 1.
    void setFramesPerImage(uint32_t value);
    bool loop() const override { return m_loop.load(); }
    void setLoop(bool value);
    // The layer shown.
    uint64_t currentIndex() const { return m_currentIndex.load(); }
    // The array's image count (0 without an array).
    uint32_t imageCount() const override;
    // framesPerImage x imageCount / the project's frame rate, in seconds;
    // 1.0 without a frame rate.
    double loopDuration() const override;

    // KVRShaderTexture becomes KVRShaderTextureArray: the image item's load
    // outcome asks for the former.
    void setShaderID(KVRShaderID value) override;

    // --- Per-frame path (rendering thread, holding the context) ----------------------------------

    // Chooses currentIndex for the time (kept outside the item's span),
    // then the image item's preparation.
    void prepareForTime(double time) override;
    // When a texture update is marked: decodes all images on the default
    // global queue, then marks the item ready for playback.
    void performCoreGraphicUpdates() override;
    // At most one layer per call; drawing starts once the layer to show is
    // on the graphics card.
    void performNewTextureUpload() override;
    // The array is never swapped with a second texture.
    void updateLastTextureVersion() override {}
    void setupShader(KVRGraphicContext &context) override;
    void setupShader(KVRGraphicContext &context, const float *mvp, double opacity, uint64_t layerIndex);
    // The selection frame's translucent preview shows the current layer, at a
    // fixed 0.7 opacity (the argument is not used, as in the base item).
    bool hasSelectionPreviewTexture() const override;
    void renderSelectionTextureInGraphicContext(KVRGraphicContext &context, double opacity) override;

    // The first image's outcome, passed on by the array: as for an image,
    // except that drawing waits for the upload of the layer to show.
    void openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad, const platform::Error &error) override;

    // --- Kind ------------------------------------------------------------------------------------------

    KVRTextureClass textureClass() const override { return {}; }
    QString CGItemTypeKey() const override { return QStringLiteral("imageSequence"); }
    // "ImageSequenceItemOffState" and "ImageSequenceItemOnState", looked up once.
    QImage iconImage() const override;
    QImage selectedIconImage() const override;

    // --- Stored forms, undo ----------------------------------------------------------------------

    // The image element renamed "imageSequence" with "loop" and
    // "framesPerImage" appended.
    platform::XmlElement XMLElement() const override;
    // The image item's and "loop", "framesPerImage".
    QSet<QString> keysForValuesToObserveForUndo() const override;
    // "Image Sequence Loop", "Image Sequence fpi".
    QString presentablePropertyNameForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    QVariant valueForKey(const QString &key) const override;

protected:
    void init() override;
    // The image item's reading (which loads the sequence), then loop and
    // framesPerImage when present.
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRCGImageSequenceItem>(ConstructionKey{});
    }

private:
    // False when the URL gives no sequence (the current array stays).
    bool replaceArray(const QUrl &url);
    double projectFrameRate() const;

    std::mutex m_sequenceLock;      // serialises setFileURL; taken before the GL context's lock
    mutable std::mutex m_arrayLock; // guards m_array (the reference only)
    std::shared_ptr<KVROpenGLTextureArray> m_array;

    std::atomic<uint32_t> m_framesPerImage{1};
    std::atomic<bool> m_loop{true};
    std::atomic<uint64_t> m_currentIndex{0};
};
