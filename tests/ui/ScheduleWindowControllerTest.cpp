// The schedule window over the real scheduler, with schedule and playlist
// files made here, the settable clock, a recording player and the recorded
// shell services: the status table, the loaded schedule's image and title,
// the row tints, double clicks on lines, centring rows, the path field's
// reveal on a fake file manager and its last fall-back, the schedule's log
// line, and the player's description.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/NotificationCenter.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/RecordingSchedulerDelegate.h"
#include "tests/playlist/ScheduleTestSupport.h"
#include "tests/ui/FakeFileManager.h"
#include "ui/FileManagerReveal.h"
#include "ui/ScheduleItemsTableModel.h"
#include "ui/SchedulePathTextField.h"
#include "ui/ScheduleTableView.h"
#include "ui/ScheduleWindowController.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QUuid>

#include <cmath>
#include <cstdlib>

using namespace vantelo::test;

// The window's images, as the program's image cache finds them.
static void initScheduleWindowImages()
{
    Q_INIT_RESOURCE(ScheduleWindowImages);
}

namespace {

const QStringList kImageNames = {QStringLiteral("NSStatusAvailable"), QStringLiteral("NSStatusUnavailable"),
                                 QStringLiteral("AlertCautionIcon"),  QStringLiteral("NewCross"),
                                 QStringLiteral("NewCheckmark"),      QStringLiteral("SmallCaution")};

QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage resourceImage(const QString &name)
{
    return QImage(QStringLiteral(":/images/") + name);
}

// Whether the label shows the application's image of that name.
bool shows(const QLabel *label, const QString &imageName)
{
    return !label->pixmap().isNull() && argb(label->pixmap().toImage()) == argb(resourceImage(imageName));
}

// The tint over the base colour, as painted at that alpha.
QColor blended(const QColor &base, const QColor &tint)
{
    const double alpha = tint.alphaF();
    auto mix = [alpha](int under, int over) { return int(std::lround(over * alpha + under * (1 - alpha))); };
    return QColor(mix(base.red(), tint.red()), mix(base.green(), tint.green()), mix(base.blue(), tint.blue()));
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

// The messages the technical log writes while the work runs, read back from
// its file between two level-0 markers.
QStringList technicalLogLinesDuring(const std::function<void()> &work)
{
    // The log writes its file once it has a delegate.
    static KVRLogControllerDelegate receiver;
    KVRLogController &log = KVRLogController::sharedLogController();
    if (!log.logDelegate())
        log.setLogDelegate(&receiver);
    const QString begin = QStringLiteral("begin ") + QUuid::createUuid().toString();
    const QString end = QStringLiteral("end ") + QUuid::createUuid().toString();
    KVRLogController::logMessage(begin, 0, false);
    work();
    KVRLogController::logMessage(end, 0, false);
    QString text;
    const bool written = spinUntil([&] {
        QFile file(log.lastTechnicalLogFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        text = QString::fromUtf8(file.readAll());
        return text.contains(end);
    });
    const qsizetype from = text.lastIndexOf(begin);
    if (!written || from < 0)
        return {QStringLiteral("(markers not found)")};
    QStringList messages;
    const QStringList lines = text.mid(from).split(QStringLiteral("\r\n"));
    for (qsizetype i = 1; i < lines.size() && !lines[i].endsWith(end); ++i)
        messages.append(lines[i].section(QStringLiteral("\t\t"), 1));
    return messages;
}

// Puts the technical log's level setting back.
class LogLevelScope
{
public:
    explicit LogLevelScope(int32_t level) : m_previous(KVRLogController::sharedLogController().technicalLogLevel())
    {
        KVRLogController::sharedLogController().setTechnicalLogLevel(level);
    }
    ~LogLevelScope() { KVRLogController::sharedLogController().setTechnicalLogLevel(m_previous); }

private:
    int32_t m_previous;
};

class ScheduleWindowControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initScheduleWindowImages();
        platform::Clock::setFixed(at(9, 0));
        previousPresenter = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText());
            return 0;
        });
        PlaylistDocument::registerXMLPlaylistFileFormat();
        for (const platform::DocumentType &type : PlaylistDocument::documentTypes())
            controller.registerDocumentType(type);
        platform::DocumentController::setShared(&controller);
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<RecordingPlaylistWindowController>(); });
        Scheduler::setWindowControllerFactory([this] {
            window = std::make_shared<ScheduleWindowController>();
            return window;
        });
        for (const QString &name : kImageNames)
            services.setImage(name, resourceImage(name));
        services.setVideoPlayer(&player);
        player.playerFormatDescriptionAnswer = QStringLiteral("Virtual Output (1080i 59.94)");
        folder = makeTempFolder(QStringLiteral("schedule-window"));
        hour = writePlaylist(folder, QStringLiteral("Hour.xpls"), {{1800}, {1800}});
        ten = writePlaylist(folder, QStringLiteral("Ten.xpls"), {{600}});
        missing = folder + QStringLiteral("/Missing.xpls");
        scheduler = std::make_unique<Scheduler>();
        scheduler->setDelegate(&delegate);
        services.setScheduler(scheduler.get());
    }

    void TearDown() override
    {
        services.setScheduler(nullptr);
        scheduler.reset();
        window.reset();
        controller.closeAllDocuments();
        platform::DocumentController::setShared(nullptr);
        PlaylistDocument::setWindowControllerFactory({});
        Scheduler::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        platform::Defaults::standard().removeObject(ScheduleWindowController::kFileNameColorDisplayKey);
        platform::Clock::setSource({});
    }

    // Shows the window and has the scheduler load the schedule text from a
    // file of that name; waits until the window has it.
    void showLoaded(const QString &text, const QString &fileName = QStringLiteral("schedule.txt"))
    {
        const QString path = writeScheduleFile(folder, text, fileName);
        scheduler->setScheduleFilePath(path);
        scheduler->showWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        const std::shared_ptr<Schedule> before = window->schedule();
        scheduler->loadSchedule();
        ASSERT_TRUE(spinUntil([&] { return window->schedule() != before && !scheduler->isLoadingASchedule(); }));
        ASSERT_EQ(window->schedule()->scheduleFilePath(), path);
    }

    std::shared_ptr<ScheduleItem> line(qsizetype index) const { return scheduler->items().value(index); }

    static std::shared_ptr<RecordingPlaylistWindowController> windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return std::dynamic_pointer_cast<RecordingPlaylistWindowController>(
            document ? document->playlistWindowController() : nullptr);
    }

    // The colour in the middle of the row's label cell (empty here: the
    // test's playlist files carry no label), as the table paints it.
    QColor rowColour(const QImage &grab, int row) const
    {
        const ScheduleTableView *table = window->scheduleItemsTableView();
        const QPoint point(table->columnViewportPosition(ScheduleItemsTableModel::ColumnLabel)
                               + table->columnWidth(ScheduleItemsTableModel::ColumnLabel) / 2,
                           table->rowViewportPosition(row) + table->rowHeight(row) / 2);
        return grab.pixelColor(point * grab.devicePixelRatio());
    }

    QImage grabTable() const
    {
        QWidget *viewport = window->scheduleItemsTableView()->viewport();
        viewport->repaint();
        return viewport->grab().toImage();
    }

    void doubleClickRow(int row)
    {
        ScheduleTableView *table = window->scheduleItemsTableView();
        const QRect cell = table->visualRect(table->model()->index(row, ScheduleItemsTableModel::ColumnDescription));
        ASSERT_TRUE(cell.isValid());
        // The operator's double click: a click, then the second press, which
        // Qt delivers as the double-click event alone.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    platform::Alert::Presenter previousPresenter;
    QStringList alerts;
    platform::DocumentController controller;
    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    RecordingSchedulerDelegate delegate;
    std::unique_ptr<Scheduler> scheduler;
    std::shared_ptr<ScheduleWindowController> window;
    QString folder, hour, ten, missing;
};

