/*
 * Defines the lcApp category, with debug messages and above enabled by default.
 */
#include "ui/app_logging.h"

Q_LOGGING_CATEGORY(lcApp, "VistalineApp", QtDebugMsg)
