/*
 * Runs the built vistaline-cli as a child process over a fresh data folder and a minimal asset
 * folder, and checks what scripts see: exit status, which stream each text reaches, and the exact
 * messages. SetUp skips when the binary is absent and writes a config with the single layer 101;
 * run puts --data-dir and --assets before every argument list and collects both streams. Several
 * tests seed the databases or secure settings directly with DatabaseService and SettingsStore
 * inside an inner block, so those objects are destroyed before the CLI starts, or start an HTTP
 * sandbox with injected faults and pass its URL with --gis-url. A last test starts the GUI binary
 * with no display.
 */
#include "platform/app_paths.h"
#include "platform/settings_store.h"
#include "sandbox/sandbox_server.h"
#include "services/database_service.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>

namespace {

// Outcome of one run; status stays -1 when the process did not exit normally, so a crash never
// passes as an exit code.
struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};

// Which of the two captured streams a convention row is matched against.
enum class Stream { Out, Err };

// vistaline-cli over a fresh data folder and a minimal asset folder.
class CliTest : public ::testing::Test
{
protected:
    // Skips, rather than fails, when the CLI was not built. The config has one layer, 101, and
    // empty OpenRouter settings; the cases rely on 101 being configured and 7 not.
    void SetUp() override
    {
        if (!QFileInfo(cliPath()).isExecutable())
            GTEST_SKIP() << "vistaline-cli is not built";
        QDir().mkpath(assetsDir());
        QFile::copy(QStringLiteral(VISTALINE_TEST_ASSETS_DIR "/deployment.json"),
                    assetsDir() + QStringLiteral("/deployment.json"));
        QFile config(assetsDir() + QStringLiteral("/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number"}],)"
                     R"("openrouter":{"apiKey":"","models":[],"defaultModel":""}})");
    }

    static QString cliPath() { return QStringLiteral(VISTALINE_BIN_DIR "/vistaline-cli"); }
    QString assetsDir() const { return _dir.filePath(QStringLiteral("assets")); }
    QString dataDir() const { return _dir.filePath(QStringLiteral("data")); }
    // Resolved through AppPaths from the same two folders run passes, so databases seeded here
    // land where the CLI reads them.
    QString databasesDir() const { return AppPaths::forDataDir(dataDir(), assetsDir()).databasesDir; }

    // Creates or overwrites a file under the test folder and returns its path, which cases hand to
    // commands such as hash.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    QStringList commonArguments() const
    {
        return {QStringLiteral("--data-dir"), dataDir(), QStringLiteral("--assets"), assetsDir()};
    }

    // Closing stdin makes a command that reads input see end of input instead of waiting;
    // waitForFinished gives it up to 60 seconds.
    CliRun run(const QStringList &arguments) const
    {
        QProcess process;
        process.start(cliPath(), commonArguments() + arguments);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return CliRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    // Root of the assets, data and any files a test writes; each test instance has its own.
    TestDir _dir;
};

// One expected behaviour: arguments, exit status, and a pattern the chosen stream must match.
struct ConventionCase
{
    QStringList arguments;
    int status;
    Stream stream;
    QString pattern; // a regular expression the stream must match
};

} // namespace

