// The File and Edit menus of the program: VanteloVideo's start-up runs in this
// process, in a fresh home, and the tests use its windows' menus as an
// operator does. Questions are answered by a recording alert presenter and
// the open and save panels by a recording file-panel presenter; the
// documents, files and windows are the program's own.
#include "AddressRecorder.h"
#include "DisplayFocus.h"
#include "TestSupport.h"
#include "ProgramTestDefaults.h"

#include "app/ApplicationDelegate.h"
#include "app/LogWindow.h"
#include "app/VanteloVideoApplication.h"
#include "app/VanteloVideoStartUp.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/PropertyList.h"
#include "platform/UndoManager.h"
#include "platform/XmlDocument.h"
#include "platform/XmlSchema.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/CGProjectEditorDocument.h"
#include "ui/CGProjectWindowController.h"
#include "ui/DocumentCommands.h"
#include "ui/DocumentMenus.h"
#include "ui/DraggableTableView.h"
#include "ui/FilePanel.h"
#include "ui/KVRColorView.h"
#include "ui/KVRSearchFieldEditor.h"
#include "ui/KeyboardAwareWindow.h"
#include "ui/PlaylistWindowController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

using namespace vantelo::test;

namespace {

QStringList menuTitles(const QMenuBar *bar)
{
    QStringList titles;
    for (const QAction *action : bar->actions())
        titles.append(action->text());
    return titles;
}

class DocumentMenusProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("documents"));
        storeQuietProgramDefaults();
        auto *app = qobject_cast<VanteloVideoApplication *>(QCoreApplication::instance());
        ASSERT_TRUE(app);
        startUp = std::make_unique<VanteloVideoStartUp>(*app, QList<QUrl>{});
        // Each question is recorded and answered with the next button named
        // in answers, else with its cautious button.
        platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText());
            if (answers.empty())
                return alert.fallbackButton();
            const QString answer = answers.front();
            answers.pop_front();
            const int index = int(alert.buttonTitles().indexOf(answer));
            EXPECT_GE(index, 0) << "no button " << answer.toStdString() << " in " << alert.messageText().toStdString();
            return index < 0 ? alert.fallbackButton() : index;
        });
        // Each panel is recorded and answered later, as the dialog would,
        // with the next files of panelAnswers (none: cancelled).
        FilePanel::setPresenter([this](const FilePanel::Request &request, FilePanel::Completion completion) {
            panels.append(request);
            std::optional<QList<QUrl>> answer;
            if (!panelAnswers.empty()) {
                answer = panelAnswers.front();
                panelAnswers.pop_front();
            }
            QTimer::singleShot(0, [answer, completion] { completion(answer.has_value(), answer.value_or(QList<QUrl>{})); });
        });
        ASSERT_TRUE(spinUntil([this] { return startUp->hasFinishedLaunching(); }, std::chrono::seconds(30)));
        // The launch's untitled playlist is there before a test makes its own.
        ASSERT_TRUE(spinUntil([this] { return !controller().documents().isEmpty(); }));
    }

    void TearDown() override
    {
        if (startUp) {
            answers.clear();
            if (auto *controller = platform::DocumentController::shared())
                controller->closeAllDocuments();
            QCoreApplication::processEvents();
            startUp.reset();
        }
        FilePanel::setPresenter({});
        QCoreApplication::processEvents();
    }

    platform::DocumentController &controller() const { return *platform::DocumentController::shared(); }
    DocumentMenus &logWindowMenus() const { return *DocumentMenus::of(startUp->delegate().logWindow()); }

    // The document a command made: the one not among those before.
    template <class Kind>
    std::shared_ptr<Kind> documentAddedSince(const QList<std::shared_ptr<platform::Document>> &before) const
    {
        for (const auto &document : controller().documents())
            if (!before.contains(document))
                return std::dynamic_pointer_cast<Kind>(document);
        return nullptr;
    }

    std::shared_ptr<PlaylistDocument> newPlaylist(DocumentMenus &menus)
    {
        const auto before = controller().documents();
        menus.newPlaylistAction()->trigger();
        return documentAddedSince<PlaylistDocument>(before);
    }

    // The untitled playlist the launch opens.
    std::shared_ptr<platform::Document> launchedDocument() const { return controller().documents().value(0); }

    static PlaylistWindowController *windowOf(const std::shared_ptr<platform::Document> &document)
    {
        if (!document || document->windowControllers().isEmpty())
            return nullptr;
        return dynamic_cast<PlaylistWindowController *>(document->windowControllers().constFirst().get());
    }

    // An edit as the operator makes one: undoable, so the document has
    // unsaved changes.
    static void addClip(PlaylistDocument &document, const QString &path)
    {
        document.setCurrentOperationName(QStringLiteral("Add"));
        document.addClips({PlaylistItem::itemWithMediaFilePath(path)});
        // The step closes with the turn of the event loop.
        ASSERT_TRUE(spinUntil([&] { return document.undoManager().groupingLevel() == 0 && document.isDocumentEdited(); }));
    }

    static QStringList mediaPaths(const PlaylistDocument &document)
    {
        QStringList paths;
        for (const auto &item : document.playlistItems())
            paths.append(item->mediaFilePath());
        return paths;
    }

    QString pathIn(const QString &name) const { return folder + QLatin1Char('/') + name; }

    QString folder;
    std::unique_ptr<VanteloVideoStartUp> startUp;
    QStringList alerts;
    std::deque<QString> answers;
    QList<FilePanel::Request> panels;
    std::deque<QList<QUrl>> panelAnswers;
};