TEST_F(ScheduleWindowControllerTest, ALinesCautionMarkSaysThatItsPlaylistHasMissingClips)
{
    const QString gaps = writePlaylist(folder, QStringLiteral("Gaps.xpls"), {{1800}, {600, false, true}});
    showLoaded(timedLine(at(10, 0), gaps) + untimedLine(hour));
    ScheduleTableView *table = window->scheduleItemsTableView();
    const QAbstractItemModel *model = table->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(argb(model->index(0, ScheduleItemsTableModel::ColumnStatus).data(Qt::DecorationRole).value<QImage>()),
              argb(resourceImage(QStringLiteral("SmallCaution"))));

    // Hovering the mark in the window shows why it is there; a clean line's
    // check mark has nothing to explain.
    const QRect cell = table->visualRect(model->index(0, ScheduleItemsTableModel::ColumnStatus));
    QHelpEvent hover(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &hover);
    ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), ScheduleItem::kMissingClipsToolTip);
    EXPECT_FALSE(model->index(1, ScheduleItemsTableModel::ColumnStatus).data(Qt::ToolTipRole).isValid());
    QToolTip::hideText();
}

TEST_F(ScheduleWindowControllerTest, StatusTableSetsTextImageAndButtonAndOtherValuesOnlyReload)
{
    showLoaded(timedLine(at(10, 0), hour));
    // The window starts with the scheduler's own status.
    EXPECT_EQ(window->schedulerStatusTextField()->text(), QStringLiteral("Stopped"));

    struct Case
    {
        int32_t status;
        const char *text;
        const char *image;
        const char *button;
    };
    const Case cases[] = {
        {0, "Stopped", "NSStatusUnavailable", "Enable"},
        {1, "Starting Up...", "NSStatusUnavailable", "Disable"},
        {2, "Running", "NSStatusAvailable", "Disable"},
        {3, "Error !", "NSStatusUnavailable", "Enable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        window->schedulerStatusDidChange(c.status);
        EXPECT_EQ(window->schedulerStatusTextField()->text(), QLatin1String(c.text));
        EXPECT_TRUE(shows(window->schedulerStatusImageView(), QLatin1String(c.image)));
        EXPECT_EQ(window->enableDisableButton()->text(), QLatin1String(c.button));
    }

    QSignalSpy reloads(window->scheduleItemsTableModel(), &QAbstractItemModel::dataChanged);
    window->schedulerStatusDidChange(7);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(window->schedulerStatusTextField()->text(), QStringLiteral("Error !"));
    EXPECT_EQ(window->enableDisableButton()->text(), QStringLiteral("Enable"));

    // The button goes to the application, which turns scheduling on or off.
    QTest::mouseClick(window->enableDisableButton(), Qt::LeftButton);
    EXPECT_EQ(windowServices.recorder.count(QStringLiteral("enableDisableScheduling")), 1);
}

TEST_F(ScheduleWindowControllerTest, LoadedScheduleShowsItsStatusImageTitleAndLineToolTips)
{
    const QString clean = timedLine(at(10, 0), hour) + untimedLine(ten);
    const QString withMissing = timedLine(at(10, 0), hour) + untimedLine(missing);
    struct Case
    {
        const char *name;
        QString text;
        int32_t schedulerStatus;
        const char *fileName;
        const char *image;
        const char *title;
    };
    const Case cases[] = {
        {"clean", clean, Scheduler::StatusStopped, "Morning.txt", "NewCheckmark", "Schedule: Morning"},
        {"missing playlist", withMissing, Scheduler::StatusStopped, "Evening.txt", "AlertCautionIcon", "Schedule: Evening"},
        {"scheduler error", clean, Scheduler::StatusError, "Night.v2.txt", "NewCross", "Schedule: Night.v2"},
        {"missing playlist and error", withMissing, Scheduler::StatusError, "Late.txt", "AlertCautionIcon", "Schedule: Late"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scheduler->setStatus(c.schedulerStatus);
        showLoaded(c.text, QLatin1String(c.fileName));
        EXPECT_TRUE(shows(window->scheduleStatusImageView(), QLatin1String(c.image)));
        EXPECT_FALSE(window->scheduleStatusImageView()->isHidden());
        EXPECT_TRUE(window->scheduleProgressIndicator()->isHidden());
        EXPECT_EQ(window->window()->windowTitle(), QLatin1String(c.title));
        EXPECT_EQ(window->schedulePathTextField()->text(), window->schedule()->scheduleFilePath());
    }

    // The last schedule has a missing playlist: its line explains itself.
    const ScheduleItemsTableModel *model = window->scheduleItemsTableModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1, ScheduleItemsTableModel::ColumnDescription), Qt::ToolTipRole).toString(),
              ScheduleItem::kMissingPlaylistToolTip);
    EXPECT_EQ(window->toolTipForRow(1), ScheduleItem::kMissingPlaylistToolTip);
    EXPECT_EQ(window->toolTipForRow(2), QString());
    EXPECT_EQ(window->toolTipForRow(-1), QString());

    // A load under way hides the image and turns the indicator; the reload
    // button's load stops it.
    window->scheduleWillChange(window->schedule());
    EXPECT_TRUE(window->scheduleStatusImageView()->isHidden());
    EXPECT_FALSE(window->scheduleProgressIndicator()->isHidden());
    const std::shared_ptr<Schedule> before = window->schedule();
    QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return window->schedule() != before; }));
    EXPECT_TRUE(window->scheduleProgressIndicator()->isHidden());
    EXPECT_FALSE(window->scheduleStatusImageView()->isHidden());

    // A schedule without a file.
    window->scheduleDidChange(std::make_shared<Schedule>(QString(), nullptr));
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Schedule"));
    EXPECT_EQ(window->schedulePathTextField()->text(), QString());

    // The label colours' switch redraws the lines.
    QSignalSpy redraws(window->scheduleItemsTableModel(), &QAbstractItemModel::modelReset);
    QSignalSpy refreshes(window->scheduleItemsTableModel(), &QAbstractItemModel::dataChanged);
    scheduler->loadSchedule();
    ASSERT_TRUE(spinUntil([&] { return redraws.count() == 1; }));
    platform::Defaults::standard().setValue(ScheduleWindowController::kFileNameColorDisplayKey, true);
    EXPECT_EQ(refreshes.count(), 1);
}

