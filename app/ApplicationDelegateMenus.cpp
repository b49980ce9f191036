// The menu bar, the window actions and the switcher settings of
// ApplicationDelegate (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "appbase/KelvraApplication.h"
#include "app/LogWindow.h"
#include "app/PreferencesWindowController.h"
#include "app/SwitcherControl.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/WindowController.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/DocumentMenus.h"
#include "ui/TimeInformationWindowControllerInterface.h"

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace {

// Menu commands are told apart by what they do, kept in the action's data,
// so that renaming a title never loses a command.
const QString kAboutAction = QStringLiteral("orderFrontStandardAboutPanel:");
const QString kHideAction = QStringLiteral("hide:");
const QString kTerminateAction = QStringLiteral("terminate:");
const QString kHelpAction = QStringLiteral("showHelp:");

// The menu owns the new action, and the returned pointer is only for the caller to connect or
// adjust. The action string triggers nothing by itself: a command works through its connect call.
// setMenuItemTitlesForApplicationWithName compares the strings held as constants; others, such as
// showPreferences:, are only stored here.
QAction *addCommand(QMenu *menu, const QString &title, const QString &action)
{
    QAction *item = menu->addAction(title);
    item->setData(action);
    return item;
}

} // namespace

// Needs the log window to exist already, with a layout, since the bar is hung on that layout. The
// order of the menus matters: setMenuItemTitlesForApplicationWithName takes the first one as the
// application menu, so nothing may be added before it.
void ApplicationDelegate::buildMenuBar()
{
    m_menuBar = new QMenuBar(m_logWindow.get());
    m_logWindow->layout()->setMenuBar(m_menuBar);

    QMenu *application = m_menuBar->addMenu(kApplicationDisplayName);
    connect(addCommand(application, QStringLiteral("About"), kAboutAction), &QAction::triggered, this, [] {
        // The cast gives null when the running application object is of another class; a plain Qt
        // box with name and version then takes the place of the panel.
        if (auto *kelvra = qobject_cast<KelvraApplication *>(QCoreApplication::instance())) {
            kelvra->orderFrontStandardAboutPanel();
            return;
        }
        QMessageBox::about(nullptr, kApplicationDisplayName,
                           QStringLiteral("%1 %2").arg(kApplicationDisplayName, QCoreApplication::applicationVersion()));
    });
    application->addSeparator();
    QAction *preferences = addCommand(application, QStringLiteral("Preferences..."), QStringLiteral("showPreferences:"));
    preferences->setShortcut(QKeySequence::Preferences);
    // On macOS, Qt moves items into the system's application menu by guessing from their titles.
    // NoRole turns that off and keeps the command in this menu; Quit does the same below.
    preferences->setMenuRole(QAction::NoRole);
    connect(preferences, &QAction::triggered, this, &ApplicationDelegate::showPreferences);
    application->addSeparator();
    QAction *hide = addCommand(application, QStringLiteral("Hide"), kHideAction);
    hide->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    // Minimised rather than hidden: a desktop without a dock would have no
    // way to bring a hidden window back.
    connect(hide, &QAction::triggered, this, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // showMinimized also makes a widget visible, so without the visibility test windows
            // that are closed or not yet shown would turn up minimised.
            if (window->isVisible() && window->isWindow())
                window->showMinimized();
        }
    });
    application->addSeparator();
    QAction *quit = addCommand(application, QStringLiteral("Quit"), kTerminateAction);
    // Ctrl+Q where the desktop's key scheme names no quit key.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // The whole list is set, so a scheme with two quit keys gets both. An empty list would leave
    // the command with no key.
    quit->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quitKeys);
    quit->setMenuRole(QAction::NoRole);
    connect(quit, &QAction::triggered, this, &ApplicationDelegate::quit);
    // Only this window has the application's menu: the key is the program's
    // in every window, through the same review.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    DocumentMenus::addProgramCommand(quit);

    // File and Edit, as every window has them.
    new DocumentMenus(m_menuBar, m_logWindow.get());

    buildPlaybackAndScheduleMenus();

    QMenu *window = m_menuBar->addMenu(QStringLiteral("Window"));
    connect(addCommand(window, QStringLiteral("Log Window"), QStringLiteral("showLogWindow:")), &QAction::triggered,
            this, &ApplicationDelegate::showLogWindow);
    // Decided once, while the bar is built: a factory set later adds no entry. The same goes for
    // Time Information below.
    if (ClipInspectorWindowControllerInterface::factory())
        connect(addCommand(window, QStringLiteral("Clip Inspector"), QStringLiteral("showClipInspector:")),
                &QAction::triggered, this, &ApplicationDelegate::showClipInspector);
    if (TimeInformationWindowControllerInterface::factory())
        connect(addCommand(window, QStringLiteral("Time Information"), QStringLiteral("showTimeInformation:")),
                &QAction::triggered, this, &ApplicationDelegate::showTimeInformation);

    QMenu *help = m_menuBar->addMenu(QStringLiteral("Help"));
    connect(addCommand(help, QStringLiteral("Help"), kHelpAction), &QAction::triggered, this,
            &ApplicationDelegate::showHelp);
    if (auto *kelvra = qobject_cast<KelvraApplication *>(QCoreApplication::instance())) {
        help->addSeparator();
        kelvra->addSupportCommands(help);
    }
}

