// The widget tests of this program (cursors, views, pop-up menus, cells) run
// on Qt's offscreen platform: they need no display, and parallel runs don't
// compete for one. Set before main() creates the application object; an
// explicit QT_QPA_PLATFORM in the environment still wins.
#include <cstdlib>

namespace {

const bool offscreenPlatform = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();

} // namespace
