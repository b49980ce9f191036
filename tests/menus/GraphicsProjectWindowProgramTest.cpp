// The window of a graphics project in the running program: VanteloVideo's
// start-up runs in this process, in a fresh home, and the project is made
// with File > New Graphics Project as an operator makes it. Its picture is
// drawn by the project's own preview compositor on a real GL context; its
// File menu and keys answer as the project does.
#include "DisplayFocus.h"
#include "TestSupport.h"
#include "ProgramTestDefaults.h"

#include "app/ApplicationDelegate.h"
#include "app/LogWindow.h"
#include "app/VanteloVideoApplication.h"
#include "app/VanteloVideoStartUp.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/XmlDocument.h"
#include "ui/CGProjectEditorDocument.h"
#include "ui/CGProjectPreview.h"
#include "ui/CGProjectWindowController.h"
#include "ui/DocumentCommands.h"
#include "ui/DocumentMenus.h"
#include "ui/FilePanel.h"

#include <QAction>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {

// The shape's fill (29, 56, 146) as it reads back through JPEG; the black
// ground and the chessboard's greys do not pass.
bool isShapeBlue(const QColor &color)
{
    return color.blue() > 100 && color.blue() > color.red() + 50 && color.blue() > color.green() + 40;
}

class GraphicsProjectWindowProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("projects"));
        storeQuietProgramDefaults();
        auto *app = qobject_cast<VanteloVideoApplication *>(QCoreApplication::instance());
        ASSERT_TRUE(app);
        startUp = std::make_unique<VanteloVideoStartUp>(*app, QList<QUrl>{});
        // Questions are recorded and answered with their cautious button;
        // panels with the next files of panelAnswers (none: cancelled).
        platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText());
            return alert.fallbackButton();
        });
        FilePanel::setPresenter([this](const FilePanel::Request &request, FilePanel::Completion completion) {
            panels.append(request);
            std::optional<QList<QUrl>> answer;
            if (!panelAnswers.empty()) {
                answer = panelAnswers.front();
                panelAnswers.pop_front();
            }
            QTimer::singleShot(0, [answer, completion] { completion(answer.has_value(), answer.value_or(QList<QUrl>{})); });
        });
        ASSERT_TRUE(spinUntil([this] { return startUp->hasFinishedLaunching(); }, 30s));
        ASSERT_TRUE(spinUntil([this] { return !controller().documents().isEmpty(); }));
    }

    void TearDown() override
    {
        if (startUp) {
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

    // File > New Graphics Project: the project and its window.
    std::shared_ptr<CGProjectEditorDocument> newProject(CGProjectWindowController **window)
    {
        const auto before = controller().documents();
        logWindowMenus().newGraphicsProjectAction()->trigger();
        for (const auto &document : controller().documents()) {
            if (before.contains(document))
                continue;
            auto project = std::dynamic_pointer_cast<CGProjectEditorDocument>(document);
            if (project)
                *window = windowOf(*project);
            return project;
        }
        return nullptr;
    }

    static CGProjectWindowController *windowOf(const platform::Document &document)
    {
        return dynamic_cast<CGProjectWindowController *>(document.windowControllers().value(0).get());
    }

    // The Project menu's Add Shape, as the operator chooses it.
    static void addShape(CGProjectWindowController &window)
    {
        window.window()->menuBar()->actions().at(2)->menu()->actions().value(0)->trigger();
    }

    // Until the window's preview has drawn everything asked of it and the
    // window shows it.
    static bool pictureSettles(CGProjectWindowController &window)
    {
        return spinUntil(
            [&] {
                const auto project = window.project();
                return project && !project->isPreviewDirty() && !window.preview()->isBusy()
                       && window.preview()->passCount() > 0 && window.picture() == project->previewImage();
            },
            60s);
    }

    QString pathIn(const QString &name) const { return folder + QLatin1Char('/') + name; }

    QString folder;
    std::unique_ptr<VanteloVideoStartUp> startUp;
    QStringList alerts;
    QList<FilePanel::Request> panels;
    std::deque<QList<QUrl>> panelAnswers;
};

TEST_F(GraphicsProjectWindowProgramTest, TheWindowShowsTheProjectsPictureBesideItsItemsAndFollowsEveryEdit)
{
    CGProjectWindowController *window = nullptr;
    const auto project = newProject(&window);
    ASSERT_TRUE(project && window);
    ASSERT_TRUE(window->preview()->canDraw()) << "needs a GL 3.3 core context";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));

    // The picture stands right of the item list, the note beneath it.
    QWidget *view = window->pictureView();
    const QRect listArea(window->itemList()->mapTo(window->window(), QPoint(0, 0)), window->itemList()->size());
    const QRect pictureArea(view->mapTo(window->window(), QPoint(0, 0)), view->size());
    EXPECT_GT(pictureArea.left(), listArea.right());
    EXPECT_GE(pictureArea.width(), 320);
    EXPECT_TRUE(window->outputNote()->isVisible());
    EXPECT_EQ(window->outputNote()->text(), CGProjectWindowController::kOutputNote);
    EXPECT_GT(window->outputNote()->geometry().top(), view->geometry().bottom());

    // An empty project: a picture of the project's size, nothing blue.
    ASSERT_TRUE(pictureSettles(*window));
    const QSize size = project->displaySize().toSize();
    ASSERT_EQ(window->picture().size(), size);
    const QPoint topLeft(size.width() / 4, size.height() / 4);
    const QPoint bottomRight(size.width() * 3 / 4, size.height() * 3 / 4);
    EXPECT_FALSE(isShapeBlue(window->picture().pixelColor(topLeft)));

    // A shape over the top left quarter (y grows upwards in the project).
    addShape(*window);
    ASSERT_EQ(project->items().size(), 1);
    project->items().constFirst()->setFrame(QRectF(0, size.height() / 2.0, size.width() / 2.0, size.height() / 2.0));
    EXPECT_EQ(window->itemList()->count(), 1);
    ASSERT_TRUE(spinUntil([&] { return isShapeBlue(window->picture().pixelColor(topLeft)); }, 60s))
        << "the shape never showed in the window's picture";
    ASSERT_TRUE(pictureSettles(*window));
    const QImage picture = window->picture();
    EXPECT_TRUE(isShapeBlue(picture.pixelColor(topLeft)));
    EXPECT_FALSE(isShapeBlue(picture.pixelColor(bottomRight)));
    EXPECT_FALSE(isShapeBlue(picture.pixelColor(QPoint(size.width() * 3 / 4, size.height() / 4))))
        << "the picture is mirrored";
    EXPECT_FALSE(isShapeBlue(picture.pixelColor(QPoint(size.width() / 4, size.height() * 3 / 4))))
        << "the picture is upside down";

    // On screen, the view draws it at its own shape.
    const QImage onScreen = view->grab().toImage();
    const double scale = std::min(double(onScreen.width()) / size.width(), double(onScreen.height()) / size.height());
    const QPointF origin((onScreen.width() - size.width() * scale) / 2.0, (onScreen.height() - size.height() * scale) / 2.0);
    const auto shown = [&](QPoint point) {
        return onScreen.pixelColor((origin + QPointF(point) * scale).toPoint());
    };
    EXPECT_TRUE(isShapeBlue(shown(topLeft)));
    EXPECT_FALSE(isShapeBlue(shown(bottomRight)));

    // Undo takes the shape out of the picture; redo puts it back.
    window->documentMenus()->validateMenuItems();
    window->documentMenus()->undoAction()->trigger();
    ASSERT_TRUE(project->items().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !isShapeBlue(window->picture().pixelColor(topLeft)); }, 60s));
    window->documentMenus()->validateMenuItems();
    window->documentMenus()->redoAction()->trigger();
    ASSERT_EQ(project->items().size(), 1);
    ASSERT_TRUE(spinUntil([&] { return isShapeBlue(window->picture().pixelColor(topLeft)); }, 60s));
    ASSERT_TRUE(pictureSettles(*window));

    // The saved project keeps the picture the operator saw.
    const QString package = pathIn(QStringLiteral("Corner.cgproject"));
    panelAnswers.push_back({QUrl::fromLocalFile(pathIn(QStringLiteral("Corner")))});
    window->documentMenus()->saveAsAction()->trigger();
    ASSERT_TRUE(QFileInfo(package).isDir()) << alerts.join(QLatin1Char('\n')).toStdString();
    const auto xml = platform::XmlDocument::fromFile(package + QStringLiteral("/project.xml"));
    ASSERT_TRUE(xml);
    const QImage stored = QImage::fromData(
        QByteArray::fromBase64(xml->rootElement().firstChildElement(QStringLiteral("thumbnail")).text().toLatin1()));
    ASSERT_EQ(stored.size(), size);
    EXPECT_TRUE(isShapeBlue(stored.pixelColor(topLeft)));
    EXPECT_FALSE(isShapeBlue(stored.pixelColor(bottomRight)));

    // Opened again, its window shows it.
    window->documentMenus()->closeAction()->trigger();
    ASSERT_TRUE(project->isClosed());
    const auto reopened = DocumentCommands::shared().openURL(QUrl::fromLocalFile(package));
    ASSERT_TRUE(reopened) << alerts.join(QLatin1Char('\n')).toStdString();
    CGProjectWindowController *reopenedWindow = windowOf(*reopened);
    ASSERT_TRUE(reopenedWindow);
    EXPECT_TRUE(isShapeBlue(reopenedWindow->picture().pixelColor(topLeft))) << "the stored picture at once";
    ASSERT_TRUE(pictureSettles(*reopenedWindow));
    EXPECT_TRUE(isShapeBlue(reopenedWindow->picture().pixelColor(topLeft)));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
}