// Needs buildMenuBar to have run. Commands are found by their stored action and not by their
// present title, so a second call with another name replaces the first one's titles. With the name
// "Demo" the items read "Hide Demo", "Quit Demo", "About Demo..." and "Demo Help"; Preferences and
// the separators match no case and stay as they are.
void ApplicationDelegate::setMenuItemTitlesForApplicationWithName(const QString &name)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QList<QAction *> menus = m_menuBar->actions();
    // constFirst below must not be called on an empty list.
    if (menus.isEmpty())
        return;
    if (QMenu *application = menus.constFirst()->menu()) {
        for (QAction *item : application->actions()) {
            const QString action = item->data().toString();
            if (action == kHideAction)
                item->setText(QStringLiteral("Hide %1").arg(name));
            else if (action == kTerminateAction)
                item->setText(QStringLiteral("Quit %1").arg(name));
            else if (action == kAboutAction)
                item->setText(QStringLiteral("About %1...").arg(name));
        }
    }
    for (QAction *menuItem : menus) {
        // The Help menu itself is found by its title, unlike the commands in it, so this text must
        // stay the same as the one given in buildMenuBar. Only the item inside is renamed, which
        // lets a later call find the menu again.
        if (menuItem->text() != QLatin1String("Help") || !menuItem->menu())
            continue;
        for (QAction *item : menuItem->menu()->actions()) {
            if (item->data().toString() == kHelpAction)
                item->setText(QStringLiteral("%1 Help").arg(name));
        }
    }
}

// --- Window actions -------------------------------------------------------------

void ApplicationDelegate::quit()
{
    terminate(true);
}

void ApplicationDelegate::showHelp()
{
    // No help book is installed with the program: the operator is told so
    // rather than left with a command that does nothing.
    platform::Alert(QStringLiteral("Help isn\u2019t available for %1.").arg(kApplicationDisplayName),
                    QStringLiteral("No help is installed with this program. Search Knowledge Base, in this menu, opens "
                                   "the support desk\u2019s forums."),
                    {QStringLiteral("OK")}, 0)
        .runModal();
}

void ApplicationDelegate::showPreferences()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Made at the first request and then kept. Until then gpiCommanderDevicesListChanged and
    // midiDeviceListDidChange find no controller and skip their refresh.
    if (!m_preferencesWindowController)
        m_preferencesWindowController = std::make_unique<PreferencesWindowController>(*this);
    m_preferencesWindowController->showWindow();
}

