#pragma once

#include <QLoggingCategory>

// Log category of the screens and dialogs.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