TEST_F(ScheduleWindowControllerTest, CurrentLineIsGreenOnlyWhileSchedulingIsEnabledAndInvalidLinesAreOrange)
{
    showLoaded(timedLine(at(10, 0), hour) + untimedLine(missing) + untimedLine(ten));
    ASSERT_FALSE(line(1)->isValid());
    const QColor orange = ScheduleTableView::invalidLineTint();
    const QColor green = ScheduleTableView::currentLineTint();

    // Disabled, with a current line all the same.
    window->currentScheduleItemDidChange(line(0));
    QImage grab = grabTable();
    QColor base = rowColour(grab, 2);
    EXPECT_TRUE(near(rowColour(grab, 0), base)) << rowColour(grab, 0).name().toStdString();
    EXPECT_TRUE(near(rowColour(grab, 1), blended(base, orange))) << rowColour(grab, 1).name().toStdString();

    // Enabled, line 0 goes on air at its time.
    scheduler->setIsEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return scheduler->status() == Scheduler::StatusRunning; }));
    EXPECT_EQ(window->schedulerStatusTextField()->text(), QStringLiteral("Running"));
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    platform::Clock::setFixed(at(9, 59, 30));
    scheduler->schedulerTimerAction();
    platform::Clock::setFixed(at(10, 0));
    scheduler->schedulerTimerAction();
    ASSERT_TRUE(line(0)->playlistDocument());
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("playlistDocumentDidStart"),
                                                       line(0)->playlistDocument().get());
    ASSERT_EQ(window->scheduleItem(), line(0));

    grab = grabTable();
    base = rowColour(grab, 2);
    EXPECT_TRUE(near(rowColour(grab, 0), blended(base, green))) << rowColour(grab, 0).name().toStdString();
    EXPECT_TRUE(near(rowColour(grab, 1), blended(base, orange))) << rowColour(grab, 1).name().toStdString();
    EXPECT_TRUE(shows(window->scheduleStatusImageView(), QStringLiteral("AlertCautionIcon")));
    EXPECT_TRUE(window->window()->grab().save(artefactPath(QStringLiteral("ScheduleWindow.png"))));
}

