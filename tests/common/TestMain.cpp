// Entry point of every test program.
//
// Each test runs in its own process (CTest runs one test case per process), so
// the process gets private XDG folders: settings, logs, caches and runtime
// files of one test never reach another test or the user's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#if defined(VANTELO_TEST_APP_widgets)
#include <QApplication>
#elif defined(VANTELO_TEST_APP_gui)
#include <QGuiApplication>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "TestSupport.h"

#if defined(VANTELO_TEST_APP_program)
namespace vantelo::test {
// Defined by the test program: the application object of the program under
// test (an instance of its own application class), made once the private
// folders exist and the names are set.
std::unique_ptr<QCoreApplication> makeProgramApplication(int &argc, char **argv);
} // namespace vantelo::test
#endif

namespace {

std::string makePrivateXdgFolders()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vantelo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    const std::filesystem::path root(pattern);
    for (const char *name : {"config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(root / name);
        std::filesystem::permissions(root / name, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    return pattern;
}

// The software GL renderer compiles each shader variant at its first draw, on
// the thread that draws: with an empty cache in every process, every GL test
// compiles them all again inside its first frames (seconds of a loaded core,
// enough to run out a stepped output's wait). One cache for the whole build
// holds only compiled code keyed by its source, so sharing it between tests
// shares nothing else; it is left alone when the caller names one.
void shareTheBuildsShaderCache()
{
    const char *given = std::getenv("MESA_SHADER_CACHE_DIR");
    if (given && *given)
        return;
    const std::filesystem::path folder = std::filesystem::path(VANTELO_DEFAULT_BINARY_DIR) / "gl-shader-cache";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    setenv("MESA_SHADER_CACHE_DIR", folder.c_str(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Test discovery only lists names: no folders, no application object (and
    // so no display needed).
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    const std::string root = makePrivateXdgFolders();
    vantelo::test::setPrivateRoot(root);
    shareTheBuildsShaderCache();

    QCoreApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kelvramedia.com"));
    QCoreApplication::setApplicationName(QStringLiteral("VanteloVideoTests"));

    std::unique_ptr<QCoreApplication> app;
#if defined(VANTELO_TEST_APP_program)
    app = vantelo::test::makeProgramApplication(argc, argv);
#elif defined(VANTELO_TEST_APP_widgets)
    app = std::make_unique<QApplication>(argc, argv);
#elif defined(VANTELO_TEST_APP_gui)
    app = std::make_unique<QGuiApplication>(argc, argv);
#else
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif

    const int result = RUN_ALL_TESTS();
    app.reset();
    if (!root.empty() && !std::getenv("VANTELO_TEST_KEEP_FILES")) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return result;
}
