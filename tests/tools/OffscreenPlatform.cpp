// The widget tests of this program (the log analyser's window, its panels
// and printing to PDF files) need no display: they run on Qt's offscreen
// platform, so parallel runs never compete for one. Set before main()
// creates the application object.
#include <cstdlib>

namespace {

const bool offscreenPlatform = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}();

} // namespace
