#pragma once

namespace tools {

// State of one run of the tools program that its windows share.
//
// Threads: main thread only.
class ToolsRunState
{
public:
    ToolsRunState() = delete;

    // Set at start-up; the schedule editor clears it when its window closes,
    // so showing the editor again is known to be a second showing.
    static bool firstLunch();
    static void setFirstLunch(bool firstLunch);
};

} // namespace tools
