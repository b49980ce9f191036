#include "ui/CGProjectWindowController.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"
#include "ui/DocumentCommands.h"
#include "ui/DocumentMenus.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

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
        QTimer::singleShot(0, [closing] {
            if (const auto document = closing.lock())
                document->close();
        });
    }

private:
    CGProjectWindowController *m_controller;
};

CGProjectWindowController::CGProjectWindowController() : m_window(std::make_unique<Window>(this))
{
    m_itemList = new QListWidget(m_window.get());
    m_window->setCentralWidget(m_itemList);
    m_window->resize(480, 360);
    m_documentMenus = new DocumentMenus(m_window->menuBar(), m_window.get());
    // The project's own menu follows File and Edit.
    QMenu *projectMenu = m_window->menuBar()->addMenu(QStringLiteral("Project"));
    connect(projectMenu->addAction(QStringLiteral("Add Shape")), &QAction::triggered, this,
            &CGProjectWindowController::addShape);
}

CGProjectWindowController::~CGProjectWindowController()
{
    disconnect(m_historyConnection);
    // The window may be the sender of the command that closed it.
    m_window.release()->deleteLater();
}

QMainWindow *CGProjectWindowController::window() const
{
    return m_window.get();
}

std::shared_ptr<KVRCGProjectDocument> CGProjectWindowController::project() const
{
    return std::dynamic_pointer_cast<KVRCGProjectDocument>(document());
}

void CGProjectWindowController::documentDidChange()
{
    disconnect(m_historyConnection);
    const auto shown = project();
    m_documentMenus->setDocument(shown);
    if (shown)
        m_historyConnection = connect(&shown->undoManager(), &platform::UndoManager::changed, this,
                                      &CGProjectWindowController::reloadItems);
    reloadItems();
}

void CGProjectWindowController::addShape()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto shown = project();
    if (!shown)
        return;
    const QSizeF size = shown->displaySize();
    auto shape = KVRCGItem::createWithFrame<KVRShapeItem>(
        QRectF(size.width() / 4.0, size.height() / 4.0, size.width() / 2.0, size.height() / 2.0));
    shown->addItem(shape);
    shown->undoManager().setActionName(QStringLiteral("Add Shape"));
    reloadItems();
}

void CGProjectWindowController::reloadItems()
{
    m_itemList->clear();
    const auto shown = project();
    if (!shown)
        return;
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
    m_closing = true;
    m_window->close();
}

QRectF CGProjectWindowController::windowFrame() const
{
    return QRectF(m_window->frameGeometry());
}

void CGProjectWindowController::setWindowFrame(const QRectF &frame, bool display)
{
    m_window->setGeometry(frame.toRect());
    if (display)
        m_window->update();
}
