/*
 * Supplies the version and build number from build-time macros and registers the application's
 * names and version with QCoreApplication.
 */
#include "platform/app_identity.h"

#include "build_info_values.h"

#include <QCoreApplication>

namespace AppIdentity {

QString version()
{
    return QStringLiteral(VISTALINE_VERSION);
}

QString buildNumber()
{
    return QStringLiteral(VISTALINE_BUILD_NUMBER);
}

// Call this before QSettings or QStandardPaths::AppDataLocation are used, since Qt derives both
// locations from these names.
void apply()
{
    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationName));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kOrganizationName));
    QCoreApplication::setApplicationVersion(version());
}

} // namespace AppIdentity
