#pragma once

#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceControllerDelegate.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "platform/Observable.h"
#include "platform/ObservableList.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class QPluginLoader;

// The registry of device plug-ins: loads them from the program's plug-ins
// folder, keeps the process-wide lists of their devices, inputs and outputs,
// and announces devices that come and go.
//
// Loading. Every entry of the plug-ins folder whose name holds no "Legacy" is
// loaded as a Qt plug-in ("<name>.bundle"). Before any code of a file runs,
// its metadata must name the interface KVRDeviceControllerProtocol_iid
// exactly, and neither the file nor the folder may be writable by group or
// others or belong to another user than this one or root. A plug-in whose
// driver is out of date gives way to its sibling "<name> Legacy.bundle".
//
// Announcements, on the default notification centre with the registry as
// object: "deviceInputAppeared" / "deviceOutputAppeared" ({"inputs"} /
// {"outputs"}: the device's KVRDeviceInputList / KVRDeviceOutputList) are
// posted asynchronously on the main queue; "deviceInputDisappeared" /
// "deviceOutputDisappeared" are posted on the thread that reported the device,
// before deviceDisappeared returns. Observers that touch shared state from a
// disappearance move to the main queue themselves (observe with it). The
// observable keys "availableInputs" and "availableOutputs" tell insertions
// and removals with their indexes, on the reporting thread.
//
// A plug-in file has one main object per process (Qt makes it once): two
// registries loading the same file share it, and it reports to the one that
// loaded it last. The application has one registry, sharedDeviceController.
//
// Threads: plug-ins report devices from any thread; the lists are changed
// under one lock and every list answer is a snapshot. Loading runs on the
// main thread. Destroy a registry on the main thread: its queued
// announcements are then dropped.
class KVRDeviceController : public platform::Observable, public KVRDeviceControllerDelegate
{
public:
    // Notification names and user-info keys.
    static inline const QString kDeviceInputAppeared = QStringLiteral("deviceInputAppeared");
    static inline const QString kDeviceInputDisappeared = QStringLiteral("deviceInputDisappeared");
    static inline const QString kDeviceOutputAppeared = QStringLiteral("deviceOutputAppeared");
    static inline const QString kDeviceOutputDisappeared = QStringLiteral("deviceOutputDisappeared");
    static inline const QString kInputsKey = QStringLiteral("inputs");
    static inline const QString kOutputsKey = QStringLiteral("outputs");
    // Observable list keys.
    static inline const QString kAvailableInputsKey = QStringLiteral("availableInputs");
    static inline const QString kAvailableOutputsKey = QStringLiteral("availableOutputs");

    // Empty lists; quit runs when the application is about to end.
    KVRDeviceController();
    // Tells every plug-in that the registry is gone (setDelegate none), so
    // none reports to it any more. Main thread.
    ~KVRDeviceController() override;

    KVRDeviceController(const KVRDeviceController &) = delete;
    KVRDeviceController &operator=(const KVRDeviceController &) = delete;

    // The process's one registry, which the engines hand out too
    // (KVREngineBase::deviceController): made with the plug-ins of the main
    // bundle on the first call, exactly once, also when several threads call
    // together. Loading plug-ins belongs on the main thread: a first call
    // from another thread has the main queue make it and waits at most the
    // creation wait limit for the main queue to take that work; when the
    // limit passes (logged once) the answer is null and the next call tries
    // again. Null after quit, and to a call from the plug-ins' own loading
    // code while the main thread is still making it.
    static std::shared_ptr<KVRDeviceController> sharedDeviceController();
    // How long a first call off the main thread waits for the main queue:
    // 10 s. Tests shorten it.
    static constexpr std::chrono::milliseconds kSharedCreationWaitLimit{10000};
    static void setSharedCreationWaitLimit(std::chrono::milliseconds limit);
    // Stops observing the application's end and forgets the instance of
    // sharedDeviceController.
    void quit();

    // The folder of the running program: the main bundle.
    static QString mainBundlePath();
    // The plug-ins folder of a bundle: "plugins" inside it.
    static QString builtInPlugInsPath(const QString &bundlePath);

