/*
 * Drives the import dialog end to end through an AppHarness and its sandbox server. Each test
 * reaches a HomeScreen, opens the dialog from its import button, fills in the layer and area and
 * clicks Import. It then checks the notices the harness recorded, the dialog's progress widgets,
 * the requests the sandbox received and the photo files written to storage. Expected counts come
 * from the sandbox dataset for the same layer and area, so no fixture size is hard-coded. The home
 * screen deletes each dialog after it closes, and the tests use the dialog's disappearance as the
 * sign that a run has ended.
 */
#include "app_harness.h"

#include "screens/home_screen.h"
#include "services/config_service.h"
#include "services/import_service.h"
#include "ui/text_field.h"
#include "widgets/import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace {

// Keeps only requests whose path contains /attributes/, the feature queries, so other requests do
// not count.
QList<SandboxRequest> attributeRequests(SandboxServer &sandbox)
{
    QList<SandboxRequest> found;
    for (const SandboxRequest &request : sandbox.requests()) {
        if (request.path.contains(QLatin1String("/attributes/")))
            found << request;
    }
    return found;
}

// Clicks the import button and waits, using QTest::qWaitFor's default timeout, for a visible
// ImportDialog child. On timeout it returns nullptr, so the caller's QVERIFY fails instead of
// dereferencing a null pointer.
ImportDialog *openDialog(HomeScreen *screen)
{
    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("importFeaturesButton")), Qt::LeftButton);
    if (!QTest::qWaitFor([&] {
            auto *dialog = screen->findChild<ImportDialog *>();
            return dialog && dialog->isVisible();
        }))
        return nullptr;
    return screen->findChild<ImportDialog *>();
}

// Sums the attachments of every feature the dataset matches for the layer and area. This is the
// photo total the notices are expected to report.
qint64 photoCount(const SandboxDataset &dataset, qint64 layerId, const QString &area)
{
    qint64 count = 0;
    for (const SandboxFeature *feature : dataset.matching(layerId, area))
        count += static_cast<qint64>(feature->attachments.size());
    return count;
}

// Counts regular files only; QDir::Files leaves out directories and the dot entries.
int filesIn(const QString &dir)
{
    return static_cast<int>(QDir(dir).entryList(QDir::Files).size());
}

} // namespace

class ImportDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode keeps the storage paths the services resolve away from the user's real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void blankAreaIsRefusedWithoutARequest()
    {
        AppHarness harness;
        HomeScreen *screen = signedInHome(harness);
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Import Features"));
        QCOMPARE(dialog->areaField()->text(), QString());
        QVERIFY(dialog->progressBar()->isHidden());

        // An area of only spaces counts as blank.
        dialog->areaField()->edit()->setText(QStringLiteral("   "));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);

        // The blank area is refused locally with a 4000 ms notice, and the dialog stays open and
        // ready for another try.
        QCOMPARE(harness.lastNotice(), QStringLiteral("Please enter an area label"));
        QCOMPARE(harness.notices.last().durationMs, 4000);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->importButton()->isEnabled());
        // The short wait gives any request that was wrongly sent time to reach the sandbox before
        // the test checks that none arrived.
        QTest::qWait(20);
        QVERIFY(attributeRequests(harness.sandbox()).isEmpty());

        // Cancel at rest closes it.
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // When no import is running, Cancel closes the dialog. QTRY is needed because the dialog
        // is removed only after it has closed.
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
    }

    void importShowsProgressAndEndsWithTheCompletedNotice()
    {
        AppHarness harness;
        HomeScreen *screen = signedInHome(harness);
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        // Picking the second layer lets the request check below tell whether the chosen layer's id
        // was used.
        dialog->layerBox()->setCurrentIndex(1);
        const LayerConfig layer = harness.services().config().loadLayers().at(1);
        dialog->areaField()->edit()->setText(QStringLiteral("  north  "));
        QStringList reports;
        // Collects every progress message in order, for the first and last checks below.
        connect(dialog, &ImportDialog::progressed, this, [&](const QString &message) { reports << message; });

        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        // Importing: the choices are locked and the progress shows.
        QVERIFY(!dialog->layerBox()->isEnabled());
        QVERIFY(!dialog->areaField()->isEnabled());
        QVERIFY(!dialog->importButton()->isEnabled());
        QVERIFY(dialog->cancelButton()->isEnabled());
        QVERIFY(!dialog->progressBar()->isHidden());
        // The import's first report arrives before it waits for the service.
        QCOMPARE(dialog->statusLabel()->text(), QStringLiteral("Fetching first page..."));
        QVERIFY(screen->importRun() && screen->importRun()->isRunning());

        // The dialog disappearing marks the end of the run.
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        const SandboxDataset &dataset = harness.sandbox().gis().dataset();
        const qint64 features = dataset.matching(layer.layerId, QStringLiteral("north")).size();
        const qint64 photos = photoCount(dataset, layer.layerId, QStringLiteral("north"));
        QVERIFY(features > 0 && photos > 0);
        // %2 is used twice because, with no download failing, every photo counts as downloaded.
        QCOMPARE(harness.lastNotice(),
                 QStringLiteral("Import completed: %1 features, %2 photos (%2 downloaded)").arg(features).arg(photos));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
        QCOMPARE(reports.first(), QStringLiteral("Fetching first page..."));
        QVERIFY(reports.contains(QStringLiteral("Downloading photo files...")));
        QCOMPARE(reports.last(), QStringLiteral("Downloaded %1 of %1 photos").arg(photos));
        // One file is expected on disk for each photo.
        QCOMPARE(filesIn(harness.services().storage().getPhotosDirectory()), int(photos));
        QVERIFY(!screen->importRun()->isRunning());

        // The filter went out trimmed, for the chosen layer.
        const QList<SandboxRequest> requests = attributeRequests(harness.sandbox());
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.first().path.contains(QStringLiteral("/attributes/%1/").arg(layer.layerId)));
        // The value ends right after north, followed by &, so the surrounding spaces were trimmed
        // before the query was built.
        QVERIFY2(requests.first().target.contains(QLatin1String("=north&")), qPrintable(requests.first().target));
    }

    void cancelDuringDownloadsClosesOnceTheImportStopped()
    {
        SandboxOptions options = smallSandbox();
        // Sixty photos per layer makes sure the run reaches more than ten downloads before the
        // cancel.
        options.photosPerLayer = 60;
        AppHarness harness(options);
        HomeScreen *screen = signedInHome(harness);
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        dialog->areaField()->edit()->setText(QStringLiteral("District"));
        const LayerConfig layer = harness.services().config().loadLayers().at(0);
        const SandboxDataset &dataset = harness.sandbox().gis().dataset();
        const qint64 features = dataset.matching(layer.layerId, QStringLiteral("District")).size();
        const qint64 photos = photoCount(dataset, layer.layerId, QStringLiteral("District"));
        QVERIFY2(photos > 10, "the fixture needs more than ten photos");

        bool stillOpenAfterCancel = false;
        // Cancel is clicked from inside the tenth download's report, so exactly ten files exist
        // when it takes effect. Visibility is read straight after the click.
        connect(dialog, &ImportDialog::progressed, this, [&](const QString &message) {
            if (message.startsWith(QLatin1String("Downloaded 10 of"))) {
                QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
                stillOpenAfterCancel = dialog->isVisible();
            }
        });
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);

        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        // Cancel does not close the dialog at once; it stays open until the import has stopped.
        QVERIFY(stillOpenAfterCancel);
        QCOMPARE(
            harness.lastNotice(),
            QStringLiteral("Import cancelled: %1 features, %2 photos, 10 photos downloaded").arg(features).arg(photos));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Warning);
        // Only the ten files downloaded before the cancel are on disk.
        QCOMPARE(filesIn(harness.services().storage().getPhotosDirectory()), 10);
    }

    // Photo files that could not be downloaded make the run partial: told in
    // orange, with how many are missing.
    void partialImportIsToldAsAWarning()
    {
        SandboxOptions options = smallSandbox();
        // With this fault the test expects two photo downloads to fail.
        options.faults << SandboxFault::parse(QStringLiteral("status:/attachments/:500:2"));
        AppHarness harness(options);
        HomeScreen *screen = signedInHome(harness);
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        // The layer is read from the combo's default index, since the test never changes it.
        const LayerConfig layer = harness.services().config().loadLayers().at(dialog->layerBox()->currentIndex());
        dialog->areaField()->edit()->setText(QStringLiteral("North"));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        const SandboxDataset &dataset = harness.sandbox().gis().dataset();
        const qint64 features = dataset.matching(layer.layerId, QStringLiteral("North")).size();
        const qint64 photos = photoCount(dataset, layer.layerId, QStringLiteral("North"));
        QVERIFY(photos > 2);
        // The notice reports two fewer downloads than photos, plus the count of missing files, and
        // it is a warning rather than a success.
        QCOMPARE(harness.lastNotice(),
                 QStringLiteral("Import completed: %1 features, %2 photos (%3 downloaded); 2 photo files could not be "
                                "downloaded")
                     .arg(features)
                     .arg(photos)
                     .arg(photos - 2));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Warning);
    }

    void failedImportShowsTheServiceMessage_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("notice");
        // A refused first page and a missing session are both expected to end with the same
        // service message.
        QTest::newRow("first page refused") << "status:/attributes/:400" << true << "Import failed: Invalid token";
        // Without a session the import still runs, with an empty token.
        QTest::newRow("no session") << QString() << false << "Import failed: Invalid token";
    }

    void failedImportShowsTheServiceMessage()
    {
        QFETCH(QString, fault);
        QFETCH(bool, signedIn);
        QFETCH(QString, notice);
        SandboxOptions options = smallSandbox();
        // An empty fault string means the sandbox runs without faults.
        if (!fault.isEmpty())
            options.faults << SandboxFault::parse(fault);
        AppHarness harness(options);
        HomeScreen *screen = nullptr;
        if (signedIn) {
            screen = signedInHome(harness);
        } else {
            // Without signing in, the home screen is built directly and put in place through the
            // navigator.
            screen = new HomeScreen(harness.app().context());
            harness.app().navigator().replace(screen);
        }
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        dialog->areaField()->edit()->setText(QStringLiteral("North"));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        QCOMPARE(harness.lastNotice(), notice);
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Error);
        // The attributes request was still sent, so the failure came back from the service rather
        // than from a check before the request.
        QVERIFY(!attributeRequests(harness.sandbox()).isEmpty());
    }

    void layersDecideWhetherTheDialogOpens_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("kind");
        // Each row writes this config text and expects a notice starting with the given text, of
        // the given kind.
        QTest::newRow("not JSON") << QByteArray("{ layers: ")
                                  << "Failed to load layers: Exception: Failed to load config.json"
                                  << int(Notices::Kind::Error);
        QTest::newRow("wrong type") << QByteArray(R"({"layers": [{"layerId": "seven"}]})")
                                    << "Failed to load layers: Exception: Failed to load config.json"
                                    << int(Notices::Kind::Error);
        QTest::newRow("no layers") << QByteArray(R"({"layers": []})") << "No layers configured"
                                   << int(Notices::Kind::Warning);
    }

    void layersDecideWhetherTheDialogOpens()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, notice);
        QFETCH(int, kind);
        AppHarness harness;
        // config.json is overwritten in the assets directory before the home screen is reached.
        // Truncate removes the old content, so only the row's text remains.
        QFile file(QDir(harness.assetsDir()).filePath(QStringLiteral("config.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config);
        file.close();
        HomeScreen *screen = signedInHome(harness);

        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("importFeaturesButton")), Qt::LeftButton);
        // The notice appears only after the click loads the layers, so the test polls for it.
        QTRY_VERIFY(!harness.notices.isEmpty());
        // startsWith allows the notice to carry more detail after the expected text.
        QVERIFY2(harness.lastNotice().startsWith(notice), qPrintable(harness.lastNotice()));
        QCOMPARE(int(harness.notices.last().kind), kind);
        // In each of these cases the dialog is never created.
        QVERIFY(!screen->findChild<ImportDialog *>());
    }

    void areaHintFollowsTheSelectedLayer()
    {
        AppHarness harness;
        nlohmann::ordered_json config = harness.defaultConfig();
        // The second layer gets an empty search caption, to check that the hint follows the
        // selected layer.
        config["layers"][1]["searchCaption"] = "";
        harness.writeConfig(config);
        HomeScreen *screen = signedInHome(harness);
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        QCOMPARE(dialog->layerBox()->count(), 2);
        // The first layer's caption shows as the placeholder, and the empty caption of the second
        // layer gives an empty placeholder.
        QCOMPARE(dialog->areaField()->edit()->placeholderText(), QStringLiteral("e.g. North District"));
        dialog->layerBox()->setCurrentIndex(1);
        QCOMPARE(dialog->areaField()->edit()->placeholderText(), QString());
    }

    void photoBarFollowsTheDownloadsUnderTheStatusLine()
    {
        SandboxOptions options = smallSandbox();
        options.photosPerLayer = 60;
        AppHarness harness(options);
        HomeScreen *screen = signedInHome(harness);
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        dialog->areaField()->edit()->setText(QStringLiteral("District"));
        const LayerConfig layer = harness.services().config().loadLayers().at(0);
        const qint64 photos = photoCount(harness.sandbox().gis().dataset(), layer.layerId, QStringLiteral("District"));
        QVERIFY2(photos > 10, "the fixture needs more than ten photos");
        QVERIFY(dialog->photoProgressBar()->isHidden());

        // One snapshot of the dialog's labels and both bars, taken at each progress report.
        struct Seen
        {
            QString status;
            bool photoBarShown;
            int photoValue;
            int photoMaximum;
            QString photoStatus;
            int featureValue;
            int featureMaximum;
        };
        QList<Seen> seen;
        // The handler ignores the message and reads the widgets, so it sees the dialog exactly as
        // it stands at each report.
        connect(dialog, &ImportDialog::progressed, this, [&] {
            seen.append({dialog->statusLabel()->text(), dialog->photoProgressBar()->isVisible(),
                         dialog->photoProgressBar()->value(), dialog->photoProgressBar()->maximum(),
                         dialog->photoStatusLabel()->text(), dialog->progressBar()->value(),
                         dialog->progressBar()->maximum()});
        });
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        // The home screen deletes the dialog once it has closed.
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());

        QVERIFY(!seen.isEmpty());
        // No photo bar while pages come in.
        QVERIFY(!seen.first().photoBarShown);
        bool sawTen = false;
        for (const Seen &report : std::as_const(seen)) {
            // Only the report for the tenth download is checked.
            if (report.status != QStringLiteral("Downloaded 10 of %1 photos").arg(photos))
                continue;
            sawTen = true;
            QVERIFY(report.photoBarShown);
            QCOMPARE(report.photoValue, 10);
            QCOMPARE(report.photoMaximum, static_cast<int>(photos));
            QCOMPARE(report.photoStatus, report.status);
            // The first bar keeps following the feature count: full by now.
            QCOMPARE(report.featureValue, report.featureMaximum);
        }
        // This guards against the loop passing without ever finding the tenth-download report.
        QVERIFY(sawTen);
    }

    void onlyNewPhotosChoiceIsRememberedAndDownloadsLess()
    {
        AppHarness harness;
        HomeScreen *screen = signedInHome(harness);
        const QList<LayerConfig> layers = harness.services().config().loadLayers();
        QVERIFY(layers.size() >= 2);
        const SandboxDataset &dataset = harness.sandbox().gis().dataset();

        // The first import with the default: every stored photo.
        ImportDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        // The choice starts unchecked, so the first import downloads every photo.
        QVERIFY(!dialog->onlyNewPhotosBox()->isChecked());
        dialog->areaField()->edit()->setText(QStringLiteral("North"));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        const qint64 firstPhotos = photoCount(dataset, layers.at(0).layerId, QStringLiteral("North"));
        QVERIFY(firstPhotos > 0);
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());

        // Ticked in the next dialog, and still ticked in the one after.
        dialog = openDialog(screen);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->onlyNewPhotosBox(), Qt::LeftButton);
        QVERIFY(dialog->onlyNewPhotosBox()->isChecked());
        // Rejecting closes the dialog without importing, yet the ticked choice is still
        // remembered.
        dialog->reject();
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        dialog = openDialog(screen);
        QVERIFY(dialog);
        QVERIFY(dialog->onlyNewPhotosBox()->isChecked());

        // Another layer: only its own photos are downloaded; the texts stay.
        dialog->layerBox()->setCurrentIndex(1);
        dialog->areaField()->edit()->setText(QStringLiteral("North"));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->findChild<ImportDialog *>());
        const qint64 features = dataset.matching(layers.at(1).layerId, QStringLiteral("North")).size();
        const qint64 photos = photoCount(dataset, layers.at(1).layerId, QStringLiteral("North"));
        QVERIFY(photos > 0);
        QCOMPARE(harness.lastNotice(),
                 QStringLiteral("Import completed: %1 features, %2 photos (%2 downloaded)").arg(features).arg(photos));
        // The files on disk are the first import's plus this one's, so the second run removed
        // nothing.
        QCOMPARE(filesIn(harness.services().storage().getPhotosDirectory()), firstPhotos + photos);
    }
};

QTEST_MAIN(ImportDialogTest)
#include "import_dialog_test.moc"
