#include "app/ApplicationDelegate.h"
#include "ui/DocumentCommands.h"
#include "app/GPIGlobalController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/IdleSleepInhibitor.h"
#include "app/KVRMIDIController.h"
#include "app/LogWindow.h"
#include "app/PlayerFactory.h"
#include "app/PreferencesWindowController.h"
#include "app/ResumePlaybackCache.h"
#include "app/StartTimeNotificationObserver.h"
#include "app/SwitcherControl.h"
#include "app/VanteloDocumentController.h"
#include "platform/Document.h"
#include "platform/PropertyList.h"
#include "playlist/ActionsController.h"
#include "playlist/PlaybackController.h"
#include "playlist/Scheduler.h"
#include "playlist/PlaylistDocument.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/TimeInformationWindowControllerInterface.h"
#include "ui/TimeInformationsInterface.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPlainTextEdit>

namespace {

// The application's images and resources are looked up through these search
// prefixes (QDir::setSearchPaths): the program points them at its resources,
// tests at a folder of their own.
const QString kImagesPrefix = QStringLiteral("images:");
const QString kResourcesPrefix = QStringLiteral("resources:");

QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ApplicationDelegate::ApplicationDelegate(QObject *parent) : ApplicationDelegate(Configuration{}, parent) {}

ApplicationDelegate::ApplicationDelegate(Configuration configuration, QObject *parent)
    : QObject(parent),
      m_asRunLogQueue(platform::Dispatch::createSerialQueue(kAsRunLogQueueLabel)),
      // The line's weekday is for people: the user's language and zone.
      m_asRunLogDateFormatter(kTechnicalLogDatePattern),
      // The file name is looked up by other programs (the log analyser, the
      // support wizard): ASCII digits and the Gregorian calendar whatever the
      // user's locale, as the technical log's file names.
      m_asRunLogFileNameDateFormatter(platform::DateFormatter::posix(QStringLiteral("y-MM-dd"))),
      m_technicalLogDateFormatter(kTechnicalLogDatePattern),
      m_logWindow(std::make_unique<LogWindow>()),
      m_configuration(std::move(configuration)),
      // Dates in playlist files are read by other programs and other
      // locales: fixed digits and calendar.
      m_XMLDateFormatter(platform::DateFormatter::posix(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
{
    DISPATCH_ASSERT_MAIN_QUEUE();

    // The log window's text attributes and wrapping are set here rather than
    // in their start-up steps, so that a delegate used only for its logs (the
    // tools' tests, the benchmarks) shows them the same.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(11);
    m_logStringAttributes.setFont(font);
    m_logWindow->logTextView()->setFont(font);

    disableWrappingInLogTextView();
    connect(m_logWindow.get(), &LogWindow::closeButtonPushed, this, &ApplicationDelegate::logWindowCloseButtonPushed);
    buildMenuBar();
}

ApplicationDelegate::~ApplicationDelegate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    closeMIDIConnections();
    DocumentCommands::shared().setFrontDocumentProvider({});
    for (const auto &connection : std::as_const(m_defaultsObservations))
        disconnect(connection);
    // No service may be reached through a delegate that is going.
    if (ApplicationDelegateServices::shared() == this)
        ApplicationDelegateServices::setShared(nullptr);
    if (PlayerApplicationServices::shared() == this)
        PlayerApplicationServices::setShared(nullptr);
    if (PlaylistWindowServices::shared() == this) {
        PlaylistWindowServices::setShared(nullptr);
        PlaylistDocument::setWindowControllerFactory({});
        Scheduler::setWindowControllerFactory({});
    }
    if (m_vanteloDocumentController && platform::DocumentController::shared() == m_vanteloDocumentController.get())
        platform::DocumentController::setShared(nullptr);
    if (m_scheduler)
        m_scheduler->setDelegate(nullptr);
    // No more shown messages for this object; a call under way ends first.
    KVRLogController &log = KVRLogController::sharedLogController();
    if (log.logDelegate() == this)
        log.setLogDelegate(nullptr);
    // Queued entries hold this object: let them be written.
    m_asRunLogQueue->sync([] {});
}

QImage ApplicationDelegate::imageNamed(const QString &name) const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (name.isEmpty())
        return {};
    if (const auto cached = m_imagesCache.constFind(name); cached != m_imagesCache.cend())
        return *cached;
    for (const char *suffix : {"", ".png", ".jpg", ".tiff"}) {
        QImage image(kImagesPrefix + name + QLatin1String(suffix));
        if (!image.isNull()) {
            m_imagesCache.insert(name, image);
            return image;
        }
    }
    // Not cached: the image may be installed later.
    return {};
}

QByteArray ApplicationDelegate::defaultSoundClipThumbnailData() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_defaultSoundThumbnailData.isEmpty())
        m_defaultSoundThumbnailData = readResource(kImagesPrefix + QStringLiteral("MusicNote.jpg"));
    return m_defaultSoundThumbnailData;
}

