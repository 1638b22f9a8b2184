/*
 * Creates the EXIF service once, handing it a callback that obtains the database on demand.
 */
#include "app_services.h"

#include "services/exif_service.h"

ExifService &AppServices::exif()
{
    if (!_exif)
        _exif = std::make_shared<ExifService>([this]() -> DatabaseService & { return database(); });
    return *_exif;
}
