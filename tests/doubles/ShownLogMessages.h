#pragma once

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <mutex>

namespace vantelo::test {

// Receives the technical log's messages shown to the operator, each as
// "<level> <message>", while it lives (it installs itself as the log's
// delegate and takes itself out again).
class ShownLogMessages : public KVRLogControllerDelegate
{
public:
    ShownLogMessages() : m_previous(KVRLogController::sharedLogController().logDelegate())
    {
        KVRLogController::sharedLogController().setLogDelegate(this);
        messages(); // what the log kept from before is not this test's
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }
    ~ShownLogMessages() override { KVRLogController::sharedLogController().setLogDelegate(m_previous); }

    void displayLogMessage(const QString &message, int32_t level) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(QString::number(level) + QLatin1Char(' ') + message);
    }

    // Every message shown so far, once the log has handled all logged before
    // this call.
    QStringList messages()
    {
        const QString marker = QStringLiteral("shown marker ") + QUuid::createUuid().toString();
        KVRLogController::logMessage(marker, 2, true);
        const QString line = QStringLiteral("2 ") + marker;
        spinUntil([&] {
            std::lock_guard lock(m_mutex);
            return m_messages.contains(line);
        });
        std::lock_guard lock(m_mutex);
        m_messages.removeAll(line);
        return m_messages;
    }

    void clear()
    {
        messages();
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    KVRLogControllerDelegate *m_previous;
    std::mutex m_mutex;
    QStringList m_messages;
};

} // namespace vantelo::test
