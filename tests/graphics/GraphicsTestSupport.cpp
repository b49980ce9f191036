#include "GraphicsTestSupport.h"

namespace vantelo::test {

StderrCapture::StderrCapture()
{
    testing::internal::CaptureStderr();
}

StderrCapture::~StderrCapture()
{
    lines();
}

QStringList StderrCapture::lines()
{
    if (m_capturing) {
        m_capturing = false;
        m_lines = QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
        if (!m_lines.isEmpty() && m_lines.last().isEmpty())
            m_lines.removeLast();
    }
    return m_lines;
}

qsizetype StderrCapture::count(const QString &line)
{
    return lines().count(line);
}

} // namespace vantelo::test
