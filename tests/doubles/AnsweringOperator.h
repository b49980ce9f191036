#pragma once

// The operator for tests: answers every alert with the button of the title
// it is given and records the questions. Installs itself as the alert
// presenter for its lifetime.

#include "platform/Alert.h"

#include <QString>
#include <QStringList>

namespace vantelo::test {

class AnsweringOperator
{
public:
    explicit AnsweringOperator(QString answer) : m_answer(std::move(answer))
    {
        platform::Alert::setPresenter([this](const platform::Alert &alert) {
            questions.append(alert.messageText());
            informativeTexts.append(alert.informativeText());
            buttons.append(alert.buttonTitles());
            return int(alert.buttonTitles().indexOf(m_answer));
        });
    }
    ~AnsweringOperator() { platform::Alert::setPresenter({}); }
    AnsweringOperator(const AnsweringOperator &) = delete;
    AnsweringOperator &operator=(const AnsweringOperator &) = delete;

    void setAnswer(const QString &answer) { m_answer = answer; }

    QStringList questions;        // message texts, in order
    QStringList informativeTexts; // in the same order
    QList<QStringList> buttons;   // the buttons of each question

private:
    QString m_answer;
};

} // namespace vantelo::test
