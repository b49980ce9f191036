#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class ClipInspectorWindowController;
class QKeyEvent;

namespace platform {
class UndoManager;
}

// One pane of the clip inspector (Info, Timeline, Metadata, Attributes): a
// plain object holding the pane's root widget, which the window controller
// places in its panel while the pane is current. Panes override what they
// need; the base refreshes nothing and passes every key on.
//
// Lifetime: owned by the window controller, which sets itself as the
// delegate (not owned) and names the pane when its window loads. The pane
// owns its root widget and deletes it when it goes, wherever it is placed.
//
// Main thread only.
class ClipInspectorViewController : public QObject
{
    Q_OBJECT

public:
    // A pane showing `view` (taken over); with none, an empty widget of the
    // given size (a pane whose content another part of the inspector fills).
    explicit ClipInspectorViewController(QWidget *view = nullptr, const QSize &emptySize = QSize(320, 240));
    ~ClipInspectorViewController() override;

    QWidget *view() const { return m_view; }

    ClipInspectorWindowController *delegate() const { return m_delegate; }
    void setDelegate(ClipInspectorWindowController *delegate) { m_delegate = delegate; }

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    bool isKeyView() const { return _isKeyView; }

    // Refresh from the window controller's clipsArray; nothing in the base.
    virtual void updateContents() {}
    // The pane has just become the current one; nothing in the base.
    virtual void paneDidChange() {}
    // Marks the pane as key (and refreshes it) or not.
    virtual void didBecomeKeyView();
    virtual void didResignKeyView();

    // The window controller's undo manager: the current document's, or null.
    platform::UndoManager *undoManager() const;

    // A key press that reached the inspector's panel. The base passes it on
    // (ignores it); the Timeline pane handles its keys here.
    virtual void keyDown(QKeyEvent *event);

protected:
    // Replaces the root widget (a subclass that builds its own); the old one
    // is deleted.
    void setView(QWidget *view);

private:
    QPointer<QWidget> m_view;
    ClipInspectorWindowController *m_delegate = nullptr; // not owned
    bool _isKeyView = false;
    QString m_name;
};
