#pragma once

// The operator for a run of different questions: answers the alerts, in the
// order they come, with the buttons of the titles it is given (past the
// end, or a title the alert lacks: its fallback), and records the
// questions. Installs itself as the alert presenter for its lifetime.

#include "platform/Alert.h"

#include <QString>
#include <QStringList>

namespace vantelo::test {

class ScriptedOperator
{
public:
    explicit ScriptedOperator(QStringList answers) : m_answers(std::move(answers))
    {
        platform::Alert::setPresenter([this](const platform::Alert &alert) {
            const QString answer = m_answers.value(questions.size());
            questions.append(alert.messageText());
            informativeTexts.append(alert.informativeText());
            return int(alert.buttonTitles().indexOf(answer));
        });
    }
    ~ScriptedOperator() { platform::Alert::setPresenter({}); }
    ScriptedOperator(const ScriptedOperator &) = delete;
    ScriptedOperator &operator=(const ScriptedOperator &) = delete;

    QStringList questions;        // message texts, in order
    QStringList informativeTexts; // in the same order

private:
    QStringList m_answers;
};

} // namespace vantelo::test
