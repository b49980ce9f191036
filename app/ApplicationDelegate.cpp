#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/LogWindow.h"

#include <QDateTime>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPlainTextEdit>

ApplicationDelegate::ApplicationDelegate(QObject *parent)
    : QObject(parent),
      m_asRunLogQueue(platform::Dispatch::createSerialQueue(kAsRunLogQueueLabel)),
      // The line's weekday is for people: the user's language and zone.
      m_asRunLogDateFormatter(kTechnicalLogDatePattern),
      // The file name is looked up by other programs (the log analyser, the
      // support wizard): ASCII digits and the Gregorian calendar whatever the
      // user's locale, as the technical log's file names.
      m_asRunLogFileNameDateFormatter(platform::DateFormatter::posix(QStringLiteral("y-MM-dd"))),
      m_technicalLogDateFormatter(kTechnicalLogDatePattern),
      m_logWindow(std::make_unique<LogWindow>())
{
    DISPATCH_ASSERT_MAIN_QUEUE();

    // Lines are set in a fixed-pitch face so that the tab-separated columns
    // line up.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(11);
    m_logStringAttributes.setFont(font);
    m_logWindow->logTextView()->setFont(font);

    disableWrappingInLogTextView();
    connect(m_logWindow.get(), &LogWindow::closeButtonPushed, this, &ApplicationDelegate::logWindowCloseButtonPushed);
}

ApplicationDelegate::~ApplicationDelegate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // No more shown messages for this object; a call under way ends first.
    KVRLogController &log = KVRLogController::sharedLogController();
    if (log.logDelegate() == this)
        log.setLogDelegate(nullptr);
    // Queued entries hold this object: let them be written.
    m_asRunLogQueue->sync([] {});
}

QImage ApplicationDelegate::imageNamed(const QString &) const
{
    return {};
}

QByteArray ApplicationDelegate::defaultSoundClipThumbnailData() const
{
    return {};
}

QByteArray ApplicationDelegate::defaultVideoClipThumbnailData() const
{
    return {};
}

QString ApplicationDelegate::XMLStringWithDate(const QDateTime &) const
{
    return {};
}

QDateTime ApplicationDelegate::dateWithXMLString(const QString &) const
{
    return {};
}

PlaybackController *ApplicationDelegate::videoPlayer() const
{
    return nullptr;
}

Scheduler *ApplicationDelegate::scheduler() const
{
    return nullptr;
}

QVariantMap ApplicationDelegate::lastOpenedPlaylistWithVNTTInfo() const
{
    return {};
}

QString ApplicationDelegate::resumePlaybackCacheFilePath() const
{
    return {};
}
