/*
 * Defines the category object that the header only declares, once for the program.
 */
#include "tools/ToolsLogging.h"

Q_LOGGING_CATEGORY(lcTools, "vantelo.tools")
