// The log window of ApplicationDelegate and the technical messages shown in
// it (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "app/LogWindow.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

namespace {

const QString kShowLogWindowKey = QStringLiteral("showLogWindow");
const QString kShowLogWindowOnErrorKey = QStringLiteral("ShowLogWindowOnError");

bool isProblemLevel(int32_t logLevel)
{
    return logLevel == 0 || logLevel == 1;
}

} // namespace

QPlainTextEdit *ApplicationDelegate::logTextView() const
{
    return m_logWindow->logTextView();
}

// Runs on the technical log's queue.
void ApplicationDelegate::displayLogMessage(const QString &message, int32_t logLevel)
{
    // The technical log must never wait for the interface: queue and return.
    // A delegate destroyed before the block runs (only tests do that) is
    // skipped.
    QPointer<ApplicationDelegate> delegate(this);
    platform::Dispatch::mainQueue()->async([delegate, message, logLevel] {
        if (delegate)
            delegate->appendLineToLogWindow(message, logLevel);
    });
}

// Main thread.
void ApplicationDelegate::appendLineToLogWindow(const QString &message, int32_t logLevel)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QString line = (isProblemLevel(logLevel) ? QStringLiteral("!") : QString()) + QLatin1Char('\t')
                       + m_technicalLogDateFormatter.stringFromDate(platform::Clock::now())
                       + QStringLiteral("\t\t") + message + QStringLiteral("\r\n");

    QTextCursor cursor(m_logWindow->logTextView()->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line, m_logStringAttributes);
    cursor.endEditBlock();

    if (!m_logWindow->isVisible() && isProblemLevel(logLevel)
        && platform::Defaults::standard().boolForKey(kShowLogWindowOnErrorKey)) {
        // On screen for the operator to notice, but behind the windows in
        // use and without taking the focus from them: an operator typing in
        // a playlist window must not type into the log.
        m_logWindow->setAttribute(Qt::WA_ShowWithoutActivating, true);
        m_logWindow->show();
        m_logWindow->lower();
    }
}

void ApplicationDelegate::disableWrappingInLogTextView()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QPlainTextEdit *view = m_logWindow->logTextView();
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setWordWrapMode(QTextOption::NoWrap);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ApplicationDelegate::showLogWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Asked for by the operator: this time it comes forward with the focus.
    m_logWindow->setAttribute(Qt::WA_ShowWithoutActivating, false);
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
    platform::Defaults::standard().setValue(kShowLogWindowKey, true);
}

void ApplicationDelegate::logWindowCloseButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::Defaults::standard().setValue(kShowLogWindowKey, false);
    m_logWindow->hide();
}
