/*
 * Receives start dates announced by another process and passes them to the open playlists. A
 * notification is checked first, then stored under a mutex for readers on any thread, and last
 * offered to the playlist documents of the controller. Checking and applying happen on the main
 * thread.
 */
#include "app/StartTimeNotificationObserver.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Document.h"
#include "platform/DocumentController.h"
#include "playlist/PlaylistDocument.h"

#include <QDateTime>

// Whether to use the shared controller is settled here, from the argument. Later a null
// m_controller could also mean that the given controller was destroyed, and that case must not
// fall back to the shared one.
StartTimeNotificationObserver::StartTimeNotificationObserver(platform::DocumentController *controller,
                                                             QObject *parent)
    : QObject(parent), m_controller(controller), m_usesSharedController(controller == nullptr)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Any sender: the tools application posts without an object.
    m_observation = platform::DistributedNotificationCenter::defaultCenter().observe(
        kNotificationName, QString(), this,
        [this](const QString &, const QString &, const QVariantMap &information) {
            updatePlaylistItemsRelativeStartTimesNotification(information);
        });
}

StartTimeNotificationObserver::~StartTimeNotificationObserver()
{
    QObject::disconnect(m_observation);
}

QVariantMap StartTimeNotificationObserver::lastOpenedPlaylistWithVNTTInfo() const
{
    std::lock_guard lock(m_infoMutex);
    return m_lastOpenedPlaylistWithVNTTInfo;
}

void StartTimeNotificationObserver::updatePlaylistItemsRelativeStartTimesNotification(const QVariantMap &information)
{
    DISPATCH_ASSERT_MAIN_QUEUE();

    const QVariant pathValue = information.value(kPathKey);
    const QDateTime startDate = platform::DistributedNotificationCenter::dateValue(information.value(kStartDateKey));
    QString refusal;
    // The type is compared, not converted, so a number is refused even though it could be turned
    // into text.
    if (pathValue.typeId() != QMetaType::QString || pathValue.toString().isEmpty())
        refusal = QStringLiteral("Start time announcement from VanteloTools ignored: no playlist path");
    else if (!startDate.isValid())
        refusal = QStringLiteral("Start time announcement from VanteloTools for '%1' ignored: no readable start date")
                      .arg(pathValue.toString());
    if (!refusal.isEmpty()) {
        KVRLogController::logMessage(refusal, 1, false);
        return;
    }

    const QString path = pathValue.toString();
    // Rebuilt from the two checked values, so other keys sent along are dropped and the date is a
    // real QDateTime.
    const QVariantMap accepted{{kPathKey, path}, {kStartDateKey, startDate}};
    {
        // The lock ends before the documents are updated: the mutex is not recursive, so a
        // document reading the stored announcement on this thread would otherwise deadlock.
        std::lock_guard lock(m_infoMutex);
        m_lastOpenedPlaylistWithVNTTInfo = accepted;
    }

    platform::DocumentController *controller =
        m_usesSharedController ? platform::DocumentController::shared() : m_controller.data();
    if (!controller)
        return; // no documents are open without a controller; a later read picks the date up
    for (const auto &document : controller->documents()) {
        // The document compares the path with its own file.
        if (auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(document))
            playlist->applyStartDateInformationFromTools(accepted);
    }
}
