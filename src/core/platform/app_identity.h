#pragma once

#include <QString>

// Who the application is. The names decide where its data lives (the
// application data folder, the preferences, the keychain entries), so the
// application, the command-line tool and the tests all take them from here.
namespace AppIdentity {

inline constexpr char kApplicationName[] = "Vistaline Photo QA";
inline constexpr char kOrganizationName[] = "Vistaline";

// The version and build number, e.g. "1.0.0" and "1".
QString version();
QString buildNumber();

// Gives the running QCoreApplication the names and the version.
void apply();

} // namespace AppIdentity
