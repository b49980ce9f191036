#pragma once

#include "platform/WindowController.h"

#include <QMetaObject>
#include <QObject>

#include <memory>

class DocumentMenus;
class KVRCGProjectDocument;
class QListWidget;
class QMainWindow;

// The window of a graphics project: its items from front to back, by name,
// with the File and Edit menus and a Project menu that adds a shape. The list
// follows the project's history (every add, undo and redo) and its reads.
//
// Lifetime: held by its document; the window goes with the controller.
// Threads: main thread only.
class CGProjectWindowController : public QObject, public platform::WindowController
{
    Q_OBJECT

public:
    CGProjectWindowController();
    ~CGProjectWindowController() override;

    std::shared_ptr<KVRCGProjectDocument> project() const;
    QMainWindow *window() const;
    QListWidget *itemList() const { return m_itemList; }
    DocumentMenus *documentMenus() const { return m_documentMenus; }

    // The Project menu's command: a shape in the middle of the frame, as one
    // step of the history ("Add Shape").
    void addShape();
    // Lists the project's items again.
    void reloadItems();

    // platform::WindowController
    void showWindow() override;
    void close() override;
    QRectF windowFrame() const override;
    void setWindowFrame(const QRectF &frame, bool display) override;

protected:
    void documentDidChange() override;

private:
    class Window;

    std::unique_ptr<Window> m_window;
    QListWidget *m_itemList = nullptr;
    DocumentMenus *m_documentMenus = nullptr;
    QMetaObject::Connection m_historyConnection;
    bool m_closing = false;
};
