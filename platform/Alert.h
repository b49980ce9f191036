#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// A modal question to the operator: a message, an informative text and the
// buttons to answer it with. A presenter shows the buttons in the order the
// caller lists them and answers the index of the chosen one in that list;
// it never rearranges them by role, as a desktop's dialog button box would,
// because callers read the answer by position.
//
// The model asks through this value and never builds a dialog itself: the
// application installs a presenter (a message box) at start-up, tests
// install one that answers for the operator. Where nobody can be asked
// (no presenter, or a program without a window system) the alert answers
// its fallback button, which every caller chooses as the cautious answer
// (the one that loses nothing and interrupts nothing), and says so in the
// log.
//
// Threads: main thread only, like every dialog.
class Alert
{
public:
    // Shows the alert and answers the index of the chosen button.
    using Presenter = std::function<int(const Alert &alert)>;

    Alert(QString messageText, QString informativeText, QStringList buttonTitles, int fallbackButton);

    const QString &messageText() const { return m_messageText; }
    const QString &informativeText() const { return m_informativeText; }
    const QStringList &buttonTitles() const { return m_buttonTitles; }
    int fallbackButton() const { return m_fallbackButton; }

    // Asks and waits for the answer: the index of a button. An answer
    // outside the buttons counts as the fallback.
    int runModal() const;

    // Installs the presenter of the process (an empty function removes it);
    // answers the one it replaces.
    static Presenter setPresenter(Presenter presenter);
    static bool hasPresenter();

private:
    QString m_messageText;
    QString m_informativeText;
    QStringList m_buttonTitles;
    int m_fallbackButton = 0;
};

} // namespace platform
