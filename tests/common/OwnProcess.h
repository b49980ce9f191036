#pragma once

// Tests of what a process does once (the first use of a class, a fresh
// account's settings) run again in a process of their own: the same test
// program, only that test, with a fresh home.

namespace vantelo::test {

// True in the process runInAProcessOfItsOwn() started.
bool inAProcessOfItsOwn();

// Runs the current test again in a new process of this program and fails
// when it fails there. Use as the first line of such a test:
//     if (!inAProcessOfItsOwn())
//         return runInAProcessOfItsOwn();
void runInAProcessOfItsOwn();

} // namespace vantelo::test