// ---- every window has them -----------------------------------------------------------------

TEST_F(DocumentMenusProgramTest, EveryWindowWithAMenuBarHasTheFileAndEditMenus)
{
    ApplicationDelegate &delegate = startUp->delegate();
    // The log window: the application's menu first, then File and Edit,
    // and Quit only once.
    const QMenuBar *logBar = delegate.logWindow()->findChild<QMenuBar *>();
    ASSERT_TRUE(logBar);
    EXPECT_EQ(menuTitles(logBar).mid(1, 2), (QStringList{QStringLiteral("File"), QStringLiteral("Edit")}));
    int quits = 0;
    for (const QMenu *menu : logBar->findChildren<QMenu *>())
        for (const QAction *action : menu->actions())
            quits += action->text().startsWith(QLatin1String("Quit"));
    EXPECT_EQ(quits, 1);

    // The launch's playlist window: File, Edit, then its Playlist menu.
    const auto launched = launchedDocument();
    ASSERT_TRUE(windowOf(launched));
    EXPECT_EQ(menuTitles(windowOf(launched)->window()->menuBar()).mid(0, 3),
              (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Playlist")}));

    // The clip inspector and a time readout.
    delegate.showClipInspector();
    delegate.showTimeInformation();
    int windowsWithMenus = 0;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const DocumentMenus *menus = DocumentMenus::of(window);
        if (!menus || !window->isVisible())
            continue;
        ++windowsWithMenus;
        QStringList items;
        for (const QAction *action : menus->fileMenu()->actions())
            if (!action->isSeparator())
                items.append(action->text());
        EXPECT_EQ(items, (QStringList{QStringLiteral("New Playlist"), QStringLiteral("New Graphics Project"),
                                      QStringLiteral("Open..."), QStringLiteral("Open Recent"), QStringLiteral("Close"),
                                      QStringLiteral("Save"), QStringLiteral("Save As..."),
                                      QStringLiteral("Revert to Saved")}))
            << window->windowTitle().toStdString();
    }
    EXPECT_GE(windowsWithMenus, 4);
}

// The keyboard map of a playlist window keeps every key it uses: no menu
// item of the window answers one of them.
TEST_F(DocumentMenusProgramTest, NoMenuKeyOfAPlaylistWindowIsAKeyOfItsKeyboardMap)
{
    PlaylistWindowController *window = windowOf(launchedDocument());
    ASSERT_TRUE(window);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier;
    QList<QKeySequence> mapKeys{QKeySequence(ctrl | Qt::Key_U), QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Escape),
                                QKeySequence(Qt::Key_K), QKeySequence(Qt::Key_S), QKeySequence(Qt::Key_G),
                                QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)};
    for (const Qt::Key letter : {Qt::Key_A, Qt::Key_K, Qt::Key_Q, Qt::Key_L, Qt::Key_C, Qt::Key_O})
        mapKeys.append(QKeySequence(alt | letter));
    for (const Qt::Key arrow : {Qt::Key_Left, Qt::Key_Right})
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(), alt, shift, ctrl, ctrl | shift, ctrl | alt, ctrl | alt | shift})
            mapKeys.append(QKeySequence(modifiers | arrow));

    QStringList menuKeys;
    for (const QMenu *menu : window->window()->menuBar()->findChildren<QMenu *>())
        for (const QAction *action : menu->actions())
            for (const QKeySequence &keys : action->shortcuts()) {
                menuKeys.append(keys.toString());
                // An item may show a key of the map's (a widget shortcut of
                // the menu, which never fires from a menu bar), not take it.
                if (action->shortcutContext() == Qt::WidgetShortcut)
                    continue;
                EXPECT_FALSE(mapKeys.contains(keys)) << action->text().toStdString() << " takes " << keys.toString().toStdString();
            }
    // The menus do carry keys, and the ones they should.
    for (const char *expected : {"Ctrl+N", "Ctrl+O", "Ctrl+W", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+Z", "Ctrl+C", "Ctrl+V",
                                 "Ctrl+X", "Ctrl+A", "Ctrl+F"})
        EXPECT_TRUE(menuKeys.contains(QString::fromLatin1(expected))) << expected;
    // One owner per key in the window: the table's own commands gave theirs up.
    EXPECT_TRUE(window->tableView()->copyAction()->shortcut().isEmpty());
    EXPECT_TRUE(window->tableView()->undoAction()->shortcut().isEmpty());
}

