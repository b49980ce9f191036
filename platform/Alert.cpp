/*
 * Puts a question to the user through one presenter function kept for the whole process, and
 * returns the index of the chosen button. runModal() hands the alert to that presenter. If none is
 * installed, or its answer is no valid index, a warning is logged and the fallback button given to
 * the constructor is the answer.
 */
#include "platform/Alert.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcAlert, "vantelo.platform.alert")

namespace platform {

namespace {

Alert::Presenter &installedPresenter()
{
    static Alert::Presenter presenter;
    return presenter;
}

} // namespace

Alert::Alert(QString messageText, QString informativeText, QStringList buttonTitles, int fallbackButton)
    : m_messageText(std::move(messageText)), m_informativeText(std::move(informativeText)),
      m_buttonTitles(std::move(buttonTitles)), m_fallbackButton(fallbackButton)
{
    // The check uses the members, since the parameters have been moved from. It also rules out an
    // alert without buttons.
    Q_ASSERT(m_fallbackButton >= 0 && m_fallbackButton < m_buttonTitles.size());
}

int Alert::runModal() const
{
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "Alert::runModal", "alerts are shown on the main thread");
    const Presenter presenter = installedPresenter(); // a copy: the presenter may replace itself
    if (!presenter) {
        qCWarning(lcAlert).noquote() << "nobody to ask:" << m_messageText << m_informativeText << "- answered"
                                     << m_buttonTitles.value(m_fallbackButton);
        return m_fallbackButton;
    }
    const int answer = presenter(*this);
    if (answer < 0 || answer >= m_buttonTitles.size()) {
        qCWarning(lcAlert).noquote() << "answer" << answer << "is no button of" << m_messageText << "- answered"
                                     << m_buttonTitles.value(m_fallbackButton);
        return m_fallbackButton;
    }
    return answer;
}

Alert::Presenter Alert::setPresenter(Presenter presenter)
{
    // The old presenter is returned so that a caller can put it back later.
    Presenter previous = std::move(installedPresenter());
    installedPresenter() = std::move(presenter);
    return previous;
}

bool Alert::hasPresenter()
{
    return bool(installedPresenter());
}

} // namespace platform
