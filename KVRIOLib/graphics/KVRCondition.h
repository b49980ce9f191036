#pragma once

#include <QString>

#include <memory>

// A start or stop condition of a project. Only the none condition exists
// yet: always met, observing nothing.
//
// Threads: the none condition is immutable and may be read anywhere.
class KVRCondition
{
public:
    using Ptr = std::shared_ptr<KVRCondition>;

    // The process-wide none condition (description "None").
    static Ptr noneCondition();

    QString description() const { return m_description; }
    bool isMet() const { return true; }

    explicit KVRCondition(QString description) : m_description(std::move(description)) {}

private:
    QString m_description;
};