QByteArray ApplicationDelegate::defaultVideoClipThumbnailData() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_defaultVideoThumbnailData.isEmpty())
        m_defaultVideoThumbnailData = readResource(kImagesPrefix + QStringLiteral("MovieDefault.jpg"));
    return m_defaultVideoThumbnailData;
}

QString ApplicationDelegate::XMLStringWithDate(const QDateTime &date) const
{
    return m_XMLDateFormatter.stringFromDate(date);
}

QDateTime ApplicationDelegate::dateWithXMLString(const QString &text) const
{
    return m_XMLDateFormatter.dateFromString(text);
}

QString ApplicationDelegate::formattedNumber(uint64_t number) const
{
    return m_memoryUsageLocale.toString(static_cast<qulonglong>(number));
}

PlaybackController *ApplicationDelegate::videoPlayer() const
{
    return m_devicePlaybackControllers.isEmpty() ? nullptr : m_devicePlaybackControllers.constFirst().get();
}

Scheduler *ApplicationDelegate::scheduler() const
{
    return m_scheduler.get();
}

QVariantMap ApplicationDelegate::lastOpenedPlaylistWithVNTTInfo() const
{
    return m_startTimeNotificationObserver ? m_startTimeNotificationObserver->lastOpenedPlaylistWithVNTTInfo()
                                           : QVariantMap();
}

QString ApplicationDelegate::resumePlaybackCacheFilePath() const
{
    return m_resumePlaybackCache ? m_resumePlaybackCache->resumePlaybackCacheFilePath() : QString();
}

QList<TimeInformationWindowControllerInterface *> ApplicationDelegate::timeInformationWindowControllers() const
{
    QList<TimeInformationWindowControllerInterface *> controllers;
    for (const auto &controller : m_timeInformationWindowControllers)
        controllers.append(controller.get());
    return controllers;
}

void ApplicationDelegate::removeTimeInformationWindowController(TimeInformationWindowControllerInterface *controller)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto found = std::find_if(m_timeInformationWindowControllers.begin(), m_timeInformationWindowControllers.end(),
                                    [controller](const auto &kept) { return kept.get() == controller; });
    if (found == m_timeInformationWindowControllers.end())
        return;
    // The window tells from inside its own close: let it finish first.
    std::shared_ptr<TimeInformationWindowControllerInterface> leaving(std::move(*found));
    m_timeInformationWindowControllers.erase(found);
    platform::Dispatch::mainQueue()->async([leaving] {});
}

std::shared_ptr<platform::Document> ApplicationDelegate::frontDocument() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto open = m_vanteloDocumentController ? m_vanteloDocumentController->documents()
                                                  : QList<std::shared_ptr<platform::Document>>();
    for (const auto &weak : m_documentsFrontToBack) {
        const auto document = weak.lock();
        if (document && open.contains(document))
            return document;
    }
    // Documents whose window never came to the front: the latest opened.
    return open.isEmpty() ? nullptr : open.constLast();
}

std::shared_ptr<platform::WindowController> ApplicationDelegate::frontWindowController() const
{
    const auto document = frontDocument();
    if (!document || document->windowControllers().isEmpty())
        return nullptr;
    return document->windowControllers().constFirst();
}

void ApplicationDelegate::documentWindowDidBecomeMain(const std::shared_ptr<platform::Document> &document)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_documentsFrontToBack.removeIf([&document](const std::weak_ptr<platform::Document> &weak) {
        const auto kept = weak.lock();
        return !kept || kept == document;
    });
    if (document)
        m_documentsFrontToBack.prepend(document);
}
