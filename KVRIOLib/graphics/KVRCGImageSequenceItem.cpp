/*
 * Plays a run of numbered image files as the layers of one texture array. Setting a file gathers
 * its numbered neighbours, builds a new array and swaps it in under the GL context's lock, with
 * drawing off. The per-frame path then starts one background job that decodes the images, uploads
 * them on later calls, and switches drawing on once the layer for the current index is there. That
 * index follows from the time, the project's frame rate and the frames per image. The array
 * pointer is shared between these threads, so it is read through textureArray(), which copies it
 * under its own lock.
 */
#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"

#include "KVRIOLib/Utilities/GenerateUniqueID.h"
#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/graphics/GLVertex3D.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRDrawingsInFlight.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTextureArray.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/MatrixUtil.h"
#include "platform/Dispatch.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>

namespace {

const QString kImageSequenceLoop = QStringLiteral("Image Sequence Loop");
const QString kImageSequenceFpi = QStringLiteral("Image Sequence fpi");

// Whether the kind of the file is an image kind (or one derived from it).
bool isImageKind(const QMimeType &type)
{
    // An invalid type has no usable name or ancestors, so it is answered before either is asked
    // for.
    if (!type.isValid())
        return false;
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(),
                       [](const QString &each) { return each.startsWith(QLatin1String("image/")); });
}

// A stored Boolean text: "true", "YES", "1"... are yes, anything else no.
bool boolValueOfText(const QString &text)
{
    // Only the first character after trimming decides: "true" and "Yes" are yes, "false", "no" and
    // "0" are no. A leading zero also means no, so "01" is no.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar first = trimmed.at(0);
    return first == QLatin1Char('Y') || first == QLatin1Char('y') || first == QLatin1Char('T')
           || first == QLatin1Char('t') || (first >= QLatin1Char('1') && first <= QLatin1Char('9'));
}

} // namespace

// --- Creation ---------------------------------------------------------------------------------

void KVRCGImageSequenceItem::init()
{
    // The base's init sets the item up for plain textures, so the array shader is chosen after it.
    KVRCGImageItem::init();
    setShaderID(KVRShaderTextureArray);
}

KVRCGImageSequenceItem::~KVRCGImageSequenceItem()
{
    // The array may outlive the item in the GL context's deletion queue and
    // in its decoding job: that job stops after the image it is reading,
    // and clearing the delegate waits for a call into this item under way.
    if (const std::shared_ptr<KVROpenGLTextureArray> array = textureArray()) {
        array->cancelPreparation();
        array->setDelegate(nullptr);
    }
}

QImage KVRCGImageSequenceItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("ImageSequenceItemOffState"));
}

QImage KVRCGImageSequenceItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("ImageSequenceItemOnState"));
}

// --- The sequence ---------------------------------------------------------------------------------

QString KVRCGImageSequenceItem::fileNameByDeletingEndNumber(const QString &fileName, int64_t *endNumber)
{
    // Only the last suffix is cut, then the digits at the end. "shot_0012.png" becomes
    // "shot_0012", the scan stops behind the underscore, and the result is "shot_" with 12 as the
    // number. "0001.png" gives an empty base name, which matches other files named by digits
    // alone.
    const QString name = QFileInfo(fileName).completeBaseName();
    qsizetype start = name.size();
    // isDigit also accepts digits of other scripts, which toLongLong does not parse; the bound of
    // 128 keeps the run to 0 to 9.
    while (start > 0 && name.at(start - 1).isDigit() && name.at(start - 1).unicode() < 128)
        --start;
    if (endNumber) {
        // A name without an end number leaves an empty text here, which does not parse, so it
        // reports 0 just as "shot_0" does.
        bool ok = false;
        const qlonglong number = name.mid(start).toLongLong(&ok);
        // A run too long for 64 bits still names the base; its value is lost.
        *endNumber = ok ? int64_t(number) : 0;
    }
    return name.left(start);
}

