#pragma once

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/ObservableList.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Defaults;
}

// The process-wide, ordered list of the configured live sources, stored in
// the settings under "LiveSources" (one dictionary form per source) and bound
// to the device inputs of the same name: a source is bound when an input of
// its input name appears and unbound when it goes. Live playlist items find
// their source here by name and follow the list's insertions and removals.
//
// Announcements: the observable list "liveSources" (insertions, removals,
// replacements and settings, with the sources concerned); and
// "LiveSourcesDidChange" on the list's notification centre (the default one
// for the shared list), without object or information, after each save.
//
// Threads: every operation may be called from any thread. The list has its
// own lock, held for every change, look-up and the stop at quit; changes
// reach the list's observers on the thread that made them. The registry
// posts "deviceInputAppeared" on the main queue and "deviceInputDisappeared"
// on the thread that reports the device: sources are bound there, each under
// its own lock. Lock order: the list, then a source.
class KVRLiveSourceController : public platform::Observable
{
public:
    static inline const QString kLiveSourcesKey = QStringLiteral("liveSources");
    static inline const QString kLiveSourcesDefaultsKey = QStringLiteral("LiveSources");
    static inline const QString kLiveSourcesDidChangeNotification = QStringLiteral("LiveSourcesDidChange");

    // Finds the device input of a name when the list is loaded.
    using InputLookup = std::function<std::shared_ptr<KVRDeviceInput>(const QString &name)>;

    // The one list of the process, made on first use (once, also when first
    // used from several threads) from the standard settings and bound to the
    // inputs of the shared device registry; never destroyed.
    static KVRLiveSourceController &sharedLiveSourceController();

    // A list kept in the given settings, bound at load through the look-up,
    // which listens to the registry announcements of `center` (from any
    // registry), posts its own there, and stops every running capture when
    // the application is about to quit. Loads the list at once.
    KVRLiveSourceController(platform::Defaults &defaults, InputLookup inputWithName,
                            platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter());
    // Stops listening; the sources live on with whoever holds them.
    ~KVRLiveSourceController() override;

    KVRLiveSourceController(const KVRLiveSourceController &) = delete;
    KVRLiveSourceController &operator=(const KVRLiveSourceController &) = delete;

    // A snapshot of the list.
    QList<std::shared_ptr<KVRLiveSource>> liveSources() const;
    // Replaces the whole list (observers see a setting).
    void setLiveSources(const QList<std::shared_ptr<KVRLiveSource>> &sources);
    // Inserts the sources at the indexes (as ObservableList::insert); false,
    // and nothing changed, when they do not fit.
    bool insertLiveSources(const QList<std::shared_ptr<KVRLiveSource>> &sources, const platform::IndexSet &indexes);
    // Disables the sources at the indexes (which stops their captures), then
    // removes them; false, and nothing changed, when an index lies outside.
    bool removeLiveSourcesAtIndexes(const platform::IndexSet &indexes);

    // The first source whose display name is exactly the text; none when
    // there is none.
    std::shared_ptr<KVRLiveSource> sourceWithName(const QString &name) const;
    // The first enabled source, in list order, that uses the input of the
    // unique ID and is not `ignored` (compared by identity); none when there
    // is none. Keeps two enabled sources off one input.
    std::shared_ptr<KVRLiveSource> firstEnabledSourceWithInputUniqueID(const QString &inputUniqueID,
                                                                       const KVRLiveSource *ignored) const;
    // Every source that uses the input of the unique ID, in list order.
    QList<std::shared_ptr<KVRLiveSource>> sourcesWithInputUniqueID(const QString &inputUniqueID) const;

    // Fills the list from the stored dictionaries, each source bound to the
    // input of its input name when there is one (an enabled source then
    // starts capturing). Sources whose input is absent are kept, unbound.
    void loadLiveSourcesFromPrefs();
    // Stores the list's dictionary forms under "LiveSources", writes the
    // settings at once and posts "LiveSourcesDidChange" (also when the
    // writing failed, which the settings log).
    void saveLiveSourcesToPrefs();
    // Stops the capture of every source whose input runs. Enabled flags stay.
    void applicationWillTerminate();

    // The registry's announcements: binds (appeared) or unbinds
    // (disappeared) every source whose input name is the name of an input
    // under "inputs".
    void deviceInputAppeared(const platform::Notification &notification);
    void deviceInputDisappeared(const platform::Notification &notification);

    // platform::Observable: "liveSources".
    QVariant valueForKey(const QString &key) const override;

private:
    platform::Defaults &m_defaults;
    const InputLookup m_inputWithName;
    platform::NotificationCenter &m_center;
    platform::NotificationCenter::Token m_appearedToken;
    platform::NotificationCenter::Token m_disappearedToken;
    std::unique_ptr<QObject> m_quitObserver;
    platform::ObservableList<std::shared_ptr<KVRLiveSource>> m_liveSources{*this, kLiveSourcesKey};
};
