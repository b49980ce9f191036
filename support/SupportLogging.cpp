/*
 * Defines the logging category that the support code writes to.
 */
#include "support/SupportLogging.h"

Q_LOGGING_CATEGORY(lcSupport, "vantelo.support")