// The Playlist menu's commands that the keyboard map also has a key for
// show that key, and the key still acts once, through the map: no second
// owner in the menu.
TEST_F(DocumentMenusProgramTest, PlaylistMenuItemsShowTheKeysOfTheKeyboardMap)
{
    PlaylistWindowController *window = windowOf(launchedDocument());
    ASSERT_TRUE(window);
    const QMap<QString, QKeySequence> shown{{QStringLiteral("Add Clips..."), QKeySequence(Qt::ALT | Qt::Key_A)},
                                            {QStringLiteral("Add Offline Clip..."), QKeySequence(Qt::ALT | Qt::Key_O)},
                                            {QStringLiteral("Capture Frame"), QKeySequence(Qt::Key_G)}};
    QStringList found;
    for (const QAction *action : window->playlistMenu()->actions()) {
        if (action->isSeparator())
            continue;
        EXPECT_EQ(action->shortcut(), shown.value(action->text())) << action->text().toStdString();
        if (shown.contains(action->text())) {
            found.append(action->text());
            EXPECT_EQ(action->shortcutContext(), Qt::WidgetShortcut) << action->text().toStdString();
        }
    }
    EXPECT_EQ(found.size(), shown.size());
    // Edit's Delete shows the key the view with the focus keeps.
    EXPECT_EQ(window->documentMenus()->deleteAction()->shortcut(), QKeySequence(QKeySequence::Delete));
    EXPECT_EQ(window->documentMenus()->deleteAction()->shortcutContext(), Qt::WidgetShortcut);

    // The key, in the active window: one open panel.
    DisplayHold hold;
    ASSERT_TRUE(hold.isHeld()) << "needs the X display";
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    window->tableView()->setFocus();
    QTest::keyClick(window->tableView(), Qt::Key_A, Qt::AltModifier);
    ASSERT_TRUE(spinUntil([&] { return !panels.isEmpty(); }));
    ASSERT_TRUE(drainPostedEvents());
    EXPECT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.constFirst().kind, FilePanel::Kind::Open);
}

// Ctrl+Q in any window of the program quits through the one review: with an
// unsaved playlist, the question about it; Cancel keeps everything open.
TEST_F(DocumentMenusProgramTest, TheQuitKeyWorksInEveryWindowThroughTheSameReview)
{
    ApplicationDelegate &delegate = startUp->delegate();
    const auto document = std::dynamic_pointer_cast<PlaylistDocument>(launchedDocument());
    ASSERT_TRUE(document);
    PlaylistWindowController *playlist = windowOf(document);
    ASSERT_TRUE(playlist);
    addClip(*document, fixturePath(QStringLiteral("prores_index.mov")));
    delegate.showClipInspector();
    delegate.showTimeInformation();
    QList<QWidget *> windows{playlist->window()};
    for (QWidget *window : QApplication::topLevelWidgets())
        if (DocumentMenus::of(window) && window->isVisible() && !windows.contains(window))
            windows.append(window);
    // The playlist's, the inspector, the time readout and the log window.
    ASSERT_GE(windows.size(), 3);

    DisplayHold hold;
    ASSERT_TRUE(hold.isHeld()) << "needs the X display";
    for (QWidget *window : std::as_const(windows)) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        alerts.clear();
        answers = {QStringLiteral("Cancel")};
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.constFirst().startsWith(
            QStringLiteral("Do you want to save the changes made to the document \u201C%1\u201D?").arg(document->displayName())))
            << alerts.constFirst().toStdString();
        EXPECT_FALSE(document->isClosed());
        EXPECT_TRUE(window->isVisible());
    }

    // Also with the log window, which holds the application's menu, closed.
    platform::Defaults &defaults = platform::Defaults::standard();
    const QVariant shownLog = defaults.value(QStringLiteral("showLogWindow"));
    delegate.logWindowCloseButtonPushed();
    ASSERT_FALSE(delegate.logWindow()->isVisible());
    alerts.clear();
    answers = {QStringLiteral("Cancel")};
    playlist->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(playlist->window()));
    QTest::keyClick(playlist->window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(document->isClosed());
    if (shownLog.isValid())
        defaults.setValue(QStringLiteral("showLogWindow"), shownLog);
    else
        defaults.removeObject(QStringLiteral("showLogWindow"));
}

// Help's commands open what they name in the desktop's browser, or say
// plainly that there is nothing to open.
TEST_F(DocumentMenusProgramTest, HelpCommandsOpenTheirAddressOrSayThatThereIsNone)
{
    const QMenuBar *bar = startUp->delegate().logWindow()->findChild<QMenuBar *>();
    ASSERT_TRUE(bar);
    const auto command = [bar](const QString &name) -> QAction * {
        for (const QMenu *menu : bar->findChildren<QMenu *>())
            for (QAction *action : menu->actions())
                if (action->data().toString() == name)
                    return action;
        return nullptr;
    };
    QAction *help = command(QStringLiteral("showHelp:"));
    QAction *search = command(QStringLiteral("searchKnowledgeBase:"));
    ASSERT_TRUE(help && search);
    AddressRecorder browser;

    EXPECT_TRUE(help->isEnabled());
    help->trigger();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.constFirst().startsWith(QStringLiteral("Help isn\u2019t available for Vantelo Video.|")))
        << alerts.constFirst().toStdString();

    platform::Defaults &defaults = platform::Defaults::standard();
    struct Case
    {
        QString host;
        QList<QUrl> opened;
        QString said;
    };
    const Case cases[] = {
        {QString(), {}, QStringLiteral("The support desk\u2019s address is not set.|")},
        {QStringLiteral("https://elsewhere.example.test/x"), {},
         QStringLiteral("The support desk\u2019s address is not set.|The setting \u201CKelvraSupportDeskURL\u201D holds "
                        "\u201Chttps://elsewhere.example.test/x\u201D")},
        {QStringLiteral("desk.example.test"), {QUrl(QStringLiteral("https://desk.example.test/forums"))}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        alerts.clear();
        browser.opened.clear();
        defaults.setValue(QStringLiteral("KelvraSupportDeskURL"), c.host);
        EXPECT_TRUE(search->isEnabled());
        search->trigger();
        EXPECT_EQ(browser.opened, c.opened);
        if (c.said.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_TRUE(alerts.constFirst().startsWith(c.said)) << alerts.constFirst().toStdString();
        }
    }
    defaults.removeObject(QStringLiteral("KelvraSupportDeskURL"));
}