// What scripts rely on: 2 for usage errors, 1 for failures of the work, 0
// for success; "vistaline-cli: {message}" errors on stderr without the
// internal prefix; results alone on stdout, log lines on stderr.
TEST_F(CliTest, ExitStatusStreamAndMessageFollowTheConventions)
{
    const QString first = writeFile(QStringLiteral("a.bin"), QByteArrayLiteral("first file"));
    const QString second = writeFile(QStringLiteral("b.bin"), QByteArrayLiteral("second file"));
    // Hex MD5 of the bytes, the digest hash --method md5 is expected to print.
    const auto md5 = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    };
    const QString firstMd5 = md5(QByteArrayLiteral("first file"));
    const QString secondMd5 = md5(QByteArrayLiteral("second file"));
    // Escapes a file path for use inside a pattern, since paths contain regex metacharacters such
    // as dots.
    const auto quoted = [](const QString &text) { return QRegularExpression::escape(text); };

    // Patterns ending in $ must match the whole stream, the others only its start or, without ^,
    // any part. Usage errors expect 2 and failures of the work 1: an http GIS URL is refused with
    // 1, while an http OpenRouter URL is accepted and printed. info appears twice to check stdout
    // and stderr separately, and -q and --quiet silence stderr before or after the command.
    const QList<ConventionCase> cases{
        {{}, 2, Stream::Err, QStringLiteral("^vistaline-cli: No command given\n")},
        {{"frobnicate"}, 2, Stream::Err, QStringLiteral("^vistaline-cli: Unknown command: frobnicate\n")},
        {{"info", "--frobnicate"}, 2, Stream::Err, QStringLiteral("^vistaline-cli: Unknown option 'frobnicate'")},
        {{"import", "--area", "North"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: Please select a layer \\(--layer ID\\)\n$")},
        {{"import", "--layer", "abc", "--area", "North"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: --layer must be an integer, not \"abc\"\n$")},
        {{"import", "--layer", "7", "--area", "North"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: Layer 7 is not configured")},
        {{"questions", "list", "--layer", "101"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: --field is required\n$")},
        {{"analyze", "--photo", "x1"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: --photo must be an integer, not \"x1\"\n$")},
        {{"duplicates", "--threshold", "65"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: --threshold must be a whole number from 0 to 64, not \"65\"\n$")},
        {{"duplicates", "--list", "--method", "md5"},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: --list and --json show the stored results")},
        {{"hash", "--method", "sha1", first},
         2,
         Stream::Err,
         QStringLiteral("^vistaline-cli: Unknown or missing hash method \"sha1\"")},
        {{"import", "--layer", "101", "--area", "North"},
         1,
         Stream::Err,
         QStringLiteral("^vistaline-cli: Not signed in")},
        {{"exif", _dir.filePath(QStringLiteral("missing.jpg"))},
         1,
         Stream::Err,
         QStringLiteral("^vistaline-cli: Cannot read ")},
        {{"config", "--gis-url", "http://gis.example.com/api/v1"},
         1,
         Stream::Err,
         QStringLiteral("vistaline-cli: The GIS service base URL must use https")},
        {{"config", "--openrouter-url", "http://127.0.0.1:9/"},
         0,
         Stream::Out,
         QStringLiteral("OpenRouter: http://127.0.0.1:9/\n")},
        {{"hash", "--method", "md5", first}, 0, Stream::Out, QStringLiteral("^%1\n$").arg(firstMd5)},
        {{"hash", "--method", "md5", first, second},
         0,
         Stream::Out,
         QStringLiteral("^%1  %2\n%3  %4\n$").arg(firstMd5, quoted(first), secondMd5, quoted(second))},
        {{"info"}, 0, Stream::Out, QStringLiteral("^Database: .*\nFeatures: 0\n")},
        {{"info"}, 0, Stream::Err, QStringLiteral("INFO: .*Initializing database")},
        {{"-q", "info"}, 0, Stream::Err, QStringLiteral("^$")},
        {{"info", "--quiet"}, 0, Stream::Err, QStringLiteral("^$")},
        {{"duplicates"}, 0, Stream::Out, QStringLiteral("^No photos found\n$")},
        {{"--version"}, 0, Stream::Out, QStringLiteral("^vistaline-cli \\S+ \\(")},
        // A command's help names the program as typed, and optional options as optional.
        {{"analyze-batch", "--help"},
         0,
         Stream::Out,
         QStringLiteral("^Usage: vistaline-cli \\[options\\] analyze-batch --layer ID \\[--field F\\] \\[--all\\] "
                        "\\[--model M\\] \\[--parallel N\\]\n")},
        // The arguments a command takes show once, in its synopsis.
        {{"hash", "--help"},
         0,
         Stream::Out,
         QStringLiteral("^Usage: vistaline-cli \\[options\\] hash --method M FILE\\.\\.\\.\n")},
        {{"key", "--help"},
         0,
         Stream::Out,
         QStringLiteral("^Usage: vistaline-cli \\[options\\] key set\\|test\\|remove\n")},
        {{"info", "--data-dir"}, 2, Stream::Err, QStringLiteral("^vistaline-cli: --data-dir needs a value\n$")},
    };

    for (const ConventionCase &row : cases) {
        const CliRun result = run(row.arguments);
        const QString &text = row.stream == Stream::Out ? result.out : result.err;
        // Command line and both streams, attached to every failure message of this row.
        const std::string context =
            (QStringLiteral("vistaline-cli ") + row.arguments.join(QLatin1Char(' ')) + QStringLiteral("\n--- stdout:\n")
             + result.out + QStringLiteral("--- stderr:\n") + result.err)
                .toStdString();
        EXPECT_EQ(result.status, row.status) << context;
        // DotMatchesEverythingOption lets .* span line ends, so a pattern can skip over several
        // lines of output.
        EXPECT_TRUE(
            QRegularExpression(row.pattern, QRegularExpression::DotMatchesEverythingOption).match(text).hasMatch())
            << "pattern: " << row.pattern.toStdString() << '\n'
            << context;
        // The internal "Exception: " prefix must reach neither stream, only the plain message.
        EXPECT_FALSE(result.out.contains(QStringLiteral("Exception: ")) || result.err.contains("Exception: "))
            << context;
        // Nothing but results reaches stdout: no log line, and nothing at all on a usage error.
        EXPECT_FALSE(result.out.contains(QStringLiteral("INFO: "))) << context;
        if (row.status == 2) {
            EXPECT_TRUE(result.out.isEmpty()) << context;
        }
    }
}

// The listing reads what detection stored and never detects again (which
// would clear the lists: no photo file exists here). Labels are shown as the
// viewer shows them, with control characters escaped in the text form.
TEST_F(CliTest, DuplicatesListAndJsonShowTheStoredPartners)
{
    {
        // Seeded in an inner block so the database object is destroyed before the CLI opens the
        // same files.
        DatabaseService database(databasesDir());
        // Feature 1's label holds a newline and a literal %1, which the text listing must escape
        // and leave unsubstituted; feature 2 has no label and shows as "Unlabeled (2)".
        database.insertFeatures(
            {FeatureEntity{101, 1, QStringLiteral("Pole 7\n%1"), {}}, FeatureEntity{101, 2, std::nullopt, {}}});
        PhotoEntity withPartners;
        withPartners.attachmentId = 11;
        withPartners.layerId = 101;
        withPartners.primaryId = 1;
        // Photo 11 lists 12 and 99; 99 is never stored and shows as "(no such photo)", or with
        // null fields in JSON.
        withPartners.duplicates = QList<qint64>{12, 99};
        PhotoEntity partner;
        partner.attachmentId = 12;
        partner.layerId = 101;
        partner.primaryId = 2;
        partner.duplicates = QList<qint64>{11};
        // Photo 13 has no partners, so neither form lists it and the count is 2.
        PhotoEntity alone;
        alone.attachmentId = 13;
        alone.layerId = 101;
        alone.primaryId = 1;
        database.insertPhotos({withPartners, partner, alone});
    }

    const CliRun listed = run({QStringLiteral("duplicates"), QStringLiteral("--list")});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    // Each photo with partners on its own line, attachment id then label, with its partners
    // indented beneath it.
    EXPECT_EQ(listed.out.toStdString(), "11  Pole 7\\n%1\n"
                                        "    12  Unlabeled (2)\n"
                                        "    99  (no such photo)\n"
                                        "12  Unlabeled (2)\n"
                                        "    11  Pole 7\\n%1\n"
                                        "2 photos with duplicates\n");

    const CliRun json = run({QStringLiteral("duplicates"), QStringLiteral("--json")});
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"json({"photos": [
        {"attachmentId": 11, "layerId": 101, "primaryId": 1, "featureLabel": "Pole 7\n%1", "duplicates": [
            {"attachmentId": 12, "layerId": 101, "primaryId": 2, "featureLabel": "Unlabeled (2)"},
            {"attachmentId": 99, "layerId": null, "primaryId": null, "featureLabel": null}]},
        {"attachmentId": 12, "layerId": 101, "primaryId": 2, "featureLabel": "Unlabeled (2)", "duplicates": [
            {"attachmentId": 11, "layerId": 101, "primaryId": 1, "featureLabel": "Pole 7\n%1"}]}]})json");
    // Parsing without exceptions yields a discarded value on malformed output, so the comparison
    // fails instead of throwing; comparing dumps of ordered_json also checks member order.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out.toStdString(), nullptr, false).dump(), expected.dump())
        << json.out.toStdString();

    // The listing left the stored list as it was, the dangling 99 included.
    DatabaseService database(databasesDir());
    EXPECT_EQ(database.getPhoto(11)->duplicates, (QList<qint64>{12, 99}));

    // With every list cleared, text and JSON both report an empty result and still exit normally.
    database.clearAllDuplicates();
    EXPECT_EQ(run({QStringLiteral("duplicates"), QStringLiteral("--list")}).out.toStdString(),
              "No photos with duplicates stored\n");
    EXPECT_EQ(run({QStringLiteral("duplicates"), QStringLiteral("--json")}).out.toStdString(),
              "{\n  \"photos\": []\n}\n");
}

// A damaged page the run itself never reads is still a damaged store: the
// commands over the whole store fail instead of reporting success.
TEST_F(CliTest, CommandsOverTheWholeStoreFailOnADamagedDatabase)
{
    {
        // A feature and an API token are stored first, so commands that need a sign-in get as far
        // as the database.
        DatabaseService database(databasesDir());
        database.insertFeatures({FeatureEntity{101, 1, QStringLiteral("Pole 1"), {}}});
        SettingsStore settings(AppPaths::forDataDir(dataDir(), assetsDir()));
        waitOrThrow(settings.writeSecure(QStringLiteral("apiToken"), QStringLiteral("token")));
    }
    {
        // Page 2 is the root of the features table.
        QFile file(QDir(databasesDir()).filePath(QStringLiteral("vistaline_features.db")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Offset 4096 is the start of page 2 when pages are 4096 bytes long; the whole page is
        // overwritten with 0xFF bytes.
        ASSERT_TRUE(file.seek(4096));
        file.write(QByteArray(4096, '\xff'));
    }
    // A GIS URL on port 9 of the local host, so import cannot succeed through the network; it must
    // still report the damaged database.
    const QStringList unreachable{QStringLiteral("--gis-url"), QStringLiteral("http://127.0.0.1:9/api/v1")};
    // Detection, listing, info, report and import must each exit 1 with the damaged-database
    // message.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("duplicates"), QStringLiteral("--method"), QStringLiteral("md5")},
          QStringList{QStringLiteral("duplicates"), QStringLiteral("--list")}, QStringList{QStringLiteral("info")},
          QStringList{QStringLiteral("report"), QStringLiteral("--layer"), QStringLiteral("101")},
          unreachable
              + QStringList{QStringLiteral("import"), QStringLiteral("--layer"), QStringLiteral("101"),
                            QStringLiteral("--area"), QStringLiteral("North")}}) {
        const CliRun result = run(arguments);
        EXPECT_EQ(result.status, 1) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("The database file is damaged"))) << result.err.toStdString();
    }
}

// Photo files that could not be downloaded make an import no success for a
// script: none of them (the import did not do its work) or some (the error
// says how many are missing); the counts are printed either way.
TEST_F(CliTest, ImportWithFailedDownloadsCountsThemAndFails)
{
    // fault is sandbox fault text; counts is matched against stdout and its second group captures
    // the failed number, which fills %1 in error.
    struct Case
    {
        const char *fault;
        const char *counts; // on stdout; the second group is the failed number
        const char *error;  // %1: that number
    };
    // Without a count every attachment download gets 500, so none succeed; with :3 the counts must
    // show exactly three failed and at least one downloaded.
    const Case cases[] = {
        {"status:/attachments/:500", "\\((0) downloaded, ([1-9]\\d*) failed\\)\n$",
         "vistaline-cli: Import failed: none of the %1 photo files could be downloaded\n"},
        {"status:/attachments/:500:3", "\\(([1-9]\\d*) downloaded, (3) failed\\)\n$",
         "vistaline-cli: Import incomplete: %1 photo files could not be downloaded\n"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.fault);
        // A fresh sandbox per row, so the first row's fault does not reach the second.
        SandboxOptions options = SandboxFixture::smallOptions();
        options.faults.append(SandboxFault::parse(QString::fromLatin1(item.fault)));
        SandboxFixture sandbox(options);
        {
            // The sandbox's token is stored as apiToken so import gets past the sign-in check; the
            // store is destroyed before the CLI runs.
            SettingsStore settings(AppPaths::forDataDir(dataDir(), assetsDir()));
            waitOrThrow(settings.writeSecure(QStringLiteral("apiToken"), sandbox.token()));
        }
        // --gis-url comes before the command, as a global option.
        const CliRun result =
            run({QStringLiteral("--gis-url"), sandbox.baseUrl(), QStringLiteral("import"), QStringLiteral("--layer"),
                 QStringLiteral("101"), QStringLiteral("--area"), QStringLiteral("District")});
        // Both rows must exit 1 even though the import still prints its counts.
        EXPECT_EQ(result.status, 1) << result.err.toStdString();
        const QRegularExpressionMatch match = QRegularExpression(QString::fromLatin1(item.counts)).match(result.out);
        ASSERT_TRUE(match.hasMatch()) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromLatin1(item.error).arg(match.captured(2))))
            << result.err.toStdString();
    }
}

