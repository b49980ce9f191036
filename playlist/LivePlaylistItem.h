#pragma once

#include "platform/Observer.h"
#include "playlist/PlaylistItem.h"

#include <QImage>
#include <QString>

#include <memory>
#include <mutex>

class KVRLiveSource;

// A playlist item that plays a live input instead of a media file. It is
// bound by name to one source of the process-wide live-source list
// (KVRLiveSourceController): files keep the name, readers bind again by it,
// and the binding follows the list as sources are inserted and removed.
//
// Its validation comes from the bound source, not from a file, and changes
// by itself whenever the source's state does (first row that applies):
//   no source, or a source without input   offline, reason 12
//   the source is disabled                 offline, reason 13
//   the input is not running               offline, reason 14
//   the output cannot play the input's format (asked of the first player)
//                                          offline, reason 15
//   otherwise                              valid
// Its frame rate and display size follow the input's selected format.
//
// Observable keys beyond the item's: "liveSourceName", and "liveSource",
// which leads on to the source's keys; "contentDescription" follows
// "liveSource.inputDescription" and "subTitle" the source's name.
//
// Threads: the source and its input change on any thread (a capture thread
// among them). The item's number fields and the player are main-thread
// things, so a change seen on another thread is applied from the main queue,
// from the state the source has then; on the main thread it is applied at
// once. The binding and the name are guarded by the item's own locks.
class LivePlaylistItem : public PlaylistItem,
                         public platform::Observer,
                         public std::enable_shared_from_this<LivePlaylistItem>
{
public:
    static inline const QString kLiveSourceNameKey = QStringLiteral("liveSourceName");
    static inline const QString kLiveSourceKey = QStringLiteral("liveSource");

    // A new live item: "Untitled Source", no source, the codec texts "Live
    // Input" and "PCM", offline with reason 12, following the shared list.
    LivePlaylistItem();
    explicit LivePlaylistItem(FromForm form);
    // Stops following the list and the source.
    ~LivePlaylistItem() override;

    // The two images of live clips in the list, loaded once.
    static QImage bigLiveClipImage();
    static QImage smallLiveClipImage();

    // The bound source, or none.
    std::shared_ptr<KVRLiveSource> liveSource() const;
    // Binds the source (or none) and brings validation, frame rate and size
    // up to date; the stored name becomes the source's name. Binding the
    // bound source again does nothing.
    void setLiveSource(const std::shared_ptr<KVRLiveSource> &source);
    // The bound source's name when one is bound, else the stored name.
    QString liveSourceName() const;
    // Stores the name; does not bind.
    void setLiveSourceName(const QString &name);
    // Sets status and reason from the state of the binding (see the class
    // comment); from the main queue when called on another thread.
    void updateValidationStatus();

    // --- PlaylistItem ------------------------------------------------------------

    std::shared_ptr<PlaylistItem> copy() const override;
    platform::XmlElement XMLElement() const override;
    QVariantMap dictionary() const override;
    bool isLiveClip() const override { return true; }
    QString subTitle() const override;
    QString contentDescription() const override;
    QImage thumbnailImage() const override;

    QVariant valueForKey(const QString &key) const override;
    std::shared_ptr<platform::Observable> observableForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // platform::Observer: the list's changes and the source's.
    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;

protected:
    std::shared_ptr<PlaylistItem> newItemOfSameClass() const override;
    void initWithDictionary(const QVariantMap &dictionary) override;
    void initWithXMLElement(const platform::XmlElement &element, int32_t majorVersion, int32_t minorVersion) override;

private:
    // The live defaults, set by every constructor and again after a reader.
    void initializeLiveProperties();
    QString storedLiveSourceName() const;
    // Main thread: validation, and with withMediaValues the frame rate and
    // display size of the input's format.
    void applySourceState(bool withMediaValues);
    // Runs applySourceState now on the main thread, else from the main queue.
    void sourceStateChanged(bool withMediaValues);

    // Serialises binding and unbinding; recursive, since binding observes
    // with initial calls.
    mutable std::recursive_mutex m_bindingMutex;
    // Guards the two fields below for reads and assignments.
    mutable std::mutex m_liveMutex;
    QString m_liveSourceName;
    std::shared_ptr<KVRLiveSource> m_liveSource;
    bool m_observingList = false; // constructor thread only
};