TEST_F(ScheduleWindowControllerTest, DoubleClickBringsThePlaylistUpAtItsLineStart)
{
    const QString twoClips = writePlaylist(folder, QStringLiteral("TwoClips.xpls"), {{600}, {600}});
    const QString half = writePlaylist(folder, QStringLiteral("Half.xpls"), {{1800}});
    showLoaded(timedLine(at(10, 0), hour) + timedLine(at(11, 30), twoClips) + timedLine(at(12, 0), half)
               + timedLine(at(12, 30), missing));

    // Line 0's playlist plays, line 1's is open and idle; both were moved
    // off their line's time.
    const auto playing = scheduler->openPlaylistDocumentWithScheduleItem(line(0), false);
    const auto idle = scheduler->openPlaylistDocumentWithScheduleItem(line(1), false);
    ASSERT_TRUE(playing && idle);
    for (const auto &document : {playing, idle}) {
        document->setStartTimeOffset(0);
        document->updatePlaylistItemsAbsoluteStartTimes();
    }
    windowOf(playing)->playbackStatusAnswer = KVREnginePlaybackStatusPlaying;
    const qsizetype openBefore = controller.documents().size();

    struct Case
    {
        const char *name;
        int row;
        double startOffset;              // the document's start after the click
        QList<double> absoluteStarts;    // its items' absolute start times
    };
    const Case cases[] = {
        {"playing: only to the front", 0, 0, {0, 1800}},
        {"open and idle: re-timed", 1, 11.5 * 3600, {11.5 * 3600, 11.5 * 3600 + 600}},
        {"not open: opened and re-timed", 2, 12 * 3600, {12 * 3600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = line(c.row)->playlistDocument();
        const qsizetype shownBefore = before ? windowOf(before)->recorder.count(QStringLiteral("showWindow")) : 0;
        doubleClickRow(c.row);
        const auto document = line(c.row)->playlistDocument();
        ASSERT_TRUE(document);
        if (before) {
            EXPECT_EQ(document, before);
        }
        EXPECT_DOUBLE_EQ(document->startTimeOffset(), c.startOffset);
        QList<double> starts;
        for (const auto &item : document->playlistItems())
            starts.append(item->absoluteStartTimeInSeconds());
        EXPECT_EQ(starts, c.absoluteStarts);
        // Brought to the front by the click (a playlist it opened was shown
        // once already, as it opened).
        EXPECT_EQ(windowOf(document)->recorder.count(QStringLiteral("showWindow")), shownBefore + (before ? 1 : 2));
    }
    EXPECT_EQ(controller.documents().size(), openBefore + 1);

    // A playlist that cannot be opened: the scheduler tells why, the window
    // goes no further.
    doubleClickRow(3);
    EXPECT_EQ(line(3)->playlistDocument(), nullptr);
    EXPECT_EQ(controller.documents().size(), openBefore + 1);
    EXPECT_EQ(delegate.recorder.count(QStringLiteral("schedulerError")), 1);

    // Outside the lines nothing happens.
    window->rowDoubleClicked(4);
    window->rowDoubleClicked(-1);
    EXPECT_EQ(controller.documents().size(), openBefore + 1);
}

TEST_F(ScheduleWindowControllerTest, CentringARowStopsAtTheFirstAndLastRows)
{
    QString text = timedLine(at(10, 0), hour);
    for (int i = 1; i < 200; ++i)
        text += untimedLine(ten);
    showLoaded(text);
    ScheduleTableView *table = window->scheduleItemsTableView();
    QScrollBar *bar = table->verticalScrollBar();
    ASSERT_EQ(table->model()->rowCount(), 200);
    // The view sets its scroll range when it next lays itself out, on the
    // event loop: a loaded schedule does not have it at once.
    ASSERT_TRUE(spinUntil([&] { return bar->maximum() > 0; }));

    bar->setValue(bar->maximum());
    table->scrollRowToCenter(0);
    EXPECT_EQ(bar->value(), 0);

    table->scrollRowToCenter(199);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A row in the middle comes to the middle of the visible rows, through
    // the scheduler's change of line too.
    window->currentScheduleItemDidChange(line(100));
    const int middle = table->viewport()->height() / 2;
    const int rowMiddle = table->rowViewportPosition(100) + table->rowHeight(100) / 2;
    EXPECT_LE(std::abs(rowMiddle - middle), table->rowHeight(100)) << rowMiddle << " vs " << middle;
}

TEST_F(ScheduleWindowControllerTest, PathFieldRevealsTheScheduleFileOnADoubleClickOnly)
{
    showLoaded(timedLine(at(10, 0), hour));
    SchedulePathTextField *field = window->schedulePathTextField();
    const QString path = window->schedule()->scheduleFilePath();
    ASSERT_EQ(field->text(), path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the tests run on a session bus";
    const BusNameLock nameLock(FileManagerReveal::kService);

    // With no file manager on the bus, the folder opens once the bus has
    // said so.
    if (!bus.interface()->activatableServiceNames().value().contains(FileManagerReveal::kService)) {
        ASSERT_FALSE(bus.interface()->isServiceRegistered(FileManagerReveal::kService).value());
        FolderOpener opener;
        QTest::mouseDClick(field, Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return !opener.opened.isEmpty(); }));
        EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(folder)}));
    }

    // A file manager of the test's own on its own connection.
    FakeFileManagerOnTheBus onTheBus;
    ASSERT_TRUE(onTheBus.claimed());
    const FakeFileManager &fileManager = onTheBus.fileManager;
    FolderOpener opener;

    QTest::mouseClick(field, Qt::LeftButton);
    spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(fileManager.calls.isEmpty());

    QTest::mouseDClick(field, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return !fileManager.calls.isEmpty(); })) << "folders opened instead: " << opener.opened.size();
    ASSERT_EQ(fileManager.calls.size(), 1);
    EXPECT_EQ(fileManager.calls.first(),
              (QVariantList{QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}, QString()}));
    EXPECT_TRUE(opener.opened.isEmpty());
}

