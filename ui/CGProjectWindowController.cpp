/*
 * Shows one graphics project in a window: a list of its items, its picture, and the menus that act
 * on it. documentDidChange() is where a project arrives or leaves; it moves the history
 * connection, the picture observer and the preview to the new project, then refills both views.
 * Later changes come by two ways: the undo manager's signal refills the list directly, while a new
 * preview image may be reported on another thread and is queued to the picture view. A close by
 * the user asks the project first, whereas close() goes through unasked.
 */
#include "ui/CGProjectWindowController.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "ui/CGProjectPreview.h"
#include "ui/DocumentCommands.h"
#include "ui/DocumentMenus.h"
#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kPreviewImageKey = QStringLiteral("previewImage");

} // namespace

// What the outputs show: the playing clip and its station logo; nothing
// hands them a graphics project.
const QString CGProjectWindowController::kOutputNote =
    QStringLiteral("This project does not go on air: the outputs show the playing clip and its station logo "
                   "only, and nothing hands them graphics projects. The picture is the project\u2019s own preview.");

// The project's picture, as large as the view allows at its own shape, on a
// dark ground.
class CGProjectWindowController::PictureView : public QWidget
{
public:
    explicit PictureView(QWidget *parent) : QWidget(parent)
    {
        setMinimumSize(320, 180);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    QImage picture() const { return m_picture; }
    void setPicture(const QImage &picture)
    {
        m_picture = picture;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(48, 48, 48));
        if (m_picture.isNull())
            return;
        // The smaller ratio wins: a 1920 x 1080 picture in a 680 x 480 view becomes 680 x 382.5,
        // and the next line centres it with 48.75 above and below.
        const QSizeF size = QSizeF(m_picture.size()).scaled(QSizeF(rect().size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_picture);
    }

private:
    QImage m_picture;
};

// The window's close button asks the document first, as the File menu's
// Close does.
class CGProjectWindowController::Window : public QMainWindow
{
public:
    explicit Window(CGProjectWindowController *controller) : m_controller(controller) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        const auto project = m_controller->project();
        // No question when close() has set m_closing, or when no open project is left to ask.
        if (m_controller->m_closing || !project || project->isClosed()) {
            event->accept();
            return;
        }
        // Unsaved changes are asked about first; Cancel keeps the window.
        if (!project->canClose()) {
            event->ignore();
            return;
        }
        event->accept();
        // The document lets its windows go once this event is over.
        const std::weak_ptr<KVRCGProjectDocument> closing = project;
        // Closing the document inside this handler could end the controller in the middle of its
        // own window's event, so it waits for the event loop. The weak pointer does not keep the
        // project alive; if it has gone by then, nothing happens.
        QTimer::singleShot(0, [closing] {
            if (const auto document = closing.lock())
                document->close();
        });
    }

private:
    CGProjectWindowController *m_controller;
};

// The observer's lambda reads m_pictureView when it runs, not when it is made here. It is
// registered only in documentDidChange(), by which time the body below has created the view.
CGProjectWindowController::CGProjectWindowController()
    : m_window(std::make_unique<Window>(this)),
      m_pictureObserver([this](const QString &, platform::Observable &object, const platform::ObservedChange &,
                               const void *) {
          // Any thread (the thumbnail comes from the rendering queue); the
          // view takes the picture on the main thread, while it exists.
          auto *changed = dynamic_cast<KVRCGProjectDocument *>(&object);
          if (!changed)
              return;
          // Only a weak reference travels, and the image is read on delivery: if three images are
          // set before the main thread gets there, all three calls show the latest one.
          QMetaObject::invokeMethod(
              m_pictureView,
              [view = m_pictureView, weakProject = changed->weak_from_this()] {
                  if (const auto shown = std::dynamic_pointer_cast<KVRCGProjectDocument>(weakProject.lock()))
                      view->setPicture(shown->previewImage());
              },
              Qt::QueuedConnection);
      }),
      m_preview(std::make_unique<CGProjectPreview>())
{
    auto *split = new QSplitter(Qt::Horizontal, m_window.get());
    m_itemList = new QListWidget(split);
    auto *pictureSide = new QWidget(split);
    auto *pictureLayout = new QVBoxLayout(pictureSide);
    m_pictureView = new PictureView(pictureSide);
    m_outputNote = new QLabel(kOutputNote, pictureSide);
    m_outputNote->setWordWrap(true);
    pictureLayout->addWidget(m_pictureView, 1);
    pictureLayout->addWidget(m_outputNote);
    split->addWidget(m_itemList);
    split->addWidget(pictureSide);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // 220 and 680 fill the 900 of the resize below. By the stretch factors, widening the window
    // then gives the added width to the picture side.
    split->setSizes({220, 680});
    m_window->setCentralWidget(split);
    m_window->resize(900, 480);
    m_documentMenus = new DocumentMenus(m_window->menuBar(), m_window.get());
    // The project's own menu follows File and Edit.
    QMenu *projectMenu = m_window->menuBar()->addMenu(QStringLiteral("Project"));
    connect(projectMenu->addAction(QStringLiteral("Add Shape")), &QAction::triggered, this,
            &CGProjectWindowController::addShape);
}

