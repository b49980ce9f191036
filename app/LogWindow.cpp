/*
 * Builds the log window from top to bottom: the log text, a row of five captioned meters and the
 * player description. The constructor creates the views as children of the window, so Qt deletes
 * them with it, and the getters hand the meters out by their interface. Closing is turned into a
 * signal: closeEvent() refuses the event and leaves the decision to the receiver.
 */
#include "app/LogWindow.h"

#include "ui/PerformanceIndicatorView.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

LogWindow::LogWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Log"));
    resize(860, 520);

    m_logTextView = new QPlainTextEdit(this);
    m_logTextView->setObjectName(QStringLiteral("logTextView"));
    m_logTextView->setReadOnly(true);
    // The log is never trimmed during a run: an undo history of every line
    // would keep a second copy of it.
    m_logTextView->setUndoRedoEnabled(false);

    auto *meters = new QGridLayout;
    // Puts the caption in grid row 0 and the new meter below it in row 1, and stores the meter in
    // the member passed by reference. The equal stretch of 1 gives the five columns the same share
    // of extra width.
    const auto addMeter = [&](int column, QLabel *caption, PerformanceIndicatorView *&meter, const QString &name) {
        meter = new PerformanceIndicatorView(this);
        meter->setObjectName(name);
        meters->addWidget(caption, 0, column);
        meters->addWidget(meter, 1, column);
        meters->setColumnStretch(column, 1);
    };
    addMeter(0, new QLabel(QStringLiteral("Read"), this), m_readPerformanceIndicator,
             QStringLiteral("readPerformanceIndicator"));
    addMeter(1, new QLabel(QStringLiteral("Decompression"), this), m_decompressionPerformanceIndicator,
             QStringLiteral("decompressionPerformanceIndicator"));
    addMeter(2, new QLabel(QStringLiteral("Rendering"), this), m_renderingPerformanceIndicator,
             QStringLiteral("renderingPerformanceIndicator"));
    addMeter(3, new QLabel(QStringLiteral("Output"), this), m_outputPerformanceIndicator,
             QStringLiteral("outputPerformanceIndicator"));
    // This caption is kept in a member, unlike the other four, because memoryPerformanceLabel()
    // hands it out.
    m_memoryPerformanceLabel = new QLabel(QStringLiteral("Memory"), this);
    m_memoryPerformanceLabel->setObjectName(QStringLiteral("memoryPerformanceLabel"));
    addMeter(4, m_memoryPerformanceLabel, m_memoryPerformanceIndicator, QStringLiteral("memoryPerformanceIndicator"));

    m_playerDescriptionLabel = new QLabel(this);
    m_playerDescriptionLabel->setObjectName(QStringLiteral("playerDescriptionLabel"));
    m_playerDescriptionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    // The log alone has a stretch factor, so it takes the extra height when the window grows.
    layout->addWidget(m_logTextView, 1);
    layout->addLayout(meters);
    layout->addWidget(m_playerDescriptionLabel);
}

LogWindow::~LogWindow() = default;

// The meter getters are defined here because converting to the interface needs the full
// PerformanceIndicatorView type, which the header only declares.
PerformanceIndicatorInterface *LogWindow::readPerformanceIndicator() const
{
    return m_readPerformanceIndicator;
}

PerformanceIndicatorInterface *LogWindow::decompressionPerformanceIndicator() const
{
    return m_decompressionPerformanceIndicator;
}

PerformanceIndicatorInterface *LogWindow::renderingPerformanceIndicator() const
{
    return m_renderingPerformanceIndicator;
}

PerformanceIndicatorInterface *LogWindow::outputPerformanceIndicator() const
{
    return m_outputPerformanceIndicator;
}

PerformanceIndicatorInterface *LogWindow::memoryPerformanceIndicator() const
{
    return m_memoryPerformanceIndicator;
}

void LogWindow::closeEvent(QCloseEvent *event)
{
    // The delegate records the choice and closes the window itself.
    event->ignore();
    // Calling close() from a receiver would send another close event and end up here again, so the
    // window has to be taken away with hide() or by deleting it.
    emit closeButtonPushed();
}
