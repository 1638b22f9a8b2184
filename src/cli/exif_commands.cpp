/*
 * The exif subcommand reads one image file within the photo size limit, hands its bytes to the
 * EXIF service, and prints the text it returns, re-indented as JSON.
 */
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/local_file.h"
#include "services/exif_service.h"

#include <nlohmann/json.hpp>

namespace {

QCoro::Task<int> runExif(CliContext &context, const QCommandLineParser &parser)
{
    // The first positional argument is the command's own name.
    const QStringList arguments = parser.positionalArguments();
    // Only the command name and exactly one file are accepted; "exif a.jpg b.jpg" is a usage
    // error.
    if (arguments.size() != 2)
        throw CliUsageError(QStringLiteral("Usage: vistaline-cli exif FILE"));
    const QString path = arguments.at(1);
    // Set before the read, so a Ctrl-C during reading or extraction names the file.
    context.interrupt.setExitMessage(cliErrorLine(QStringLiteral("Reading the EXIF data of %1 interrupted").arg(path)));
    QString reason;
    const std::optional<QByteArray> bytes = LocalFile::read(path, LocalFile::kMaxPhotoBytes, reason);
    if (!bytes)
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, reason));

    QCoro::Task<std::optional<QString>> extracting = context.services.exif().extractExifData(*bytes);
    const std::optional<QString> text = co_await extracting;
    // Missing EXIF data gives an error line and status 1, not an empty object.
    if (!text) {
        context.error(QStringLiteral("No EXIF data in ") + path);
        co_return CliStatus::kFailure;
    }
    // ordered_json keeps the members in the order the service wrote them; parse throws if the text
    // is not JSON.
    const auto members = nlohmann::ordered_json::parse(text->toStdString());
    context.out << QString::fromStdString(members.dump(2)) << '\n';
    co_return 0;
}

} // namespace

void registerExifCommands(CliRegistry &registry)
{
    registry.append(CliCommand{
        QStringLiteral("exif"),
        QStringLiteral("exif FILE"),
        QStringLiteral("Print the EXIF text of an image file (TIFF, JPEG, PNG, WebP, HEIC, AVIF) as JSON"),
        {},
        &runExif,
    });
}