// A command that does not cancel gracefully ends at the first Ctrl-C, even
// while it blocks reading the password from standard input or works through
// a long list of files, and says what it was doing.
TEST_F(CliTest, CtrlCEndsACommandWaitingForInputAndSaysWhatWasInterrupted)
{
    // Digesting a large (sparse) file two hundred times takes many seconds.
    const QString large = _dir.filePath(QStringLiteral("large.bin"));
    {
        // resize extends the empty file to 64 MiB without writing any data.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64LL * 1024 * 1024));
    }
    QStringList hashing{QStringLiteral("hash"), QStringLiteral("--method"), QStringLiteral("md5")};
    // The same file 200 times makes a run long enough to be interrupted partway.
    for (int i = 0; i < 200; ++i)
        hashing.append(large);
    struct Case
    {
        QStringList arguments;
        QString told; // a pattern
    };
    // Login against an unreachable GIS URL waits at the password prompt; told is the pattern of
    // the message each command prints when cut short.
    const Case cases[] = {
        {{QStringLiteral("--gis-url"), QStringLiteral("http://127.0.0.1:9/api"), QStringLiteral("login"),
          QStringLiteral("--email"), QStringLiteral("someone@vistaline.example")},
         QRegularExpression::escape(
             QStringLiteral("vistaline-cli: Sign-in of someone@vistaline.example interrupted\n"))},
        {hashing,
         QRegularExpression::escape(QStringLiteral("vistaline-cli: Fingerprinting interrupted at %1 (").arg(large))
             + QStringLiteral("\\d+ of 200 files done\\)\n")},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.arguments.join(QLatin1Char(' ')).toStdString());
        // The command name follows the leading --gis-url URL pair when there is one (index 2,
        // login) and is otherwise first (index 0, hash).
        const QString command = item.arguments.at(item.arguments.at(0).startsWith(QLatin1String("--")) ? 2 : 0);
        const QString early = QStringLiteral("vistaline-cli: Interrupted: %1 did not finish\n").arg(command);
        // A Ctrl-C before the command is under way is told as such; the
        // first one then comes later, until it meets the command waiting.
        QString err;
        // Waits 250, 500, 1000, 2000, then 4000 ms before interrupting, five tries in all; if
        // every try ends with the early message, err keeps it and the final check fails.
        for (int startMs = 250; startMs <= 4000; startMs *= 2) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Without VISTALINE_PASSWORD in the environment, login has to read the password from
            // stdin.
            environment.remove(QStringLiteral("VISTALINE_PASSWORD"));
            process.setProcessEnvironment(environment);
            // Ignored until the command installs its own handler, so that no
            // early Ctrl-C ends the process the default way.
            process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); });
            process.start(cliPath(), commonArguments() + item.arguments);
            ASSERT_TRUE(process.waitForStarted());
            // A password without its line end keeps the command waiting on input.
            process.write("partial");
            bool finished = process.waitForFinished(startMs);
            // The command must still be running when the first Ctrl-C is sent.
            ASSERT_FALSE(finished) << process.readAllStandardError().toStdString();
            QElapsedTimer clock;
            clock.start();
            // SIGINT is repeated every 200 ms for up to 30 s, since one sent while it is still
            // ignored has no effect.
            while (!finished && clock.elapsed() < 30000) {
                ::kill(static_cast<pid_t>(process.processId()), SIGINT);
                finished = process.waitForFinished(200);
            }
            ASSERT_TRUE(finished);
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            // 130 is 128 plus SIGINT's number 2, the usual status of a run ended by Ctrl-C.
            EXPECT_EQ(process.exitCode(), 130);
            err = QString::fromUtf8(process.readAllStandardError());
            // Any message other than the early one means the interrupt met the command itself, so
            // this start time is kept and the loop ends.
            if (!err.endsWith(early))
                break;
        }
        // The expected message must be the last text on stderr.
        EXPECT_TRUE(QRegularExpression(item.told + QLatin1Char('$')).match(err).hasMatch()) << err.toStdString();
    }
}

