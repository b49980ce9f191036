#pragma once

#include <QObject>
#include <QString>

#include <memory>

class KelvraApplication;
class QAction;
class QMainWindow;
class QPushButton;
class QWidget;

namespace platform {
class Defaults;
}

namespace tools {

class LogAnalyzerWindowController;
class PreferencesController;
class ScheduleWindowController;

// The tools controller: the program's small window, whose buttons and menus
// open the log analyser, the schedule editor and the preferences, each made
// on first use and kept (the schedule editor is replaced by "Create New").
//
// Showing the schedule editor again after its window was closed in this run
// asks whether to reopen the schedule shown then or to start a new one,
// unless the preferences say to reopen without asking.
//
// Threads: main thread only. Lifetime: made by the start-up, kept for the
// run; the application (support commands) and the settings outlive it.
class VanteloTools : public QObject
{
    Q_OBJECT

public:
    // The reopen question ("Warning", then one of these texts).
    static inline const QString kReopenTitle = QStringLiteral("Warning");
    static inline const QString kReopenText = QStringLiteral("Do you want to reopen the last opened schedule?");
    static inline const QString kReopenTextWithPath =
        QStringLiteral("Do you want to reopen the last opened schedule?\n(%1)");
    static inline const QString kReopenButton = QStringLiteral("Reopen");
    static inline const QString kCreateNewButton = QStringLiteral("Create New");

    // Makes the window (not shown yet) with its buttons and menus; the
    // support commands come from the application.
    VanteloTools(KelvraApplication &application, platform::Defaults &defaults, QObject *parent = nullptr);
    ~VanteloTools() override;

    QMainWindow *window() const { return m_window.get(); }
    QPushButton *logAnalyzerButton() const { return m_logAnalyzerButton; }
    QPushButton *scheduleEditorButton() const { return m_scheduleEditorButton; }
    // The menu command whose data is the action's name ("startLogAnalyzer:",
    // "startScheduleEditor:", "showPreferencesPanel:", "contactSupport:",
    // "searchKnowledgeBase:", "terminate:"); null when there is none.
    QAction *menuAction(const QString &name) const;

    // Made on first use; null until then.
    LogAnalyzerWindowController *logAnalyzerWindowController() const { return m_logAnalyzerWindowController.get(); }
    ScheduleWindowController *scheduleWindowController() const { return m_scheduleWindowController.get(); }
    PreferencesController *preferencesController() const { return m_preferencesController.get(); }

    void showPreferencesPanel();
    // Shows the analyser and has it build its toolbar again.
    void startLogAnalyzer();
    // Shows the editor (asking first when it was closed before in this run,
    // unless the reopen setting is on) and has it build its toolbar again.
    // "Create New" lets the old editor ask about its unsaved changes first;
    // Cancel there shows the old editor with its list.
    void startScheduleEditor();
    // Quit (the menu's command, its key in every window of the program, and
    // the closing of the last window): the schedule editor may keep unsaved
    // changes (Save, Don't Save, Cancel); when it lets the program go, the
    // windows close and the event loop ends. Cancel, or a save that fails,
    // keeps the program running with the editor shown.
    void terminate();

private:
    void awakeFromNib();
    void showScheduleEditor();
    // Quit's key also works while the window is the only one shown.
    void adoptQuitCommand(QWidget *window);

    KelvraApplication &m_application;
    platform::Defaults &m_defaults;

    std::unique_ptr<QMainWindow> m_window;
    QPushButton *m_logAnalyzerButton = nullptr;    // owned by the window
    QPushButton *m_scheduleEditorButton = nullptr; // owned by the window
    QAction *m_quitAction = nullptr;               // owned by the window's menu
    bool m_terminating = false;                    // a quit is asking or under way

    std::unique_ptr<LogAnalyzerWindowController> m_logAnalyzerWindowController;
    std::unique_ptr<ScheduleWindowController> m_scheduleWindowController;
    std::unique_ptr<PreferencesController> m_preferencesController;
};

} // namespace tools
