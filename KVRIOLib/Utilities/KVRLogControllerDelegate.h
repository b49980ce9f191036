#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Receiver of the technical log's displayed messages. Both operations are
// optional: the defaults answer nothing and display nothing.
//
// Both are called on the technical log's queue, never on the main thread:
// an implementer that touches the interface moves there itself. They should
// return at once and must never wait for the technical log's queue or for a
// thread that may be replacing the delegate (setLogDelegate waits for a call
// under way). They may log.
class KVRLogControllerDelegate
{
public:
    virtual ~KVRLogControllerDelegate() = default;

    // Text that opens the output of each new log file (at the first line of
    // every run and of every day); no value or an empty text adds nothing.
    virtual std::optional<QString> initialLogMessage() { return std::nullopt; }

    // Shows a message logged with `show` set to the operator, whatever its
    // level and whether it was written or folded.
    virtual void displayLogMessage(const QString &message, int32_t logLevel) {}
};