// Edit goes to the view with the focus: the table's rows, or the search
// field's text; Undo takes back the document's last step.
TEST_F(DocumentMenusProgramTest, EditCommandsGoToTheFocusedViewAndAreEnabledAsItAllows)
{
    const auto document = newPlaylist(logWindowMenus());
    ASSERT_TRUE(document);
    PlaylistWindowController *window = windowOf(document);
    ASSERT_TRUE(window);
    addClip(*document, fixturePath(QStringLiteral("prores_index.mov")));
    DocumentMenus *menus = window->documentMenus();

    // The clipboard and the focus are the display's, shared with the other
    // test programs. No other test copies while the lock is held. Edit and
    // the window's keys follow the application's focus, which lies in the
    // active window only, and another program may take the display's focus
    // at any moment: held, none can (DisplayFocus.h), so the window keeps
    // the focus its own request gives it. Nothing below waits for another
    // program; the clipboard is made this program's own first, so reading it
    // asks no other program.
    ClipboardLock clipboardLock;
    DisplayHold hold;
    ASSERT_TRUE(hold.isHeld()) << "needs the X display";
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    ASSERT_EQ(inputFocus(), window->window()->winId());

    // The table, nothing selected: Copy is off; one row selected: Copy puts
    // the row on the clipboard in the table's own format, by its key.
    window->tableView()->setFocus();
    window->tableView()->clearSelection();
    menus->validateMenuItems();
    EXPECT_FALSE(menus->copyAction()->isEnabled());
    EXPECT_TRUE(menus->selectAllAction()->isEnabled());
    // addClips leaves the window's reload to its caller.
    window->reloadClipTableView();
    ASSERT_EQ(window->tableView()->model()->rowCount(), 1);
    window->tableView()->selectRow(0);
    QTest::keyClick(window->tableView(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([] {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QStringLiteral("PlaylistItemsDragInfoTypeVNTV3"));
    }));

    // Find shows the search bar; in its field Edit edits the text.
    menus->findAction()->trigger();
    ASSERT_TRUE(spinUntil([&] { return window->searchView()->isVisible() && window->searchField()->hasFocus(); }));
    menus->validateMenuItems();
    EXPECT_FALSE(menus->copyAction()->isEnabled()) << "an empty field has nothing to copy";
    EXPECT_EQ(menus->undoAction()->text(), QStringLiteral("Undo"));
    // Each command as the menu gives it: checked as the menu opens.
    window->searchField()->setText(QStringLiteral("index"));
    menus->validateMenuItems();
    menus->selectAllAction()->trigger();
    EXPECT_EQ(window->searchField()->selectedText(), QStringLiteral("index"));
    menus->validateMenuItems();
    menus->copyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("index"));
    EXPECT_EQ(document->playlistItemsCount(), 1) << "the field's commands leave the rows alone";

    // Back on the table, Undo takes the added clip back.
    window->tableView()->setFocus();
    menus->validateMenuItems();
    EXPECT_EQ(menus->undoAction()->text(), QStringLiteral("Undo Add"));
    menus->undoAction()->trigger();
    EXPECT_EQ(document->playlistItemsCount(), 0);
    menus->validateMenuItems();
    EXPECT_TRUE(menus->redoAction()->isEnabled());
}

// ---- new, save as, close, open recent ----------------------------------------------------------