// A project that offers no Save As, to show that the window asks.
class ProjectWithoutSaveAs : public CGProjectEditorDocument
{
public:
    bool validateUserInterfaceItem(const QString &action) const override
    {
        return action != kSaveDocumentAsAction && CGProjectEditorDocument::validateUserInterfaceItem(action);
    }
};

TEST_F(GraphicsProjectWindowProgramTest, TheFileMenuAndItsKeysAnswerAsTheProjectDoes)
{
    // The project's own answers: Save also for a project without changes,
    // Revert only for a saved one with changes.
    CGProjectWindowController *window = nullptr;
    const auto project = newProject(&window);
    ASSERT_TRUE(project && window);
    DocumentMenus *menus = window->documentMenus();
    menus->validateMenuItems();
    EXPECT_FALSE(project->isDocumentEdited());
    EXPECT_TRUE(menus->saveAction()->isEnabled());
    EXPECT_TRUE(menus->saveAsAction()->isEnabled());
    EXPECT_FALSE(menus->revertAction()->isEnabled());
    EXPECT_TRUE(menus->closeAction()->isEnabled());

    const QString package = pathIn(QStringLiteral("Keys.cgproject"));
    panelAnswers.push_back({QUrl::fromLocalFile(pathIn(QStringLiteral("Keys")))});
    menus->saveAction()->trigger();
    ASSERT_EQ(project->fileURL(), QUrl::fromLocalFile(package)) << alerts.join(QLatin1Char('\n')).toStdString();
    menus->validateMenuItems();
    EXPECT_TRUE(menus->saveAction()->isEnabled()) << "saved and unchanged, Save is still offered";
    EXPECT_FALSE(menus->revertAction()->isEnabled());
    addShape(*window);
    ASSERT_TRUE(spinUntil([&] { return project->isDocumentEdited(); }));
    menus->validateMenuItems();
    EXPECT_TRUE(menus->revertAction()->isEnabled());

    // A project that refuses Save As: its item is off, and its key does
    // nothing, while Save's key saves.
    auto refusing = std::make_shared<ProjectWithoutSaveAs>();
    controller().addDocument(refusing);
    refusing->makeWindowControllers();
    CGProjectWindowController *refusingWindow = windowOf(*refusing);
    ASSERT_TRUE(refusingWindow);
    DocumentMenus *refusingMenus = refusingWindow->documentMenus();
    refusingMenus->validateMenuItems();
    EXPECT_FALSE(refusingMenus->saveAsAction()->isEnabled());
    EXPECT_TRUE(refusingMenus->saveAction()->isEnabled());

    const qsizetype panelsBefore = panels.size();
    {
        // The keys go to the active window; held, no other program takes
        // the display's focus meanwhile (DisplayFocus.h).
        DisplayHold hold;
        ASSERT_TRUE(hold.isHeld()) << "needs the X display";
        refusingWindow->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(refusingWindow->window()));
        QTest::keyClick(refusingWindow->itemList(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(panels.size(), panelsBefore) << "Save As ran by its key";

        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
        QTest::keyClick(window->itemList(), Qt::Key_S, Qt::ControlModifier);
    }
    EXPECT_TRUE(spinUntil([&] { return !project->isDocumentEdited(); })) << "Save's key did not save";
    EXPECT_EQ(panels.size(), panelsBefore) << "a saved project is saved where it is";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
}

} // namespace