QList<QUrl> KVRCGImageSequenceItem::urlsForImageSequenceWithFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    const QFileInfo picked(url.toLocalFile());
    if (!picked.exists() || picked.isDir())
        return {};
    QMimeDatabase kinds;
    // The picked file must itself be an image: a text file beside a
    // sequence gives none.
    if (!isImageKind(kinds.mimeTypeForFile(picked)))
        return {};

    // Files belong together when their names without end number and suffix are equal, upper and
    // lower case told apart. The suffix plays no part: "shot_1.png" and "shot_2.jpg" form one
    // sequence. Gaps in the numbers are not filled; the files found simply follow each other.
    const QString baseName = fileNameByDeletingEndNumber(picked.fileName());
    const QDir folder = picked.absoluteDir();
    if (!folder.isReadable()) {
        KVRConsole::log(QStringLiteral("error %1 for URL %2")
                            .arg(QStringLiteral("the folder cannot be read"),
                                 QUrl::fromLocalFile(folder.absolutePath()).toString()));
        return {};
    }

    // No hidden entries (QDir::Hidden not asked), no folders, no recursion.
    QFileInfoList members;
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() || fileNameByDeletingEndNumber(entry.fileName()) != baseName)
            continue;
        // The kind is asked for after the name has matched, since finding it may mean opening the
        // file.
        if (!isImageKind(kinds.mimeTypeForFile(entry)))
            continue;
        members.append(entry);
    }
    // The folder was listed unsorted, so this sort alone decides the playing order and which files
    // are left when the list is cut to kMaximumFiles.
    std::sort(members.begin(), members.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return StringAdditions::caseInsensitiveCompareWithNumber(a.fileName(), b.fileName())
               == StringAdditions::Ordering::Ascending;
    });

    QList<QUrl> urls;
    urls.reserve(members.size());
    for (const QFileInfo &member : members)
        urls.append(QUrl::fromLocalFile(member.absoluteFilePath()));
    return urls;
}

void KVRCGImageSequenceItem::setFileURL(const QUrl &url)
{
    std::lock_guard serial(m_sequenceLock);
    // An empty URL is never taken as unchanged: fileURL() is empty too while no file is set, and
    // the base still has to turn the empty URL into the file that never loads.
    if (fileURL() == url && !url.isEmpty())
        return;
    // The whole swap under the context's lock: no frame sees half a sequence.
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    // Stays empty without a valid context, and the swap then runs without it. Otherwise the lock
    // is held until the function returns, over the restoring of the flags as well.
    std::unique_lock<KVROpenGLContext> held;
    if (context && context->isValid())
        held = std::unique_lock<KVROpenGLContext>(*context);
    // Both flags are remembered because drawing is switched off here and the base's setFileURL
    // asks for a load of its own. After a successful swap they are not restored: drawing waits for
    // the first upload, and replaceArray has asked for the decoding.
    const bool wasRendering = shouldRender();
    const bool decodePending = shouldUpdateTexture();
    setShouldRender(false);
    if (!replaceArray(url)) {
        // No sequence: the current one plays on as it was.
        setShouldUpdateTexture(decodePending);
        setShouldRender(wasRendering);
    }
}

bool KVRCGImageSequenceItem::replaceArray(const QUrl &url)
{
    // The image item hands its URL to the drawn texture, which must not
    // reach the array: it is detached meanwhile and put back (the old one
    // when no sequence is found).
    const std::shared_ptr<KVROpenGLTextureArray> previous = textureArray();
    setTexture(nullptr);
    // This has to come before the array is made: the base clears the warnings and errors, so a
    // size warning added earlier would be lost. It also keeps the URL and takes an asset identity
    // from the one picked file, which is replaced further down.
    KVRCGImageItem::setFileURL(url);

    const QList<QUrl> found = urlsForImageSequenceWithFileURL(url);
    if (found.isEmpty()) {
        setTexture(previous);
        return false;
    }

    // mid cuts the sorted list at its end and gives the whole list when it is shorter. Files
    // beyond the limit are not counted by imageCount either.
    auto array = std::make_shared<KVROpenGLTextureArray>(found.mid(0, kMaximumFiles));
    if (const QString warning = array->sizeErrorString(); !warning.isNull())
        addWarningMessage(warning, nullptr);
    // The delegate is in place before the array can be seen by other threads, so no decoding
    // starts that could not report its outcome.
    array->setDelegate(this);
    {
        // Only the pointer is changed under this lock. From here on a job still decoding the old
        // array finds that textureArray() is no longer its own and does not report the item ready.
        std::lock_guard lock(m_arrayLock);
        m_array = array;
    }
    // The old array is stopped and cut off from this item before it is handed on. Its GL texture
    // can only be deleted with the context current, so the context gets it for later deletion.
    if (previous) {
        previous->cancelPreparation();
        previous->setDelegate(nullptr);
        if (const std::shared_ptr<KVROpenGLContext> context = openGLContext())
            context->addTextureToDelete(previous);
    }
    setNaturalSize(array->size());
    const QRectF rect = frame();
    // Only a frame with no width and no height takes the natural size; a frame the user or the
    // project has set is kept when the sequence is replaced.
    if (rect.width() == 0.0 && rect.height() == 0.0)
        revertToNaturalSize();
    setTexture(array);
    // The identity covers all files of the array, so two sequences sharing the picked file still
    // differ. Setting a different one empties the wrapper ID, which is why the project reader sets
    // that ID again after the file.
    setAssetUniqueID(GenerateUniqueID::hashStringForFileAtURLs(array->URLs()).value_or(QString()));
    // Raised last, when the new array is in place, so that performCoreGraphicUpdates decodes this
    // one.
    setShouldUpdateTexture(true);
    return true;
}