    // Loads the plug-ins of the bundle's plug-ins folder (see the class
    // comment) and takes their devices (setDeviceControllers). A folder that
    // cannot be listed loads nothing; an unsafe one loads nothing and says so
    // in the technical log. Main thread; once per registry.
    void loadPluginsFromBundle(const QString &bundlePath);
    // Loads one plug-in; on success *instance is its main object (kept
    // loaded for the run) and the answer is true. Main thread.
    bool loadPluginAtPath(const QString &path, QObject **instance);

    // Keeps the main objects (in loading order), empties `devices`, and for
    // each, in order, asks searchCards and takes every device it lists.
    void setDeviceControllers(const QList<QObject *> &controllers);
    QList<QObject *> deviceControllers() const;

    // Snapshots.
    QList<std::shared_ptr<KVRDevice>> devices() const;
    KVRDeviceInputList availableInputs() const;
    KVRDeviceOutputList availableOutputs() const;
    QStringList inputNames() const;
    QStringList outputNames() const;

    // The first of the sorted list with that name or unique ID; none when
    // there is none.
    std::shared_ptr<KVRDeviceInput> inputWithName(const QString &name) const;
    std::shared_ptr<KVRDeviceInput> inputWithUniqueID(const QString &uniqueID) const;
    std::shared_ptr<KVRDeviceOutput> outputWithName(const QString &name) const;
    std::shared_ptr<KVRDeviceOutput> outputWithUniqueID(const QString &uniqueID) const;

    // Asks the first loaded streaming-server plug-in (main class
    // "KVRAppStreamingServerController") for a new virtual output; none
    // without such a plug-in. Main thread.
    std::shared_ptr<KVRDeviceOutput> createVirtualOutputWithName(const QString &name, bool hidden);

    // The logo of a kind of device: "Source_AJA", "Source_DeckLink",
    // "Source_Deltacast", "Source_VNTV" (3 and 4), "Source_VNTN",
    // "Source_VNTCGS", "Source_VNTCG"; empty for other types.
    static QString deviceLogoImageNameForDeviceType(int32_t deviceType);
    // The application image of that name (":/images/<name>"); a null image
    // for other types.
    static QImage deviceLogoImageForDeviceType(int32_t deviceType);

    // KVRDeviceControllerDelegate: from any thread.
    void deviceAppeared(const std::shared_ptr<KVRDevice> &device) override;
    void deviceDisappeared(const std::shared_ptr<KVRDevice> &device) override;

    // platform::Observable: the two list keys.
    QVariant valueForKey(const QString &key) const override;

private:
    struct Loaded
    {
        std::unique_ptr<QPluginLoader> loader;
        QPointer<QObject> instance;
    };
    // Liveness shared with queued announcements.
    struct Life
    {
        std::atomic<bool> alive{true};
    };

    bool isSafeLocation(const QString &path, bool folder) const;
    void postOnMainQueue(const QString &name, const QVariantMap &userInfo);

    template <typename T>
    void insertSorted(platform::ObservableList<std::shared_ptr<T>> &list,
                      const QList<std::shared_ptr<T>> &added);
    template <typename T>
    void removeObjects(platform::ObservableList<std::shared_ptr<T>> &list,
                       const QList<std::shared_ptr<T>> &removed);

    // Guards m_devices and orders changes of the two lists (each list also
    // has its own lock for snapshots). Recursive: observers told of a change
    // on the reporting thread may read the registry.
    mutable std::recursive_mutex m_mutex;
    QList<QObject *> m_deviceControllers;
    QList<std::shared_ptr<KVRDevice>> m_devices;
    platform::ObservableList<std::shared_ptr<KVRDeviceInput>> m_availableInputs;
    platform::ObservableList<std::shared_ptr<KVRDeviceOutput>> m_availableOutputs;

    // Plug-ins kept loaded, in loading order (main thread).
    std::vector<Loaded> m_loaded;

    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    // Receives the application's about-to-quit signal.
    std::unique_ptr<QObject> m_quitObserver;
};
