// The log window on a real display (Xvfb in the suite): shown technical
// messages arrive through the real technical log, on its queue.
#include <gtest/gtest.h>

#include "DisplayFocus.h"
#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/LogWindow.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "ui/PerformanceIndicatorInterface.h"
#include "ui/PerformanceIndicatorView.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QUuid>
#include <QWindow>

#include <cstdlib>

using namespace vantelo::test;

namespace {

const QString kShowLogWindowKey = QStringLiteral("showLogWindow");
const QString kShowOnErrorKey = QStringLiteral("ShowLogWindowOnError");

class LogWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char *old = std::getenv("LC_ALL"))
            m_oldLocale = old;
        setenv("LC_ALL", "en_US.UTF-8", 1);
        platform::Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7)));
        defaults().setValue(kShowOnErrorKey, true);
        delegate = std::make_unique<ApplicationDelegate>();
        KVRLogController::sharedLogController().setLogDelegate(delegate.get());
    }

    void TearDown() override
    {
        delegate.reset();
        platform::Clock::setSource({});
        // The settings are the process's: leave none behind for other tests.
        defaults().removeObject(kShowLogWindowKey);
        defaults().removeObject(kShowOnErrorKey);
        if (m_oldLocale)
            setenv("LC_ALL", m_oldLocale->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    QString windowText() const { return delegate->logTextView()->toPlainText(); }

    // Logs a shown message with a text of its own and waits until the window
    // holds it.
    QString showMessage(int32_t level, const QString &body = QStringLiteral("message"))
    {
        const QString text = body + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        KVRLogController::logMessage(text, level, true);
        EXPECT_TRUE(spinUntil([&] { return windowText().contains(text); })) << qPrintable(text);
        return text;
    }

    std::unique_ptr<ApplicationDelegate> delegate;

private:
    std::optional<std::string> m_oldLocale;
};

// Counts the times a window was made the active window. The X display is
// shared with the suite's other test programs, which may take the focus at
// any moment: "became active at some point" is what a test can rely on, not
// "is active now" (see DisplayFocus.h).
class ActivationCounter : public QObject
{
public:
    explicit ActivationCounter(QWidget *window) { window->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

} // namespace

TEST_F(LogWindowTest, ProblemLinesBringAHiddenWindowOnScreenWithoutTheFocus)
{
    struct Case
    {
        int32_t level;
        bool showOnError;
        bool shows;
    };
    const Case cases[] = {
        {0, true, true}, {1, true, true}, {2, true, false}, {3, true, false}, {0, false, false}, {1, false, false},
    };
    QWidget *window = delegate->logWindow();
    ActivationCounter activations(window);
    // Logs the line while holding the display: a request for the focus is
    // honoured as it is made and no other program can move the focus
    // (DisplayFocus.h), so the display's focus tells whether the line asked
    // for it. A window the line shows is on the display once exposed: a
    // request for its focus, were one made, went out when the display mapped
    // it, just before.
    const auto logHeld = [&](int32_t level) {
        DisplayHold hold;
        ASSERT_TRUE(hold.isHeld()) << "needs the X display";
        showMessage(level);
        if (window->isVisible()) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            EXPECT_NE(inputFocus(), window->winId()) << "given the focus";
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", ShowLogWindowOnError " << c.showOnError);
        delegate->logWindowCloseButtonPushed();
        defaults().setValue(kShowOnErrorKey, c.showOnError);
        logHeld(c.level);
        EXPECT_EQ(window->isVisible(), c.shows);
        EXPECT_EQ(activations.count(), 0);
        // What tells a window manager not to give it the focus (a display
        // without one, as Xvfb here, gives no window the focus by itself).
        if (c.shows) {
            EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
        }
    }

    // A window already on screen is left as it is, also by a problem line.
    defaults().setValue(kShowOnErrorKey, true);
    logHeld(0);
    ASSERT_TRUE(window->isVisible());
    logHeld(0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(activations.count(), 0);
    // Popping up is no choice of the operator's: nothing is stored.
    EXPECT_FALSE(defaults().value(kShowLogWindowKey).toBool());
}

TEST_F(LogWindowTest, LinesCarryTheProblemMarkTheDateTwoTabsAndTheMessage)
{
    defaults().setValue(kShowOnErrorKey, false);
    QStringList texts;
    for (int32_t level : {0, 1, 2, 3})
        texts << showMessage(level, QStringLiteral("level %1").arg(level));
    const QString expected = QStringLiteral("!\t2024-03-15\t09:05:07\tFriday\t\t%1\n"
                                            "!\t2024-03-15\t09:05:07\tFriday\t\t%2\n"
                                            "\t2024-03-15\t09:05:07\tFriday\t\t%3\n"
                                            "\t2024-03-15\t09:05:07\tFriday\t\t%4\n")
                                 .arg(texts[0], texts[1], texts[2], texts[3]);
    // Each CR LF ended one line of the view: no empty lines between.
    EXPECT_TRUE(windowText().contains(expected)) << qPrintable(windowText());
    EXPECT_TRUE(windowText().endsWith(texts[3] + QLatin1Char('\n')));

    // Fixed pitch at 11 points, on the lines as on the view.
    QTextCursor cursor(delegate->logTextView()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::PreviousCharacter);
    EXPECT_TRUE(cursor.charFormat().font().fixedPitch());
    EXPECT_EQ(cursor.charFormat().font().pointSize(), 11);
    EXPECT_EQ(delegate->logTextView()->font().pointSize(), 11);
    EXPECT_TRUE(delegate->logTextView()->isReadOnly());
}

TEST_F(LogWindowTest, ALongLineScrollsSidewaysInsteadOfWrapping)
{
    delegate->showLogWindow();
    showMessage(2, QStringLiteral("first line"));
    const QString longText = showMessage(2, QString(2000, QLatin1Char('w')));
    showMessage(1, QStringLiteral("a warning after the long line"));
    QPlainTextEdit *view = delegate->logTextView();
    ASSERT_TRUE(spinUntil([&] { return view->horizontalScrollBar()->maximum() > 0; }));
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());

    // The long message is one line of its block.
    const QTextBlock block = view->document()->findBlock(int(windowText().indexOf(longText)));
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(block.layout()->lineCount(), 1);

    // For people to look at: the window with its meters and labels.
    delegate->logWindow()->readPerformanceIndicator()->setDoubleValue(35);
    delegate->logWindow()->decompressionPerformanceIndicator()->setDoubleValue(72);
    delegate->logWindow()->renderingPerformanceIndicator()->setDoubleValue(20);
    delegate->logWindow()->outputPerformanceIndicator()->setDoubleValue(90);
    delegate->logWindow()->memoryPerformanceIndicator()->setDoubleValue(50);
    delegate->logWindow()->playerDescriptionLabel()->setText(QStringLiteral("1080i50 to the virtual output"));
    // The views and the label lay themselves out again on posted events.
    ASSERT_TRUE(drainPostedEvents());
    const QString screenshot = artefactPath(QStringLiteral("LogWindow.png"));
    EXPECT_TRUE(delegate->logWindow()->grab().save(screenshot)) << qPrintable(screenshot);
}

TEST_F(LogWindowTest, TheFiveMetersArePeakHoldingViewsFedThroughTheMeterInterface)
{
    LogWindow *window = delegate->logWindow();
    const QList<PerformanceIndicatorView *> views = window->findChildren<PerformanceIndicatorView *>();
    ASSERT_EQ(views.size(), 5);
    const QList<PerformanceIndicatorInterface *> meters = {
        window->readPerformanceIndicator(),   window->decompressionPerformanceIndicator(),
        window->renderingPerformanceIndicator(), window->outputPerformanceIndicator(),
        window->memoryPerformanceIndicator(),
    };
    const double levels[] = {35, 72, 20, 90, 50};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto *view = dynamic_cast<PerformanceIndicatorView *>(meters[i]);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(views.contains(view));
        EXPECT_EQ(meters.count(meters[i]), 1);
        meters[i]->setDoubleValue(95);
        meters[i]->setDoubleValue(levels[i]);
        EXPECT_EQ(view->doubleValue(), levels[i]);
        EXPECT_EQ(view->peakValue(), 95);
    }
    delegate->showLogWindow();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    // The output meter, at 90, is drawn in red from its left end.
    auto *output = dynamic_cast<PerformanceIndicatorView *>(window->outputPerformanceIndicator());
    ASSERT_GT(output->width(), 20);
    const QImage image = output->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(3, image.height() / 2)).rgb(),
              PerformanceIndicatorView::yosemtiteRedColor().rgb());
}

