/*
 * Keeps one process-wide flag in plain memory; both accessors assert the main queue, as no lock
 * guards it.
 */
#include "tools/ToolsRunState.h"

#include "platform/Dispatch.h"

namespace tools {

namespace {

bool gVNTTFirstLunch = true;

} // namespace

bool ToolsRunState::firstLunch()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return gVNTTFirstLunch;
}

void ToolsRunState::setFirstLunch(bool firstLunch)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    gVNTTFirstLunch = firstLunch;
}

} // namespace tools