// A file manager that refuses the call: the folder opens instead, and the
// refusal is written to the technical log.
TEST(FileManagerReveal, AFileManagerThatRefusesLeavesTheFolderOpenedAndItsErrorLogged)
{
    const QString path = makeTempFolder(QStringLiteral("reveal-refused")) + QStringLiteral("/clip.mov");
    const BusNameLock nameLock(FileManagerReveal::kService);
    FakeFileManagerOnTheBus onTheBus;
    ASSERT_TRUE(onTheBus.claimed());
    onTheBus.fileManager.refusal = QStringLiteral("org.example.Refused");
    FolderOpener opener;
    LogLevelScope scope(2);
    const QStringList lines = technicalLogLinesDuring([&] {
        FileManagerReveal::revealFile(path);
        EXPECT_TRUE(spinUntil([&] { return !opener.opened.isEmpty(); }));
    });
    EXPECT_EQ(onTheBus.fileManager.calls.size(), 1);
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).absolutePath())}));
    EXPECT_EQ(lines, QStringList{QStringLiteral("FileManagerReveal: the file manager did not show %1: org.example.Refused "
                                                "refused by the test")
                                     .arg(path)});
}

TEST_F(ScheduleWindowControllerTest, ANewScheduleWritesItsLineAtLevelThreeOnly)
{
    showLoaded(timedLine(at(10, 0), hour));
    const auto schedule = window->schedule();
    for (const auto &[level, expected] :
         {std::pair{2, QStringList{}}, std::pair{3, QStringList{QStringLiteral("scheduleDidChange")}}}) {
        SCOPED_TRACE(level);
        LogLevelScope scope(level);
        EXPECT_EQ(technicalLogLinesDuring([&] { window->scheduleDidChange(schedule); }), expected);
    }
}

