#pragma once

#include <QList>

#include <functional>
#include <memory>

class PlaylistDocument;
class PlaylistItem;

// The one clip inspector of VanteloVideo as the application shell reaches it.
// The inspector installs its factory at start-up; while none is installed the
// shell runs without an inspector (its start-up step is skipped and logged).
//
// Threads: main thread only, the factory included.
class ClipInspectorWindowControllerInterface
{
public:
    using Factory = std::function<std::unique_ptr<ClipInspectorWindowControllerInterface>()>;

    virtual ~ClipInspectorWindowControllerInterface() = default;

    // Brings the inspector's window on screen.
    virtual void showWindow() = 0;
    // Whether the window has been made and is on screen (what the shell
    // remembers under "ShowInspector" at quit).
    virtual bool isWindowLoadedAndVisible() const = 0;

    // Refreshes the panes from the inspected items (the player's settings
    // changed).
    virtual void updateContents() = 0;
    // What the playlist window that is the main window feeds: the document
    // whose clips are shown (not owned: the window clears it before its
    // document goes) and the clips, the selected items in row order. No
    // clips (an empty list) when no row is selected. Until the inspector
    // itself lands both are taken and dropped.
    virtual void setCurrentDocument(PlaylistDocument *document) { Q_UNUSED(document); }
    virtual void setClipsArray(const QList<std::shared_ptr<PlaylistItem>> &clips) { Q_UNUSED(clips); }
    // Makes a pane current: 0 Info, 1 Timeline, 2 Metadata, 3 Attributes
    // (the playlist window's contextual commands open 3 and 1); other values
    // do nothing.
    virtual void selectPaneWithIdentifier(int identifier) { Q_UNUSED(identifier); }

    static void setFactory(Factory factory) { factoryStorage() = std::move(factory); }
    static const Factory &factory() { return factoryStorage(); }

private:
    static Factory &factoryStorage()
    {
        static Factory factory;
        return factory;
    }
};