std::shared_ptr<KVROpenGLTextureArray> KVRCGImageSequenceItem::textureArray() const
{
    std::lock_guard lock(m_arrayLock);
    return m_array;
}

QList<QUrl> KVRCGImageSequenceItem::fileURLs() const
{
    const std::shared_ptr<KVROpenGLTextureArray> array = textureArray();
    return array ? array->URLs() : QList<QUrl>();
}

void KVRCGImageSequenceItem::updateDisplayNameBasedOnPath()
{
    // Example: "/clips/news_open0001.png" gives "news_open" and the name shown is "news open".
    const QString baseName = fileNameByDeletingEndNumber(QFileInfo(fileURL().path()).fileName());
    setDisplayName(QString(baseName).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

// --- Playing -------------------------------------------------------------------------------------

void KVRCGImageSequenceItem::setFramesPerImage(uint32_t value)
{
    // At least 1, because prepareForTime divides by this value; 0 is stored as 1.
    setAtomicAndNotify(kFramesPerImageKey, m_framesPerImage, std::max<uint32_t>(value, 1));
}

void KVRCGImageSequenceItem::setLoop(bool value)
{
    setAtomicAndNotify(kLoopKey, m_loop, value);
}

uint32_t KVRCGImageSequenceItem::imageCount() const
{
    // Unlike a still image, which counts as 1, an item without an array has 0 images. Callers must
    // test for that before taking a remainder or subtracting 1.
    const std::shared_ptr<KVROpenGLTextureArray> array = textureArray();
    return array ? uint32_t(array->textureCount()) : 0;
}

double KVRCGImageSequenceItem::projectFrameRate() const
{
    if (const std::shared_ptr<KVRCGProjectInterface> project = CGProject()) {
        if (const KVRDisplayMode::Ptr mode = project->displayMode())
            return mode->frameRate();
    }
    return 0.0;
}

double KVRCGImageSequenceItem::loopDuration() const
{
    const double rate = projectFrameRate();
    // Without a project or display mode the rate is 0; the answer is then the still image's fixed
    // second instead of a division by zero.
    if (rate == 0.0)
        return 1.0;
    // Example: 50 images of 2 frames each at 25 frames per second last 2 * 50 / 25 = 4 seconds.
    return double(framesPerImage()) * double(imageCount()) / rate;
}

void KVRCGImageSequenceItem::setShaderID(KVRShaderID value)
{
    // Inherited code may ask for the plain texture shader, whose sampler cannot read an array
    // texture. Other shaders, such as the one for the outline of an offline file, pass unchanged.
    KVRCGImageItem::setShaderID(value == KVRShaderTexture ? KVRShaderTextureArray : value);
}

// --- Per-frame path --------------------------------------------------------------------------------

void KVRCGImageSequenceItem::prepareForTime(double time)
{
    const uint32_t count = imageCount();
    // Both ends belong to the window. Outside it the index stays where it was, and with no images
    // there is nothing to choose from.
    if (count > 0 && startOfInTransition() <= time && time <= endOfOutTransition()) {
        const double local = time - startOfInTransition();
        // Example: 1.3 seconds in, at 25 frames per second and 2 frames per image, 25 * 1.3 / 2 =
        // 16.25 gives step 16. With 10 images a looping item shows 16 % 10 = 6, one that does not
        // loop stays on the last, 9. A rate of 0 keeps the first image.
        const int32_t index = int32_t(std::floor(projectFrameRate() * local / double(framesPerImage())));
        const uint64_t step = uint64_t(std::max(index, 0));
        const uint64_t chosen = loop() ? step % count : std::min<uint64_t>(step, count - 1);
        // Observers are told only when another image is due, not on every frame.
        if (chosen != m_currentIndex.load())
            setAtomicAndNotify(kCurrentIndexKey, m_currentIndex, chosen);
    }
    KVRCGImageItem::prepareForTime(time);
}

void KVRCGImageSequenceItem::performCoreGraphicUpdates()
{
    if (!shouldUpdateTexture())
        return;
    // Lowered before the job is queued, so later frames do not start a second decoding of the same
    // array.
    setShouldUpdateTexture(false);
    const std::shared_ptr<KVROpenGLTextureArray> array = textureArray();
    if (!array)
        return;
    // The job holds the array, not the item: an item let go while its
    // images load is destroyed at once and cancels the rest (a job holding
    // it could keep it, and through it the GL context, past its owners and
    // into the process's exit).
    const std::weak_ptr<KVRCGImageSequenceItem> weakSelf =
        std::static_pointer_cast<KVRCGImageSequenceItem>(shared_from_this());
    platform::Dispatch::globalQueue(platform::DispatchPriority::Default)->async([weakSelf, array] {
        // A Drawing that tests false ends the job before any file is read. Otherwise it stays in
        // scope until the job returns and so spans the whole decoding.
        const KVRDrawingsInFlight::Drawing decoding = KVRDrawingsInFlight::begin();
        if (!decoding || array->isPreparationCancelled())
            return;
        array->prepareData();
        // A sequence replaced meanwhile has its own decoding to wait for.
        const std::shared_ptr<KVRCGImageSequenceItem> self = weakSelf.lock();
        if (self && !array->isPreparationCancelled() && self->textureArray() == array)
            self->setIsReadyForPlayback(true);
    });
}

void KVRCGImageSequenceItem::performNewTextureUpload()
{
    const std::shared_ptr<KVROpenGLTextureArray> array = textureArray();
    // Layers become drawable in order. With layers 0 to 4 uploaded, index 3 can be drawn, while
    // index 6 keeps drawing off until layer 6 has arrived. When nothing was uploaded the flag is
    // left alone, so a finished sequence goes on being drawn.
    if (array && array->uploadNextTexture())
        setShouldRender(array->lastUploadedTextureIndex() >= int64_t(currentIndex()));
}

void KVRCGImageSequenceItem::openGLImageTexture(KVROpenGLImageTexture *texture, bool didLoad,
                                                const platform::Error &error)
{
    // A failed image is handled as for a still one: the red outline when offline files are shown,
    // otherwise nothing.
    if (!didLoad) {
        KVRCGImageItem::openGLImageTexture(texture, didLoad, error);
        return;
    }
    // As the image item's outcome, except that drawing is not switched on
    // here: a layer is drawn only once it has been uploaded
    // (performNewTextureUpload), and this arrives on the decoding thread.
    setNaturalSize(texture ? texture->size() : QSizeF(0, 0));
    const QRectF rect = frame();
    if (rect.width() == 0.0 && rect.height() == 0.0)
        revertToNaturalSize();
    setFlipTextureVertically(flipTextureVertically());
    // These three put back textured drawing, since an earlier failure may have left the settings
    // of the outline.
    setShaderID(KVRShaderTextureArray);
    setPolygonMode(GL_FILL);
    setPrimitiveType(GL_TRIANGLE_FAN);
}

void KVRCGImageSequenceItem::setupShader(KVRGraphicContext &context)
{
    // The lock covers both the multiplication and the use of the result, because m_mvpMatrix is a
    // member and a second caller would overwrite it in between.
    std::lock_guard lock(m_itemPropertyLock);
    matrix4Multiply(m_mvpMatrix.data(), context.projectionMatrix(), modelViewMatrix());
    setupShader(context, m_mvpMatrix.data(), double(opacity()), currentIndex());
}

void KVRCGImageSequenceItem::setupShader(KVRGraphicContext &, const float *mvp, double shaderOpacity,
                                         uint64_t layerIndex)
{
    KVRShaderManager::sharedShaderManager()->useShader(shaderID(), mvp, shaderOpacity, uint32_t(layerIndex));
}

bool KVRCGImageSequenceItem::hasSelectionPreviewTexture() const
{
    const std::shared_ptr<KVROpenGLTextureArray> array = textureArray();
    // GL never gives out 0 as the name of a texture, so 0 means that nothing has been created on
    // the GPU yet.
    return array && array->ID() != 0;
}

void KVRCGImageSequenceItem::renderSelectionTextureInGraphicContext(KVRGraphicContext &context, double)
{
    const std::shared_ptr<KVROpenGLContext> glContext = openGLContext();
    // GL calls are valid only on the thread that has the context, so without its lock gl stays
    // null and nothing is drawn.
    QOpenGLFunctions_3_3_Core *gl =
        glContext && glContext->isLockedByCurrentThread() ? glContext->functions() : nullptr;
    const std::shared_ptr<KVROpenGLTextureArray> array = textureArray();
    if (!gl || !array)
        return;
    gl->glBindTexture(array->target(), array->ID());
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The preview uses a fixed opacity of 0.7 in place of the item's own, and the projection alone
    // without the item's model view matrix.
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderTextureArray, context.projectionMatrix(), 0.7,
                                                       uint32_t(currentIndex()));
    gl->glBlendFuncSeparate(sFactorRGB(), dFactorRGB(), sFactorAlpha(), dFactorAlpha());
    // The first vertex equals the count, so this draws the second block of the vertex buffer: with
    // 4 vertices, numbers 4 to 7.
    gl->glDrawArrays(GL_TRIANGLE_FAN, GLint(verticeCount()), GLsizei(verticeCount()));
}

// --- Stored forms, undo -------------------------------------------------------------------------------

platform::XmlElement KVRCGImageSequenceItem::XMLElement() const
{
    platform::XmlElement element = KVRCGImageItem::XMLElement();
    element.setName(CGItemTypeKey());
    // Written as words that boolValueOfText reads back by their first letter.
    element.appendChild(kLoopKey, loop() ? QStringLiteral("true") : QStringLiteral("false"));
    element.appendChild(kFramesPerImageKey, QString::number(int(framesPerImage())));
    return element;
}

bool KVRCGImageSequenceItem::initWithXMLElement(const platform::XmlElement &element,
                                                const std::weak_ptr<KVRCGProjectInterface> &project,
                                                platform::Error *outError)
{
    // The base chooses the file and calls this class's setFileURL, so the sequence is already
    // built when the two settings below are read. A missing child leaves its setting as it was.
    if (!KVRCGImageItem::initWithXMLElement(element, project, outError))
        return false;
    if (const std::optional<QString> text = element.childText(kLoopKey))
        setLoop(boolValueOfText(*text));
    // toInt gives 0 for a text that is no number, and a negative one is raised to 0 before it
    // becomes unsigned; the setter then makes it 1. "-3" and "abc" both end as 1.
    if (const std::optional<QString> text = element.childText(kFramesPerImageKey))
        setFramesPerImage(uint32_t(std::max(text->trimmed().toInt(), 0)));
    return true;
}

QSet<QString> KVRCGImageSequenceItem::keysForValuesToObserveForUndo() const
{
    // The current index is left out: playing changes it, and each step would otherwise be recorded
    // as an edit.
    QSet<QString> keys = KVRCGImageItem::keysForValuesToObserveForUndo();
    keys.insert(kLoopKey);
    keys.insert(kFramesPerImageKey);
    return keys;
}

QString KVRCGImageSequenceItem::presentablePropertyNameForKey(const QString &key) const
{
    if (key == kLoopKey)
        return kImageSequenceLoop;
    if (key == kFramesPerImageKey)
        return kImageSequenceFpi;
    return KVRCGImageItem::presentablePropertyNameForKey(key);
}

bool KVRCGImageSequenceItem::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kLoopKey && value.canConvert<bool>()) {
        setLoop(value.toBool());
        return true;
    }
    if (key == kFramesPerImageKey && value.canConvert<uint>()) {
        bool ok = false;
        // Read as a signed 64-bit number so that values outside the range are clamped and not
        // wrapped: -5 becomes 0 and then 1 in the setter, 5000000000 becomes 4294967295. A text
        // that does not parse goes on to the base.
        const qlonglong number = value.toLongLong(&ok);
        if (ok) {
            setFramesPerImage(uint32_t(std::clamp<qlonglong>(number, 0, UINT32_MAX)));
            return true;
        }
    }
    return KVRCGImageItem::setValueForKey(key, value);
}

QVariant KVRCGImageSequenceItem::valueForKey(const QString &key) const
{
    if (key == kLoopKey)
        return QVariant(loop());
    if (key == kFramesPerImageKey)
        return QVariant(uint(framesPerImage()));
    // The index can be read by key, but setValueForKey has no case for it here, since
    // prepareForTime works it out from the time.
    if (key == kCurrentIndexKey)
        return QVariant(qulonglong(currentIndex()));
    return KVRCGImageItem::valueForKey(key);
}