// Files named on the command line are read only when they are regular files:
// a pipe nobody writes to, a device or a folder is refused at once instead
// of blocking or reading for ever.
TEST_F(CliTest, ExifAndHashReadOnlyRegularFiles)
{
    const QString pipe = _dir.filePath(QStringLiteral("pipe.jpg"));
    // A FIFO with no writer makes any open for reading wait, so the command must refuse it before
    // opening.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    // A FIFO, a character device that never ends, and a directory; none of them is a regular file.
    for (const QString &path : {pipe, QStringLiteral("/dev/zero"), _dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        const CliRun exif = run({QStringLiteral("exif"), path});
        EXPECT_EQ(exif.status, 1);
        EXPECT_TRUE(exif.err.endsWith(QStringLiteral("vistaline-cli: Cannot read %1: Not a regular file\n").arg(path)))
            << exif.err.toStdString();
        // Both fingerprint methods must refuse these paths with the same message.
        for (const char *method : {"md5", "dHash"}) {
            const CliRun hash = run({QStringLiteral("hash"), QStringLiteral("--method"), QLatin1String(method), path});
            EXPECT_EQ(hash.status, 1);
            EXPECT_TRUE(hash.err.endsWith(
                QStringLiteral("vistaline-cli: Cannot fingerprint %1: Not a regular file\n").arg(path)))
                << hash.err.toStdString();
        }
    }
}

// --help and --version print and end, with no display to connect to.
TEST(GuiCommandLine, HelpAndVersionNeedNoDisplay)
{
    // The GUI binary, skipped like the CLI when it was not built.
    const QString app = QStringLiteral(VISTALINE_BIN_DIR "/vistaline");
    if (!QFileInfo(app).isExecutable())
        GTEST_SKIP() << "vistaline is not built";
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removing these leaves no platform or display to use, so the process can succeed only by
        // ending before it needs one.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(app, {option});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << option.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << option.toStdString();
        // Each option must print something on stdout.
        EXPECT_FALSE(process.readAllStandardOutput().isEmpty()) << option.toStdString();
    }
}
