#pragma once

// Helpers of the graphic-item tests: the console lines written meanwhile.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace vantelo::test {

// The lines written to standard error (where the console notes go) while
// it lives; one capture at a time.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    // Ends the capture (once) and answers the lines.
    QStringList lines();
    qsizetype count(const QString &line);

private:
    bool m_capturing = true;
    QStringList m_lines;
};

} // namespace vantelo::test