TEST_F(DocumentMenusProgramTest, ANewPlaylistSavedAsAndClosedOpensAgainFromOpenRecentWithItsItemsAndSettings)
{
    const auto document = newPlaylist(logWindowMenus());
    ASSERT_TRUE(document);
    PlaylistWindowController *window = windowOf(document);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(document->fileURL().isEmpty());

    // Add Clips... of the Playlist menu, two index clips chosen in the panel.
    const QStringList clips{fixturePath(QStringLiteral("prores_index.mov")),
                            fixturePath(QStringLiteral("h264_longgop_index.mov"))};
    panelAnswers.push_back({QUrl::fromLocalFile(clips.at(0)), QUrl::fromLocalFile(clips.at(1))});
    QAction *addClips = nullptr;
    for (QAction *action : window->playlistMenu()->actions())
        if (action->text() == QLatin1String("Add Clips..."))
            addClips = action;
    ASSERT_TRUE(addClips);
    addClips->trigger();
    ASSERT_TRUE(spinUntil([&] { return document->playlistItemsCount() == 2; }));
    ASSERT_EQ(mediaPaths(*document), clips);
    // In and out points are set on validated clips (validation sets them).
    ASSERT_TRUE(spinUntil([&] { return !document->hasUnvalidatedPlaylistItems(); }));
    const auto firstClip = document->playlistItemAtIndex(0);
    firstClip->setHasInPoint(true);
    firstClip->setInPointInSeconds(0.5);
    firstClip->setHasOutPoint(true);
    firstClip->setOutPointInSeconds(1.5);
    document->playlistItemAtIndex(1)->setHasInPoint(true);
    document->playlistItemAtIndex(1)->setInPointInSeconds(0.25);
    document->setLoop(true);

    // Unsaved: the title carries the mark; Edit's Undo is named after the edit.
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(window->window()->isWindowModified());
    EXPECT_TRUE(window->window()->windowTitle().endsWith(QLatin1String("[*]")));
    DocumentMenus *menus = window->documentMenus();
    window->tableView()->setFocus();
    menus->validateMenuItems();
    EXPECT_TRUE(menus->undoAction()->isEnabled());
    EXPECT_EQ(menus->undoAction()->text(), QStringLiteral("Undo ") + document->undoManager().undoActionName());
    EXPECT_FALSE(document->undoManager().undoActionName().isEmpty());

    // Save As..., named without the extension: the file gets it.
    panelAnswers.push_back({QUrl::fromLocalFile(pathIn(QStringLiteral("Evening")))});
    menus->saveAsAction()->trigger();
    const QString saved = pathIn(QStringLiteral("Evening.xpls"));
    ASSERT_TRUE(QFileInfo::exists(saved));
    ASSERT_EQ(panels.constLast().kind, FilePanel::Kind::Save);
    EXPECT_EQ(document->fileURL(), QUrl::fromLocalFile(saved));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(window->window()->isWindowModified());
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Evening[*]"));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();

    // The file passes the playlist schema.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto parsed = platform::XmlDocument::fromData(file.readAll());
    ASSERT_TRUE(parsed);
    const auto schema = platform::XmlSchema::fromFile(sourcePath(QStringLiteral("resources/VanteloVideoSchema30.xsd")));
    ASSERT_TRUE(schema);
    EXPECT_FALSE(schema.value().check(parsed.value()));

    // Close: nothing unsaved, nothing asked; the window goes.
    QPointer<QWidget> closedWindow = window->window();
    menus->closeAction()->trigger();
    EXPECT_TRUE(document->isClosed());
    EXPECT_FALSE(controller().documents().contains(std::static_pointer_cast<platform::Document>(document)));
    EXPECT_TRUE(!closedWindow || !closedWindow->isVisible());
    EXPECT_TRUE(alerts.isEmpty());

    // Open Recent lists it first; choosing it opens the same playlist.
    QMenu *recent = logWindowMenus().openRecentMenu();
    ASSERT_FALSE(recent->actions().isEmpty());
    QAction *first = recent->actions().constFirst();
    EXPECT_EQ(first->text(), QStringLiteral("Evening.xpls"));
    first->trigger();
    const auto reopened =
        std::dynamic_pointer_cast<PlaylistDocument>(controller().documentForURL(QUrl::fromLocalFile(saved)));
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened, document);
    EXPECT_EQ(mediaPaths(*reopened), clips);
    EXPECT_TRUE(reopened->playlistItemAtIndex(0)->hasInPoint());
    EXPECT_TRUE(reopened->playlistItemAtIndex(0)->hasOutPoint());
    EXPECT_DOUBLE_EQ(reopened->playlistItemAtIndex(0)->inPointInSeconds(), 0.5);
    EXPECT_DOUBLE_EQ(reopened->playlistItemAtIndex(0)->outPointInSeconds(), 1.5);
    EXPECT_DOUBLE_EQ(reopened->playlistItemAtIndex(1)->inPointInSeconds(), 0.25);
    EXPECT_TRUE(reopened->loop());
    EXPECT_FALSE(reopened->isDocumentEdited());

    // Opening it again brings the same document forward: no second one.
    const qsizetype open = controller().documents().size();
    EXPECT_EQ(DocumentCommands::shared().openURL(QUrl::fromLocalFile(saved)), reopened);
    EXPECT_EQ(controller().documents().size(), open);

    // Clear Menu empties the list; a file that is gone is never listed.
    DocumentCommands::shared().noteNewRecentDocumentURL(QUrl::fromLocalFile(pathIn(QStringLiteral("gone.xpls"))));
    EXPECT_EQ(DocumentCommands::shared().recentDocumentURLs(), QList<QUrl>{QUrl::fromLocalFile(saved)});
    recent->actions().constLast()->trigger();
    EXPECT_TRUE(DocumentCommands::shared().recentDocumentURLs().isEmpty());
}

// ---- unsaved changes ---------------------------------------------------------------------------

