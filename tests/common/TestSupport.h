#pragma once

// Small helpers shared by the test programs.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

namespace vantelo::test {

// Private folder of this test process (holds the XDG folders); empty during discovery.
void setPrivateRoot(const std::string &root);
QString privateRoot();

// A new empty folder under the private root.
QString makeTempFolder(const QString &name);

// Path of a generated media fixture (see scripts/make-fixtures.sh).
QString fixturePath(const QString &fileName);

// Path of a file in the source tree, relative to its top.
QString sourcePath(const QString &relativePath);

// The bytes of a kept fuzzing case, fuzz/regressions/<target>/<name>: the hex
// digits of a ".hex" file (lines starting with '#' and blanks left out), any
// other file as it stands. Empty when the file cannot be read.
QByteArray regressionCase(const QString &target, const QString &name);

// Runs the Qt event loop (and so the main queue) until the predicate holds or
// the time runs out; returns the predicate's last value.
bool spinUntil(const std::function<bool()> &predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the Qt event loop for the given time.
void spinFor(std::chrono::milliseconds duration);

} // namespace vantelo::test
