#pragma once

#include <QWidget>

class PerformanceIndicatorInterface;
class PerformanceIndicatorView;
class QLabel;
class QPlainTextEdit;

// The log window of VanteloVideo: the technical messages shown to the
// operator in one read-only text view, below it the five meters of the
// performance monitor with their captions, and the description of the
// player's output format.
//
// The window only holds its views. The application delegate owns it, writes
// into the text view, fills the meters and the labels, and decides when the
// window shows; every close of the window (its close button, a close command)
// is reported as closeButtonPushed() and leaves the window open until the
// delegate closes it, so that the operator's choice is always recorded.
//
// Main thread only.
class LogWindow : public QWidget
{
    Q_OBJECT

public:
    explicit LogWindow(QWidget *parent = nullptr);
    ~LogWindow() override;

    QPlainTextEdit *logTextView() const { return m_logTextView; }

    PerformanceIndicatorInterface *readPerformanceIndicator() const;
    PerformanceIndicatorInterface *decompressionPerformanceIndicator() const;
    PerformanceIndicatorInterface *renderingPerformanceIndicator() const;
    PerformanceIndicatorInterface *outputPerformanceIndicator() const;
    PerformanceIndicatorInterface *memoryPerformanceIndicator() const;

    // The memory meter's caption, which the monitor may change or hide.
    QLabel *memoryPerformanceLabel() const { return m_memoryPerformanceLabel; }
    // The player's format description; empty until a player describes itself.
    QLabel *playerDescriptionLabel() const { return m_playerDescriptionLabel; }

signals:
    // The operator closed the window. Main thread.
    void closeButtonPushed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPlainTextEdit *m_logTextView = nullptr;
    PerformanceIndicatorView *m_readPerformanceIndicator = nullptr;
    PerformanceIndicatorView *m_decompressionPerformanceIndicator = nullptr;
    PerformanceIndicatorView *m_renderingPerformanceIndicator = nullptr;
    PerformanceIndicatorView *m_outputPerformanceIndicator = nullptr;
    PerformanceIndicatorView *m_memoryPerformanceIndicator = nullptr;
    QLabel *m_memoryPerformanceLabel = nullptr;
    QLabel *m_playerDescriptionLabel = nullptr;
};