TEST_F(DocumentMenusProgramTest, CloseOfAnUnsavedPlaylistDoesWhatTheAnswerSays)
{
    const QString clip = fixturePath(QStringLiteral("prores_index.mov"));
    struct Case
    {
        const char *name;
        QStringList answers;
        std::optional<QString> savedAs; // the panel's answer, when one is asked
        bool closed;
        bool fileWritten;
    };
    const Case cases[] = {
        {"Cancel keeps everything", {QStringLiteral("Cancel")}, std::nullopt, false, false},
        {"Don't Save closes and writes nothing", {QStringLiteral("Don\u2019t Save")}, std::nullopt, true, false},
        {"Save asks for a name, saves and closes", {QStringLiteral("Save")}, QStringLiteral("Kept"), true, true},
        {"Save with the panel cancelled keeps it open", {QStringLiteral("Save")}, QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const auto document = newPlaylist(logWindowMenus());
        ASSERT_TRUE(document);
        addClip(*document, clip);
        ASSERT_TRUE(document->isDocumentEdited());
        for (const QString &answer : c.answers)
            answers.push_back(answer);
        const QString target = pathIn(QStringLiteral("%1.xpls").arg(c.savedAs.value_or(QStringLiteral("none"))));
        // An empty name: no answer queued, the panel is cancelled.
        if (c.savedAs && !c.savedAs->isEmpty())
            panelAnswers.push_back({QUrl::fromLocalFile(target)});
        const qsizetype panelsBefore = panels.size();

        QWidget *window = windowOf(document)->window();
        windowOf(document)->documentMenus()->closeAction()->trigger();

        EXPECT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(alerts.value(0).startsWith(QStringLiteral("Do you want to save the changes")));
        EXPECT_EQ(document->isClosed(), c.closed);
        EXPECT_EQ(panels.size() - panelsBefore, c.savedAs ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(target), c.fileWritten);
        if (!c.closed) {
            // As it was: open, unsaved, untitled, its item there.
            EXPECT_TRUE(document->isDocumentEdited());
            EXPECT_TRUE(document->fileURL().isEmpty());
            EXPECT_EQ(document->playlistItemsCount(), 1);
            EXPECT_TRUE(window->isVisible());
            answers.clear();
            answers.push_back(QStringLiteral("Don\u2019t Save"));
            DocumentCommands::shared().closeDocument(document);
        }
        answers.clear();
        panelAnswers.clear();
    }
}

TEST_F(DocumentMenusProgramTest, RevertToSavedGivesTheFilesItemsBack)
{
    const auto document = newPlaylist(logWindowMenus());
    ASSERT_TRUE(document);
    const QString first = fixturePath(QStringLiteral("prores_index.mov"));
    addClip(*document, first);
    panelAnswers.push_back({QUrl::fromLocalFile(pathIn(QStringLiteral("Revert.xpls")))});
    DocumentMenus *menus = windowOf(document)->documentMenus();
    menus->saveAction()->trigger();
    ASSERT_FALSE(document->isDocumentEdited());
    menus->validateMenuItems();
    EXPECT_FALSE(menus->revertAction()->isEnabled());

    addClip(*document, fixturePath(QStringLiteral("h264_longgop_index.mov")));
    menus->validateMenuItems();
    EXPECT_TRUE(menus->revertAction()->isEnabled());
    // Asked first; Cancel changes nothing.
    answers.push_back(QStringLiteral("Cancel"));
    menus->revertAction()->trigger();
    EXPECT_EQ(document->playlistItemsCount(), 2);
    answers.push_back(QStringLiteral("Revert"));
    menus->revertAction()->trigger();
    EXPECT_EQ(mediaPaths(*document), QStringList{first});
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(DocumentMenusProgramTest, QuitAsksOnceForEachUnsavedDocumentAndCancelKeepsThemAll)
{
    const auto first = newPlaylist(logWindowMenus());
    const auto second = newPlaylist(logWindowMenus());
    ASSERT_TRUE(first && second);
    addClip(*first, fixturePath(QStringLiteral("prores_index.mov")));
    addClip(*second, fixturePath(QStringLiteral("h264_longgop_index.mov")));

    // Don't Save for the first, Cancel for the second: two questions, the
    // quit ends, everything stays open.
    answers = {QStringLiteral("Don\u2019t Save"), QStringLiteral("Cancel")};
    EXPECT_FALSE(startUp->delegate().terminate(true));
    ASSERT_EQ(alerts.size(), 2) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(alerts.at(0).contains(first->displayName()));
    EXPECT_TRUE(alerts.at(1).contains(second->displayName()));
    EXPECT_FALSE(first->isClosed());
    EXPECT_FALSE(second->isClosed());
    EXPECT_TRUE(first->isDocumentEdited());

    // Save in the quit's question saves, asking for the untitled one's name.
    alerts.clear();
    const QString saved = pathIn(QStringLiteral("BeforeQuit.xpls"));
    answers = {QStringLiteral("Save"), QStringLiteral("Cancel")};
    panelAnswers.push_back({QUrl::fromLocalFile(saved)});
    EXPECT_FALSE(startUp->delegate().terminate(true));
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(first->fileURL(), QUrl::fromLocalFile(saved));
    EXPECT_FALSE(first->isDocumentEdited());
    EXPECT_TRUE(second->isDocumentEdited());
}

// ---- older files -------------------------------------------------------------------------------

TEST_F(DocumentMenusProgramTest, AnOlderPlaylistAndAPathListOpenAsUntitledXmlPlaylistsThatAskForANameOnSave)
{
    const QStringList clips{fixturePath(QStringLiteral("prores_index.mov")),
                            fixturePath(QStringLiteral("h264_longgop_index.mov"))};
    // An older property-list playlist, chosen in the Open panel.
    QVariantMap list{{QStringLiteral("Document Settings"), QVariantMap{{QStringLiteral("MIDI Channel for Button 0"), 1}}}};
    for (qsizetype i = 0; i < clips.size(); ++i)
        list.insert(QStringLiteral("Clip %1").arg(i), QVariantMap{{QStringLiteral("File Path"), clips.at(i)}});
    const QString older = pathIn(QStringLiteral("Morning.vpls"));
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(platform::PropertyList::toData(list, platform::PropertyList::Format::Xml).value());
    }
    // A path list.
    const QString paths = pathIn(QStringLiteral("Noon.txt"));
    {
        QFile file(paths);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(clips.join(QLatin1Char('\n')).toUtf8());
    }

    struct Case
    {
        const char *name;
        QString path;
        QString displayName;
        bool throughPanel;
    };
    for (const Case &c : {Case{"older playlist", older, QStringLiteral("Morning"), true},
                          Case{"path list", paths, QStringLiteral("Noon"), false}}) {
        SCOPED_TRACE(c.name);
        const auto before = controller().documents();
        if (c.throughPanel) {
            panelAnswers.push_back({QUrl::fromLocalFile(c.path)});
            logWindowMenus().openAction()->trigger();
            ASSERT_TRUE(spinUntil([&] { return documentAddedSince<PlaylistDocument>(before) != nullptr; }));
        } else {
            DocumentCommands::shared().openURL(QUrl::fromLocalFile(c.path), PlaylistDocument::kASCIIPlaylistDocumentType);
        }
        const auto document = documentAddedSince<PlaylistDocument>(before);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->fileURL().isEmpty());
        EXPECT_EQ(document->fileType(), PlaylistDocument::kXMLPlaylistDocumentType);
        EXPECT_EQ(document->displayName(), c.displayName);
        EXPECT_EQ(mediaPaths(*document), clips);

        // Save asks for a new name, proposing an XML playlist of that name.
        const qsizetype panelsBefore = panels.size();
        const QString target = pathIn(c.displayName + QStringLiteral(" converted.xpls"));
        panelAnswers.push_back({QUrl::fromLocalFile(target)});
        windowOf(document)->documentMenus()->saveAction()->trigger();
        ASSERT_EQ(panels.size(), panelsBefore + 1);
        EXPECT_EQ(panels.constLast().kind, FilePanel::Kind::Save);
        EXPECT_EQ(panels.constLast().proposedName, c.displayName + QStringLiteral(".xpls"));
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_EQ(document->fileURL(), QUrl::fromLocalFile(target));
        EXPECT_FALSE(document->isDocumentEdited());
    }
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
}

