# Every dependency is a Debian package installed by scripts/setup.sh.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets OpenGL OpenGLWidgets Xml Network DBus Concurrent PrintSupport Test)
# Only the preview library (preview sound) and the audio engine (its real-time
# output) link Qt Multimedia.
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavdevice)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# RtMidi's "-pthread" would make its users' flags differ from the shared
# precompiled headers', which clang refuses; the threads library is linked anyway.
get_target_property(rtmidi_options PkgConfig::RTMIDI INTERFACE_COMPILE_OPTIONS)
if(rtmidi_options)
  list(REMOVE_ITEM rtmidi_options -pthread)
  set_target_properties(PkgConfig::RTMIDI PROPERTIES INTERFACE_COMPILE_OPTIONS "${rtmidi_options}")
endif()
# Tests send key presses to a child program's window through the display;
# the program watches its display connection for the server going away.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)
