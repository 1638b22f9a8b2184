#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class AnalysisReport;
struct PhotoEntity;

// The report as files for a spreadsheet or a map, shared by the report
// screen and the command line.
namespace ReportExport {

enum class Format { Csv, GeoJson };

// "csv" / "geojson", as the command line spells them.
QString formatName(Format format);
std::optional<Format> formatFromName(const QString &name);
// The format a file name asks for by its suffix (.csv; .geojson or .json).
std::optional<Format> formatFromPath(const QString &path);

// The CSV columns: the table's, then layer id, primary id, photo caption,
// camera latitude and longitude.
QStringList csvColumns();
// RFC 4180 text in UTF-8: a header row, then one record per table line,
// CRLF after every record. A text cell that a spreadsheet would run as a
// formula gets a leading apostrophe.
QByteArray csv(const AnalysisReport &report);

struct GeoJson
{
    QByteArray bytes;
    int features = 0;
    // Analysed photos left out: no camera position, both values 0, or a
    // value outside the world.
    int withoutPosition = 0;
};
// An RFC 7946 FeatureCollection: one Point per analysed photo with a
// camera position, at [longitude, latitude]; properties "feature",
// "attachmentId" and one member per question label with its answer (null
// when not analysed).
GeoJson geoJson(const AnalysisReport &report);
// Whether the photo has a camera position a map can place.
bool hasPosition(const PhotoEntity &photo);

struct Written
{
    Format format = Format::Csv;
    QString path;
    qint64 lines = 0; // CSV records below the header
    int features = 0; // GeoJSON points
    int withoutPosition = 0;
};
// Writes the file whole or not at all (QSaveFile); throws AppError naming
// the path when it cannot be written.
Written write(const AnalysisReport &report, Format format, const QString &path);
// The notice that reports a written file.
QString writtenText(const Written &written);

} // namespace ReportExport