void ApplicationDelegate::showLivePreferences()
{
    // Must come first: it makes the controller if there is none yet, so the pointer used next is
    // not null.
    showPreferences();
    m_preferencesWindowController->showLiveInputPreferences();
}

void ApplicationDelegate::showClipInspector()
{
    // Unlike the preferences, the inspector is not made on demand here: with no controller the
    // command does nothing.
    if (m_clipInspectorWindowController)
        m_clipInspectorWindowController->showWindow();
}

// Each call makes a further window, so several can be open at once. The delegate owns them in a
// list, and the closed handler passes on the one that closed so that it can be told from the
// others.
void ApplicationDelegate::showTimeInformation()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto &factory = TimeInformationWindowControllerInterface::factory();
    if (!factory) {
        KVRLogController::logMessage(QStringLiteral("Time information: not in this program"), 2, false);
        return;
    }
    std::unique_ptr<TimeInformationWindowControllerInterface> controller = factory();
    if (!controller)
        return;
    controller->setClosedHandler([this](TimeInformationWindowControllerInterface *closed) {
        removeTimeInformationWindowController(closed);
    });
    // Taken before the move, which leaves the local pointer empty. The controller is put in the
    // list before it is shown, so it already has its owner when the window appears.
    TimeInformationWindowControllerInterface *shown = controller.get();
    m_timeInformationWindowControllers.push_back(std::move(controller));
    shown->showWindow();
}

void ApplicationDelegate::randomize()
{
    // The cast gives null both when there is no front window and when the front one is not a
    // playlist window; either way nothing is randomized.
    const auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController());
    if (front)
        front->randomize(this);
}

// --- Switcher settings ----------------------------------------------------------

void ApplicationDelegate::switcherSettingDidChange(const QString &key)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_atemDeviceController)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    if (key == QLatin1String("ATEMSwitcherUseSwitcher")) {
        const bool use = defaults.boolForKey(key);
        // Switching on does nothing when already connected. Switching off also covers an attempt
        // still pending, which could otherwise complete after the operator turned the switcher
        // off.
        if (use && !m_atemDeviceController->isConnected())
            connectATEMSwitcher();
        else if (!use && (m_atemDeviceController->isConnected() || m_atemDeviceController->isConnectionPending()))
            disconnectATEMSwitcher();
    } else if (key == QLatin1String("ATEMSwitcherIPAddress")) {
        // A new address is tried at once, whether switcher control is on or
        // not: the operator sees at once whether the switcher answers there.
        m_atemDeviceController->disconnect();
        // Set between disconnect and connect, so that the old connection is ended first and the
        // new attempt uses the new address.
        m_atemDeviceController->setSwitcherIPAddress(defaults.stringForKey(key));
        m_atemDeviceController->connect();
    } else if (key == QLatin1String("ATEMSwitcherSelectedVideoSourceIndex")) {
        // Only the index is handed over; the connection is left as it is.
        m_atemDeviceController->setIndexOfClipPlayerInput(defaults.integerForKey(key));
    }
}

// Does not look at ATEMSwitcherUseSwitcher: whether to connect is up to the caller. Input index
// and address are read afresh from the settings and handed over before connect, so the attempt
// starts with the stored values.
void ApplicationDelegate::connectATEMSwitcher()
{
    if (!m_atemDeviceController)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    m_atemDeviceController->setIndexOfClipPlayerInput(
        defaults.integerForKey(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex")));
    m_atemDeviceController->setSwitcherIPAddress(defaults.stringForKey(QStringLiteral("ATEMSwitcherIPAddress")));
    m_atemDeviceController->connect();
}

void ApplicationDelegate::disconnectATEMSwitcher()
{
    // The stored settings are not touched, so a later connectATEMSwitcher reads the same address
    // and input again.
    if (m_atemDeviceController)
        m_atemDeviceController->disconnect();
}