CGProjectWindowController::~CGProjectWindowController()
{
    disconnect(m_historyConnection);
    // No thumbnail is drawn after this; then no picture is told of.
    m_preview.reset();
    if (const auto observed = m_observedProject.lock())
        observed->removeObserver(m_pictureObserver, kPreviewImageKey);
    // The window may be the sender of the command that closed it.
    m_window.release()->deleteLater();
}

QMainWindow *CGProjectWindowController::window() const
{
    return m_window.get();
}

// Null without a document, and also when the document is of another kind.
std::shared_ptr<KVRCGProjectDocument> CGProjectWindowController::project() const
{
    return std::dynamic_pointer_cast<KVRCGProjectDocument>(document());
}

QWidget *CGProjectWindowController::pictureView() const
{
    return m_pictureView;
}

QImage CGProjectWindowController::picture() const
{
    return m_pictureView->picture();
}

void CGProjectWindowController::documentDidChange()
{
    disconnect(m_historyConnection);
    const auto shown = project();
    m_documentMenus->setDocument(shown);
    // Setting the same project again leaves the observer registered once. A previous project that
    // has already gone locks to null and needs no removal.
    if (const auto observed = m_observedProject.lock(); observed != shown) {
        if (observed)
            observed->removeObserver(m_pictureObserver, kPreviewImageKey);
        if (shown)
            shown->addObserver(m_pictureObserver, kPreviewImageKey);
        m_observedProject = shown;
    }
    // Connected anew each time, since the old connection was cut above even when the project is
    // the same.
    if (shown)
        m_historyConnection = connect(&shown->undoManager(), &platform::UndoManager::changed, this,
                                      &CGProjectWindowController::reloadItems);
    if (m_preview->project() != shown)
        m_preview->setProject(shown);
    reloadItems();
    reloadPicture();
}

void CGProjectWindowController::reloadPicture()
{
    const auto shown = project();
    m_pictureView->setPicture(shown ? shown->previewImage() : QImage());
}

void CGProjectWindowController::addShape()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto shown = project();
    if (!shown)
        return;
    // A quarter in from each side at half the size: 1920 x 1080 gives a shape of 960 x 540 at
    // (480, 270).
    const QSizeF size = shown->displaySize();
    auto shape = KVRCGItem::createWithFrame<KVRShapeItem>(
        QRectF(size.width() / 4.0, size.height() / 4.0, size.width() / 2.0, size.height() / 2.0));
    shown->addItem(shape);
    shown->undoManager().setActionName(QStringLiteral("Add Shape"));
    // The list is cleared before it is filled, so a refill already done by the history's signal
    // leaves no duplicates.
    reloadItems();
}

void CGProjectWindowController::reloadItems()
{
    m_itemList->clear();
    const auto shown = project();
    if (!shown)
        return;
    // items() runs from back to front, so A, B, C is listed as C, B, A.
    const auto items = shown->items();
    // Front first, as a stack of layers reads.
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        m_itemList->addItem((*it)->displayName());
}

void CGProjectWindowController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void CGProjectWindowController::close()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Set before the window closes, so that closeEvent() accepts at once and does not call the
    // document's close() in turn.
    m_closing = true;
    m_window->close();
}

QRectF CGProjectWindowController::windowFrame() const
{
    return QRectF(m_window->frameGeometry());
}

// Fractions are rounded to whole pixels; display only asks for a repaint and does not show a
// hidden window.
void CGProjectWindowController::setWindowFrame(const QRectF &frame, bool display)
{
    // The outer frame, as windowFrame() gives it, whole on this machine's
    // screens.
    WindowPlacement::setFrame(m_window.get(), frame.toRect());
    if (display)
        m_window->update();
}