TEST_F(LogWindowTest, TheCloseButtonStoresTheChoiceAndShowLogWindowBringsItBack)
{
    QWidget *window = delegate->logWindow();
    ActivationCounter activations(window);

    // After a problem line brought it up behind, the operator's own request
    // brings it forward with the focus.
    showMessage(0);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    {
        // Read on the display while no other test program can move the focus
        // or the windows.
        DisplayHold hold;
        ASSERT_TRUE(hold.isHeld()) << "needs the X display";
        delegate->showLogWindow();
        EXPECT_EQ(inputFocus(), window->winId());
        const QList<WId> order = stackingOrder(); // bottom to top
        EXPECT_EQ(order.value(order.size() - 1), window->winId()) << "not raised";
    }
    EXPECT_TRUE(defaults().value(kShowLogWindowKey).toBool());
    EXPECT_FALSE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    // Qt makes it the active window on the server's focus event, even when
    // another program takes the focus right after.
    EXPECT_TRUE(spinUntil([&] { return activations.count() > 0; }));

    // The platform's close, as the window's close button sends it.
    ASSERT_NE(delegate->logWindow()->windowHandle(), nullptr);
    delegate->logWindow()->windowHandle()->close();
    ASSERT_TRUE(spinUntil([&] { return !delegate->logWindow()->isVisible(); }));
    const QVariant stored = defaults().value(kShowLogWindowKey);
    ASSERT_TRUE(stored.isValid());
    EXPECT_FALSE(stored.toBool());

    // The window and its text outlive the close.
    const QString text = showMessage(2, QStringLiteral("after the close"));
    delegate->showLogWindow();
    EXPECT_TRUE(delegate->logWindow()->isVisible());
    EXPECT_TRUE(defaults().value(kShowLogWindowKey).toBool());
    EXPECT_TRUE(windowText().contains(text));
}
