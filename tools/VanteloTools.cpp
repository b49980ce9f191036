#include "tools/VanteloTools.h"

#include "appbase/KelvraApplication.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "tools/LogAnalyzerWindowController.h"
#include "tools/PreferencesController.h"
#include "tools/ScheduleWindowController.h"
#include "tools/ToolsDefaults.h"
#include "tools/ToolsRunState.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tools {

VanteloTools::VanteloTools(KelvraApplication &application, platform::Defaults &defaults, QObject *parent)
    : QObject(parent), m_application(application), m_defaults(defaults)
{
    awakeFromNib();
}

VanteloTools::~VanteloTools() = default;

void VanteloTools::awakeFromNib()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->setObjectName(QStringLiteral("VanteloTools"));
    m_window->setWindowTitle(QStringLiteral("VanteloTools"));

    auto *content = new QWidget(m_window.get());
    auto *layout = new QVBoxLayout(content);
    layout->addWidget(new QLabel(QStringLiteral("Choose a tool:"), content));
    auto *buttons = new QHBoxLayout;
    m_logAnalyzerButton = new QPushButton(QStringLiteral("Log Analyzer"), content);
    m_logAnalyzerButton->setObjectName(QStringLiteral("logAnalyzerButton"));
    m_logAnalyzerButton->setMinimumSize(160, 48);
    connect(m_logAnalyzerButton, &QPushButton::clicked, this, &VanteloTools::startLogAnalyzer);
    m_scheduleEditorButton = new QPushButton(QStringLiteral("Schedule Editor"), content);
    m_scheduleEditorButton->setObjectName(QStringLiteral("scheduleEditorButton"));
    m_scheduleEditorButton->setMinimumSize(160, 48);
    connect(m_scheduleEditorButton, &QPushButton::clicked, this, &VanteloTools::startScheduleEditor);
    buttons->addWidget(m_logAnalyzerButton);
    buttons->addWidget(m_scheduleEditorButton);
    layout->addLayout(buttons);
    m_window->setCentralWidget(content);

    const auto addCommand = [this](QMenu *menu, const QString &title, const char *name, auto slot) {
        QAction *action = menu->addAction(title);
        action->setData(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QMenu *programMenu = m_window->menuBar()->addMenu(QStringLiteral("VanteloTools"));
    addCommand(programMenu, QStringLiteral("Preferences…"), "showPreferencesPanel:",
               &VanteloTools::showPreferencesPanel)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    programMenu->addSeparator();
    m_quitAction = programMenu->addAction(QStringLiteral("Quit"));
    m_quitAction->setData(QStringLiteral("terminate:"));
    // Ctrl+Q where the desktop's key scheme names no quit key.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    m_quitAction->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quitKeys);
    // The tools' windows have no menus of their own: the key is the
    // program's wherever the operator is.
    m_quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_quitAction, &QAction::triggered, this, &VanteloTools::terminate);
    // Closing the last window is a quit too, and asks the same: the editor
    // keeps its list while its window is closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &VanteloTools::terminate);

    QMenu *toolsMenu = m_window->menuBar()->addMenu(QStringLiteral("Tools"));
    addCommand(toolsMenu, QStringLiteral("Log Analyzer"), "startLogAnalyzer:", &VanteloTools::startLogAnalyzer);
    addCommand(toolsMenu, QStringLiteral("Schedule Editor"), "startScheduleEditor:",
               &VanteloTools::startScheduleEditor);

    QMenu *helpMenu = m_window->menuBar()->addMenu(QStringLiteral("Help"));
    m_application.addSupportCommands(helpMenu);
    if (QAction *contact = menuAction(QStringLiteral("contactSupport:")))
        contact->setText(QStringLiteral("Contact Support…"));
}

QAction *VanteloTools::menuAction(const QString &name) const
{
    for (QAction *menu : m_window->menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (action->data().toString() == name)
                return action;
        }
    }
    return nullptr;
}

void VanteloTools::adoptQuitCommand(QWidget *window)
{
    if (window)
        window->addAction(m_quitAction);
}

void VanteloTools::terminate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The key may come again while the question is open, and closing the
    // windows below ends with the last one.
    if (m_terminating)
        return;
    m_terminating = true;
    if (m_scheduleWindowController && !m_scheduleWindowController->canCloseSchedule()) {
        m_terminating = false;
        return;
    }
    // Closing the windows first lets each keep its state.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void VanteloTools::showPreferencesPanel()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_preferencesController)
        m_preferencesController = std::make_unique<PreferencesController>(m_defaults);
    m_preferencesController->showWindow();
    adoptQuitCommand(m_preferencesController->window());
}

void VanteloTools::startLogAnalyzer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_logAnalyzerWindowController)
        m_logAnalyzerWindowController = std::make_unique<LogAnalyzerWindowController>(m_defaults);
    m_logAnalyzerWindowController->showWindow();
    m_logAnalyzerWindowController->loadToolBar();
    adoptQuitCommand(m_logAnalyzerWindowController->window());
}

void VanteloTools::startScheduleEditor()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_defaults.boolForKey(ToolsDefaults::kReopenLatestScheduleKey)) {
        ToolsRunState::setFirstLunch(true);
    } else if (!ToolsRunState::firstLunch() && m_scheduleWindowController) {
        const QString savedPath = m_scheduleWindowController->savedFilePath();
        const QString text = savedPath.isEmpty() ? kReopenText : kReopenTextWithPath.arg(savedPath);
        // Nobody to ask: reopening loses nothing.
        const int answer = platform::Alert(kReopenTitle, text, {kReopenButton, kCreateNewButton}, 0).runModal();
        // The new editor replaces the old one's list: its edits are asked
        // about first, and Cancel keeps that editor as it was.
        if (answer == 1 && m_scheduleWindowController->canCloseSchedule()) {
            // The old editor stops its passes and closes its window as it
            // goes; its workers end on their own, holding what they use.
            m_scheduleWindowController.reset();
        }
    }
    showScheduleEditor();
}

void VanteloTools::showScheduleEditor()
{
    if (!m_scheduleWindowController)
        m_scheduleWindowController = std::make_unique<ScheduleWindowController>();
    m_scheduleWindowController->showWindow();
    m_scheduleWindowController->loadToolBar();
    adoptQuitCommand(m_scheduleWindowController->window());
}

} // namespace tools