// ---- graphics projects -------------------------------------------------------------------------

TEST_F(DocumentMenusProgramTest, AGraphicsProjectIsMadeGivenAShapeSavedAsAPackageAndOpenedAgain)
{
    const auto before = controller().documents();
    logWindowMenus().newGraphicsProjectAction()->trigger();
    const auto project = documentAddedSince<CGProjectEditorDocument>(before);
    ASSERT_TRUE(project);
    ASSERT_EQ(project->windowControllers().size(), 1);
    auto *window = dynamic_cast<CGProjectWindowController *>(project->windowControllers().constFirst().get());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(menuTitles(window->window()->menuBar()),
              (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Project")}));

    // The Project menu's Add Shape: one step of the history.
    QAction *addShape = window->window()->menuBar()->actions().at(2)->menu()->actions().value(0);
    ASSERT_TRUE(addShape);
    addShape->trigger();
    ASSERT_EQ(project->items().size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<KVRShapeItem>(project->items().constFirst()));
    EXPECT_EQ(window->itemList()->count(), 1);
    // The step closes with the turn of the event loop.
    EXPECT_TRUE(spinUntil([&] { return project->isDocumentEdited(); }));
    window->documentMenus()->validateMenuItems();
    EXPECT_EQ(window->documentMenus()->undoAction()->text(), QStringLiteral("Undo Add Shape"));

    // Save As a package; the panel carries the media choice.
    const QString package = pathIn(QStringLiteral("Lower Third.cgproject"));
    panelAnswers.push_back({QUrl::fromLocalFile(pathIn(QStringLiteral("Lower Third")))});
    window->documentMenus()->saveAsAction()->trigger();
    ASSERT_TRUE(QFileInfo(package).isDir()) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(package + QStringLiteral("/project.xml")));
    EXPECT_TRUE(panels.constLast().accessoryView);
    EXPECT_FALSE(project->isDocumentEdited());

    window->documentMenus()->closeAction()->trigger();
    EXPECT_TRUE(project->isClosed());
    const auto reopened =
        std::dynamic_pointer_cast<CGProjectEditorDocument>(DocumentCommands::shared().openURL(QUrl::fromLocalFile(package)));
    ASSERT_TRUE(reopened) << alerts.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(reopened->items().size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<KVRShapeItem>(reopened->items().constFirst()));
    auto *reopenedWindow = dynamic_cast<CGProjectWindowController *>(reopened->windowControllers().value(0).get());
    ASSERT_TRUE(reopenedWindow);
    EXPECT_EQ(reopenedWindow->itemList()->count(), 1);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
}

// ---- errors ------------------------------------------------------------------------------------

TEST_F(DocumentMenusProgramTest, AFileThatCannotBeReadShowsOneAlertWithTheReadersTextAndOpensNothing)
{
    const QString folderPlaylist = pathIn(QStringLiteral("Folder.xpls"));
    ASSERT_TRUE(QDir().mkpath(folderPlaylist));
    const QString garbage = pathIn(QStringLiteral("Garbage.xpls"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a playlist <<<");
    }
    const QString unreadable = pathIn(QStringLiteral("Locked.xpls"));
    {
        QFile file(unreadable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<playlistDocument/>");
    }
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    const bool permissionsHold = !QFileInfo(unreadable).isReadable();

    struct Case
    {
        const char *name;
        QString path;
        QString textPart; // a part of the alert's informative text
    };
    const Case cases[] = {
        {"missing file", pathIn(QStringLiteral("Missing.xpls")), QStringLiteral("doesn\u2019t exist")},
        {"folder named as a playlist", folderPlaylist, QStringLiteral("Folder.xpls")},
        {"not a playlist", garbage, QString()},
        {"unreadable file", unreadable, QStringLiteral("permission")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (QString::fromLatin1(c.name) == QLatin1String("unreadable file") && !permissionsHold)
            continue; // an administrator reads every file
        alerts.clear();
        const auto before = controller().documents();
        panelAnswers.push_back({QUrl::fromLocalFile(c.path)});
        logWindowMenus().openAction()->trigger();
        ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }));
        QCoreApplication::processEvents();
        ASSERT_EQ(alerts.size(), 1) << alerts.join(QLatin1Char('\n')).toStdString();
        const QString informative = alerts.constFirst().section(QLatin1Char('|'), 1);
        EXPECT_FALSE(informative.isEmpty());
        EXPECT_TRUE(informative.contains(c.textPart)) << informative.toStdString();
        EXPECT_EQ(controller().documents(), before);
        EXPECT_FALSE(DocumentCommands::shared().recentDocumentURLs().contains(QUrl::fromLocalFile(c.path)));
    }
    // The reader's own text: the same the document's read gives.
    auto direct = std::make_shared<PlaylistDocument>();
    const platform::Error readerError = direct->readFromURL(QUrl::fromLocalFile(garbage), PlaylistDocument::kXMLPlaylistDocumentType);
    ASSERT_TRUE(readerError);
    alerts.clear();
    DocumentCommands::shared().openURL(QUrl::fromLocalFile(garbage));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.constFirst().section(QLatin1Char('|'), 1), readerError.description());
}

