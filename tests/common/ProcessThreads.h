#pragma once

// The process's threads as a test of a teardown counts them: those of
// /proc/self/task, less the dispatch pool's workers, which come and go with
// the load and stay parked when idle. Header-only: for test programs that
// link the platform layer.

#include "platform/DispatchWorkerPool.h"

#include <QDir>

namespace vantelo::test {

inline int threadsBesideTheDispatchPool()
{
    const auto tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    return int(tasks) - platform::DispatchWorkerPool::shared().threadCount();
}

} // namespace vantelo::test
