#pragma once

#include <functional>
#include <memory>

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

    static void setFactory(Factory factory) { factoryStorage() = std::move(factory); }
    static const Factory &factory() { return factoryStorage(); }

private:
    static Factory &factoryStorage()
    {
        static Factory factory;
        return factory;
    }
};