TEST_F(DocumentMenusProgramTest, ASaveThatFailsShowsTheErrorWritesNothingAndLeavesTheDocumentUnsaved)
{
    const auto document = newPlaylist(logWindowMenus());
    ASSERT_TRUE(document);
    addClip(*document, fixturePath(QStringLiteral("prores_index.mov")));
    DocumentMenus *menus = windowOf(document)->documentMenus();

    // A folder that is gone.
    const QString gone = pathIn(QStringLiteral("gone"));
    // A read-only folder (for everyone but an administrator).
    const QString readOnly = pathIn(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool permissionsHold = !QFileInfo(readOnly).isWritable();
    QStringList targets{gone + QStringLiteral("/Lost.xpls")};
    if (permissionsHold)
        targets.append(readOnly + QStringLiteral("/Lost.xpls"));

    for (const QString &target : targets) {
        SCOPED_TRACE(target.toStdString());
        alerts.clear();
        panelAnswers.push_back({QUrl::fromLocalFile(target)});
        menus->saveAsAction()->trigger();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.constFirst().startsWith(QStringLiteral("The document")));
        EXPECT_FALSE(alerts.constFirst().section(QLatin1Char('|'), 1).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_TRUE(document->fileURL().isEmpty());
        EXPECT_TRUE(windowOf(document)->window()->isWindowModified());
    }
    if (permissionsHold) {
        EXPECT_TRUE(QDir(readOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    answers.push_back(QStringLiteral("Don\u2019t Save"));
}

// ---- screenshots -------------------------------------------------------------------------------

// The open File and Edit menus as the display shows them: the picture of
// the screen where the menu is holds the menu's own drawing (its items'
// texts), not a black box.
TEST_F(DocumentMenusProgramTest, TheOpenFileAndEditMenusAreDrawnOnTheScreen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    PlaylistWindowController *window = windowOf(launchedDocument());
    ASSERT_TRUE(window);
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    DocumentMenus *menus = window->documentMenus();
    addClip(*window->playlistDocument(), fixturePath(QStringLiteral("prores_index.mov")));

    for (QMenu *menu : {menus->fileMenu(), menus->editMenu()}) {
        SCOPED_TRACE(menu->title().toStdString());
        const QRect where(window->window()->mapToGlobal(QPoint(40, 40)), QSize());
        menu->popup(where.topLeft());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        // The menu's own drawing, and the screen's where it is.
        QImage drawn;
        QImage shot;
        QString lastDifference;
        const QString file = pathIn(menu->title() + QStringLiteral(".png"));
        ASSERT_TRUE(spinUntil(
            [&] {
                // Other programs share the display: a window of theirs mapped
                // since may cover the menu, or close it by taking the focus.
                if (!menu->isVisible())
                    menu->popup(where.topLeft());
                menu->raise();
                QCoreApplication::processEvents();
                drawn = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
                // The root window's picture, read from the display server
                // as any screenshot is. Read here, not by a screenshot tool:
                // such a tool grabs the whole server while it reads, and
                // with this process waiting for it while its open menu holds
                // the pointer, the grab was seen never to end, stopping every
                // other program on the display.
                const QImage screen = menu->screen()->grabWindow(0).toImage();
                if (screen.isNull())
                    return false;
                screen.save(file); // named in the failure's message
                const QRect drawnAt(menu->mapToGlobal(QPoint(0, 0)), menu->size());
                shot = screen.copy(drawnAt).convertToFormat(QImage::Format_RGB32);
                if (shot.size() != drawn.size())
                    return false;
                // Every row of the screen's picture as the menu draws it, but
                // for a pixel here and there (the pointer, rounding).
                qsizetype differing = 0;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x)
                        differing += qGray(shot.pixel(x, y)) / 16 != qGray(drawn.pixel(x, y)) / 16;
                lastDifference = QStringLiteral("%1 of %2 pixels differ, menu %3").arg(differing).arg(shot.width() * shot.height()).arg(menu->isVisible() ? "shown" : "hidden");
                return differing < shot.width() * shot.height() / 50;
            },
            std::chrono::seconds(20)))
            << file.toStdString() << " " << lastDifference.toStdString();
        // The drawing holds text: the items' rows are not one flat colour.
        QSet<int> greys;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                greys.insert(qGray(shot.pixel(x, y)));
        EXPECT_GT(greys.size(), 8);
        menu->hide();
        ASSERT_TRUE(spinUntil([&] { return !menu->isVisible(); }));
    }
    answers.push_back(QStringLiteral("Don\u2019t Save"));
}

} // namespace