// Neither a file manager on the bus nor a desktop handler for folders: the
// reveal says so in the technical log, once, and an empty path asks nothing.
TEST(FileManagerReveal, LogsOneLineWhenNothingCanShowTheFile)
{
    const QString path = makeTempFolder(QStringLiteral("reveal-nothing")) + QStringLiteral("/clip.mov");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A bus connection that never connected, and a search path without any
    // program that opens folders.
    const QDBusConnection noBus(QStringLiteral("reveal-no-bus"));
    ASSERT_FALSE(noBus.isConnected());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QByteArray searchPath = qgetenv("PATH");
    qputenv("PATH", makeTempFolder(QStringLiteral("reveal-empty-path")).toLocal8Bit());
    const QStringList lines = technicalLogLinesDuring([&] {
        FileManagerReveal::revealFile(path, noBus);
        FileManagerReveal::revealFile(QString(), noBus);
    });
    qputenv("PATH", searchPath);
    EXPECT_EQ(lines, QStringList{QStringLiteral("FileManagerReveal: the file manager cannot show ") + path});
}

TEST_F(ScheduleWindowControllerTest, PlayerDescriptionFollowsTheFirstPlayerAndStaysWithoutOne)
{
    scheduler->showWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->playerDescriptionLabel()->text(), QStringLiteral("Virtual Output (1080i 59.94)"));

    player.playerFormatDescriptionAnswer = QStringLiteral("Virtual Output (720p 50)");
    scheduler->updateVideoPlayerDescription();
    EXPECT_EQ(window->playerDescriptionLabel()->text(), QStringLiteral("Virtual Output (720p 50)"));

    services.setVideoPlayer(nullptr);
    player.playerFormatDescriptionAnswer = QStringLiteral("gone");
    scheduler->updateVideoPlayerDescription();
    EXPECT_EQ(window->playerDescriptionLabel()->text(), QStringLiteral("Virtual Output (720p 50)"));
}

} // namespace

