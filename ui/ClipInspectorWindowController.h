#pragma once

#include "ui/ClipInspectorWindowControllerInterface.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>

class ClipInspectorContentView;
class ClipInspectorViewController;
class KeyboardAwarePanel;
class PlaylistDocument;
class PlaylistItem;
class QAction;
class QActionGroup;
class QLabel;
class QToolBar;
class CustomizableToolbar;
class QVBoxLayout;
class QWidget;

namespace platform {
class UndoManager;
}

// The one clip inspector of the application: a tool panel showing the clips
// that the main playlist window selects, in four panes chosen from its
// toolbar (identifiers below), with the clip's name and, for one clip, a
// validation warning above the panes. Undo and Redo in the panel (the
// standard key sequences while it is the active window) act on the undo
// history of the document that owns the clips.
//
//   0 Info   1 Timeline   2 Metadata   3 Attributes
//
// The panel and the panes' widgets are made on first use of the window
// (showWindow, selectPaneWithIdentifier, window()); until then clips and
// document are only kept. After loading the Attributes pane is current.
// Switching panes keeps the panel's top-left corner in place: the
// difference in size between the panes is taken at the right and bottom
// edges, and the panel's minimum size becomes the new pane's.
//
// Lifetime: made once by the application delegate through the factory and
// kept for the run. The panes are owned; the document is not (a weak
// reference: a document that goes reads as none).
//
// Threads: main thread only.
class ClipInspectorWindowController : public QObject, public ClipInspectorWindowControllerInterface
{
    Q_OBJECT

public:
    enum PaneIdentifier : int {
        InfoPane = 0,
        TimelinePane = 1,
        MetadataPane = 2,
        AttributesPane = 3,
    };

    explicit ClipInspectorWindowController(QObject *parent = nullptr);
    ~ClipInspectorWindowController() override;

    // Installs the factory through which the application delegate makes the
    // inspector, when none is installed.
    static void installFactory();

    // --- The shell's interface --------------------------------------------

    // Stores YES under "ShowInspector", writes the settings at once, then
    // shows the panel.
    void showWindow() override;
    bool isWindowLoadedAndVisible() const override;
    // Refreshes the current pane, then the title and warning.
    void updateContents() override;
    void setCurrentDocument(PlaylistDocument *document) override;
    // Keeps the clips (none: nothing selected) and refreshes.
    void setClipsArray(const QList<std::shared_ptr<PlaylistItem>> &clips) override;
    // Identifiers outside 0 to 3, or of a pane that is missing, do nothing.
    void selectPaneWithIdentifier(int identifier) override;

    QList<std::shared_ptr<PlaylistItem>> clipsArray() const { return m_clipsArray; }
    // Null without a document, or once the document has gone.
    std::shared_ptr<PlaylistDocument> currentDocument() const;

    // --- Panes ------------------------------------------------------------

    // The toolbar's action: selects the pane of the action's tag.
    void changePanes(QAction *sender);
    // Makes the pane current (see the class comment); the pane must be one
    // of the four.
    void setInspectorPaneViewController(ClipInspectorViewController *pane);
    ClipInspectorViewController *currentPanelViewController() const { return _currentPanelViewController; }

    ClipInspectorViewController *infoClipInspectorViewController() const { return m_panes[InfoPane].get(); }
    ClipInspectorViewController *timelineClipInspectorViewController() const { return m_panes[TimelinePane].get(); }
    ClipInspectorViewController *metadataClipInspectorViewController() const { return m_panes[MetadataPane].get(); }
    ClipInspectorViewController *attributesClipInspectorViewController() const
    {
        return m_panes[AttributesPane].get();
    }
    // Puts a pane in the place of an identifier (the panes that other parts
    // of the inspector fill in, or a test's); the one it replaces goes. With
    // the window loaded the new pane is named and measured, and shown when
    // its place is current. Null leaves the place empty.
    void setPaneViewController(int identifier, std::unique_ptr<ClipInspectorViewController> pane);

    // Pane name to the pane's minimum size (its designed size; the
    // Attributes pane's height includes the warning area).
    QMap<QString, QSize> minimumPanelSizes() const { return _minimumPanelSizes; }

    // --- Title and warning ------------------------------------------------

    // The title and the validation warning of the clips shown.
    void warningManagment();

    // --- Undo -------------------------------------------------------------

    // The current document's undo manager; null without one.
    platform::UndoManager *undoManager() const;
    // What the panel's Undo and Redo act on: undoManager(), or a new empty
    // manager when there is no document.
    platform::UndoManager *windowWillReturnUndoManager();
    // Undo and Redo of the panel; false when nothing was taken back or done again.
    bool undo();
    bool redo();
    // Titles Undo and Redo after the steps of the current document's history
    // ("Undo Add") and enables each while it has a step to take; without a
    // document both are off. Follows the history by itself.
    void validateUndoItems();

    // The panel stopped being the active window: it takes the focus itself,
    // which ends editing in the panes' fields.
    void windowDidResignKey();

    // --- Window and its parts (loaded on first use) -------------------------

    KeyboardAwarePanel *window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    CustomizableToolbar *myToolbar() { window(); return m_myToolbar; }
    QWidget *emptyPanelView() { window(); return m_emptyPanelView; }
    QLabel *clipTitle() { window(); return m_clipTitle; }
    QWidget *clipWarningDescriptionView() { window(); return m_clipWarningDescriptionView; }
    QLabel *clipWarningDescriptionField() { window(); return m_clipWarningDescriptionField; }
    QLabel *warningImageView() { window(); return m_warningImageView; }
    // The toolbar item of an identifier; null for an unknown one.
    QAction *toolbarItem(int identifier);
    QAction *undoAction() { window(); return m_undoAction; }
    QAction *redoAction() { window(); return m_redoAction; }

private:
    void loadWindow();
    void windowDidLoad();
    void recordMinimumSize(ClipInspectorViewController *pane);
    static QString paneName(int identifier);

    std::unique_ptr<ClipInspectorViewController> m_panes[4];
    ClipInspectorViewController *_currentPanelViewController = nullptr; // one of m_panes
    QMap<QString, QSize> _minimumPanelSizes;

    QList<std::shared_ptr<PlaylistItem>> m_clipsArray;
    std::weak_ptr<PlaylistDocument> m_currentDocument;
    std::unique_ptr<platform::UndoManager> m_emptyUndoManager;

    // The panel and its parts; the panel owns the widgets.
    std::unique_ptr<KeyboardAwarePanel> m_window;
    CustomizableToolbar *m_myToolbar = nullptr;
    QActionGroup *m_toolbarItems = nullptr;
    ClipInspectorContentView *m_contentView = nullptr;
    QLabel *m_clipTitle = nullptr;
    QWidget *m_clipWarningDescriptionView = nullptr;
    QLabel *m_clipWarningDescriptionField = nullptr;
    QLabel *m_warningImageView = nullptr;
    QWidget *m_emptyPanelView = nullptr;
    QVBoxLayout *m_emptyPanelLayout = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
    QMetaObject::Connection m_historyChanged;
    QMetaObject::Connection m_historyGone;
};
