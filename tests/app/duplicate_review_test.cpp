/*
 * Tests for duplicate detection in the photo viewer, using real JPEG files. jpeg draws a picture
 * from a seed, so equal seeds give equal bytes. seed uses this to make photos 12 and 21 share one
 * picture, which md5 detection finds. openSettings opens the detection settings dialog through a
 * signal spy. The tests cover remembered per-method thresholds, a run with its progress dialog and
 * the refreshed badges and counts, cancelling, and the duplicate-details dialog's list, empty and
 * error views.
 */
#include "app_harness.h"

#include "imaging/thumbnail_loader.h"
#include "screens/duplicate_details_dialog.h"
#include "screens/photo_viewer_screen.h"
#include "services/duplicate_detection_service.h"
#include "services/preferences_service.h"
#include "widgets/detect_duplicates_dialog.h"
#include "widgets/duplicate_progress_dialog.h"
#include "widgets/feature_list_model.h"
#include "widgets/photo_grid_model.h"
#include "widgets/photo_grid_view.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

namespace {

// Hue and rectangle positions come from the seed. For seed 2: hue 94, black rectangle at x = 10 +
// 14 = 24, white rectangle at y = 30 + 10 = 40. Encoding at quality 90 from the same pixels gives
// identical files.
QByteArray jpeg(int seed)
{
    QImage image(96, 72, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 47 % 360, 200, 200));
    QPainter painter(&image);
    painter.fillRect(10 + seed * 7 % 40, 8, 30, 40, Qt::black);
    painter.fillRect(50, 30 + seed * 5 % 20, 36, 20, Qt::white);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// photoFields maps a field name to an attachment id held as a string.
FeatureEntity feature(qint64 primaryId, std::optional<QString> label, PhotoFieldMap fields = {})
{
    FeatureEntity entity;
    entity.layerId = 101;
    entity.primaryId = primaryId;
    entity.label = std::move(label);
    entity.photoFields = std::move(fields);
    return entity;
}

// Description is always "pole_photo". Caption stays empty unless given.
PhotoEntity photo(qint64 attachmentId, qint64 primaryId, std::optional<QString> caption = std::nullopt)
{
    PhotoEntity entity;
    entity.attachmentId = attachmentId;
    entity.layerId = 101;
    entity.primaryId = primaryId;
    entity.caption = std::move(caption);
    entity.description = QStringLiteral("pole_photo");
    return entity;
}

// Pole 1 has photos 11 and 12 (12 is the same file as 21 of pole 2, filed
// for both assets); pole 2 has 21 and 22; 13 (pole 1) has no file.
void seed(AppServices &services)
{
    // Feature 1 names photo 12 under two fields. Unlabeled feature 2 names 99, which has no photo
    // row.
    services.database().insertFeatures(
        {feature(1, QStringLiteral("Pole 1"),
                 {{QStringLiteral("pole_photo"), QStringLiteral("12")},
                  {QStringLiteral("tag_photo"), QStringLiteral("12")}}),
         feature(2, std::nullopt, {{QStringLiteral("pole_photo"), QStringLiteral("99")}})});
    services.database().insertPhotos(
        {photo(11, 1, QStringLiteral("IMG_11.jpg")), photo(12, 1), photo(13, 1), photo(21, 2), photo(22, 2)});
    services.storage().savePhotoFile(11, jpeg(1));
    // Photos 12 and 21 get the same image, so they are duplicates; 13 gets no file.
    services.storage().savePhotoFile(12, jpeg(2));
    services.storage().savePhotoFile(21, jpeg(2));
    services.storage().savePhotoFile(22, jpeg(3));
}

// The dialog is taken from the signal argument. Returns null if no signal arrives in time or the
// widget is not a DetectDuplicatesDialog.
DetectDuplicatesDialog *openSettings(PhotoViewerScreen *screen)
{
    QSignalSpy opened(screen, &PhotoViewerScreen::detectDialogOpened);
    screen->showDetectDuplicates();
    if (!QTest::qWaitFor([&] { return opened.size() == 1; }))
        return nullptr;
    return qobject_cast<DetectDuplicatesDialog *>(opened.at(0).at(0).value<QWidget *>());
}

} // namespace

class DuplicateReviewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void settingsDialogRemembersEachMethodsThreshold()
    {
        AppHarness harness;
        // This copy reads the same stored values as the app, as the later checks on what the
        // dialog saved show.
        PreferencesService preferences = harness.services().preferences();
        // Only aHash has a stored threshold; the other methods fall back to defaults.
        preferences.saveThreshold(QStringLiteral("aHash"), 14);
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        QVERIFY(screen->detectButton()->isEnabled());

        DetectDuplicatesDialog *dialog = openSettings(screen);
        QVERIFY(dialog);
        // Nothing stored: pHash with its default threshold.
        QCOMPARE(dialog->methodBox()->currentText(), QStringLiteral("pHash (Perceptual Hash)"));
        QCOMPARE(dialog->threshold(), 10);
        QCOMPARE(dialog->thresholdLabel()->text(), QStringLiteral("Distance Threshold: 10"));
        QCOMPARE(dialog->methodBox()->count(), 5);

        struct Step
        {
            const char *method;
            int threshold;
            bool slider;
        };
        // aHash returns its stored 14, dHash and wHash their default 8. md5 has no slider, reports
        // 0 and shows its note instead.
        for (const Step &step :
             {Step{"aHash", 14, true}, Step{"dHash", 8, true}, Step{"md5", 0, false}, Step{"wHash", 8, true}}) {
            dialog->selectMethod(QString::fromLatin1(step.method));
            QCOMPARE(dialog->threshold(), step.threshold);
            QCOMPARE(dialog->showsSlider(), step.slider);
            QCOMPARE(dialog->md5Note()->isVisibleTo(dialog), !step.slider);
        }
        // A window of the application that a screen reader can reach (a
        // popup is left out of the accessibility tree), where Escape in the
        // open method list closes the list only.
        QCOMPARE(dialog->windowType(), Qt::Dialog);
        QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
        bool listed = false;
        // Scans the application's top-level accessible children for the dialog.
        for (int i = 0; i < application->childCount(); ++i)
            listed = listed || application->child(i)->object() == dialog;
        QVERIFY(listed);
        dialog->methodBox()->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QVERIFY(dialog->isVisible());

        // Moving the slider updates both threshold() and its label immediately.
        dialog->slider()->setValue(23);
        QCOMPARE(dialog->threshold(), 23);
        QCOMPARE(dialog->thresholdLabel()->text(), QStringLiteral("Distance Threshold: 23"));

        // Cancel saves nothing and runs nothing.
        QSignalSpy finished(screen, &PhotoViewerScreen::detectionFinished);
        // Cancel saves nothing and runs nothing: the last method is still pHash and wHash keeps 8,
        // despite the choices made in the dialog.
        dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QTest::qWait(50);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(preferences.getLastHashMethod(), QStringLiteral("pHash"));
        QCOMPARE(preferences.getLastThreshold(QStringLiteral("wHash")), 8);
    }

    void emptyDatabaseSaysNoPhotosFound()
    {
        AppHarness harness;
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        DetectDuplicatesDialog *dialog = openSettings(screen);
        QVERIFY(dialog);
        QSignalSpy finished(screen, &PhotoViewerScreen::detectionFinished);
        // With no photos, the run finishes at once with a warning notice.
        dialog->findChild<QPushButton *>(QStringLiteral("detectButton"))->click();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(harness.notices.last().text, QStringLiteral("No photos found"));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Warning);
    }

    void runShowsProgressThenRefreshesBadgesAndCounts()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        // Unlabeled feature 2 is selected, so the grid shows 21 and then 22. Neither has a badge
        // yet.
        QCOMPARE(screen->selectedFeature()->primaryId, 2); // unlabeled sorts first
        QCOMPARE(screen->photoModel()->index(0).data(PhotoGridModel::DuplicateCountRole).toInt(), 0);

        DetectDuplicatesDialog *dialog = openSettings(screen);
        QVERIFY(dialog);
        dialog->selectMethod(QStringLiteral("md5"));
        // What the progress dialog showed, seen as the run goes.
        QStringList texts;
        bool progressGone = false;
        // Records title and text at the moment the dialog opens. Two entries afterwards mean it
        // opened once.
        connect(screen, &PhotoViewerScreen::progressDialogOpened, this, [&](QWidget *widget) {
            auto *progressDialog = qobject_cast<DuplicateProgressDialog *>(widget);
            texts << progressDialog->windowTitle() << progressDialog->text();
            connect(progressDialog, &QObject::destroyed, this, [&] { progressGone = true; });
        });
        QSignalSpy finished(screen, &PhotoViewerScreen::detectionFinished);
        dialog->findChild<QPushButton *>(QStringLiteral("detectButton"))->click();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(0), QStringLiteral("Detecting Duplicates"));
        // At the start no fingerprints are done, out of the 5 photo records.
        QCOMPARE(texts.at(1), QStringLiteral("Calculating fingerprints\n0 / 5 (0%)"));
        // Photo 13 has no file: it was never compared, which the notice says.
        QCOMPARE(harness.notices.last().text,
                 QStringLiteral("Duplicate detection complete. Found 2 photos with duplicates. 1 photo could not be "
                                "read."));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Warning);
        QTRY_VERIFY(progressGone);

        // The photos shown got their badges; both features count one photo.
        QCOMPARE(screen->photoModel()->index(0).data(PhotoGridModel::AttachmentIdRole).toLongLong(), 21);
        QCOMPARE(screen->photoModel()->index(0).data(PhotoGridModel::DuplicateCountRole).toInt(), 1);
        for (int row = 0; row < screen->featureModel()->rowCount(); ++row)
            QCOMPARE(screen->featureModel()->index(row).data(FeatureListModel::DuplicateCountRole).toInt(), 1);
        PreferencesService preferences = harness.services().preferences();
        QCOMPARE(preferences.getLastHashMethod(), QStringLiteral("md5"));

        // "Only features with duplicates" keeps both; a run that finds none empties it.
        screen->onlyDuplicatesBox()->setChecked(true);
        QCOMPARE(screen->featureModel()->rowCount(), 2);
    }

    void progressDialogCancelsButOnlyTheRunClosesIt()
    {
        // Used on its own, without a harness or screen.
        DuplicateProgressDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        DuplicateDetectionProgress progress;
        progress.phase = DuplicateDetectionProgress::Phase::DetectingDuplicates;
        progress.fingerprinted = 8;
        progress.compared = 3;
        dialog.setProgress(progress);
        // 3 of 8 is 37.5%, shown rounded as 38%.
        QCOMPARE(dialog.text(), QStringLiteral("Detecting duplicates\n3 / 8 photos (38%)"));
        QVERIFY(!dialog.cancelRequested());
        // The window's close request changes nothing; Escape is Cancel.
        dialog.close();
        QVERIFY(!dialog.cancelRequested());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Escape marks cancel and disables the button, but the dialog stays visible until
        // finish().
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.cancelRequested());
        QCOMPARE(dialog.text(), QStringLiteral("Cancelling..."));
        QVERIFY(!dialog.cancelButton()->isEnabled());
        // Progress still reported while the run stops does not cover it up.
        dialog.setProgress(progress);
        QCOMPARE(dialog.text(), QStringLiteral("Cancelling..."));
        // Only finish(), called when the run ends, hides the dialog.
        dialog.finish();
        QVERIFY(!dialog.isVisible());
    }

    // "Cancel" stops a run; the badges and counts of the last finished run
    // stay as they were.
    void cancelledRunKeepsTheDuplicatesFoundBefore()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        DetectDuplicatesDialog *dialog = openSettings(screen);
        QVERIFY(dialog);
        dialog->selectMethod(QStringLiteral("md5"));
        QSignalSpy finished(screen, &PhotoViewerScreen::detectionFinished);
        dialog->findChild<QPushButton *>(QStringLiteral("detectButton"))->click();
        QTRY_COMPARE(finished.size(), 1);
        // The first, completed run gives photo 21 its badge.
        QCOMPARE(screen->photoModel()->index(0).data(PhotoGridModel::DuplicateCountRole).toInt(), 1);

        // The progress dialog of the second run is cancelled as soon as it opens.
        connect(screen, &PhotoViewerScreen::progressDialogOpened, this,
                [](QWidget *widget) { qobject_cast<DuplicateProgressDialog *>(widget)->cancelButton()->click(); });
        dialog = openSettings(screen);
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("detectButton"))->click();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(harness.notices.last().text,
                 QStringLiteral("Duplicate detection cancelled; the duplicates found before are kept"));
        QCOMPARE(screen->photoModel()->index(0).data(PhotoGridModel::DuplicateCountRole).toInt(), 1);
        for (int row = 0; row < screen->featureModel()->rowCount(); ++row)
            QCOMPARE(screen->featureModel()->index(row).data(FeatureListModel::DuplicateCountRole).toInt(), 1);
        // The stored list of photo 21 still holds one duplicate, so the database was not rewritten
        // by the cancelled run.
        QCOMPARE(harness.services().database().getPhoto(21)->duplicates.value_or(QList<qint64>()).size(), 1);
    }

    void detailsDialogListsTheSourceThenItsPartners()
    {
        AppHarness harness;
        seed(harness.services());
        DatabaseService &database = harness.services().database();
        // The list of 12 includes 99 (no photo), 13 (no file) and 21 twice. 21 lists 12 back.
        database.updatePhotoDuplicates(12, {21, 99, 13, 21});
        database.updatePhotoDuplicates(21, {12});
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        // Selecting feature 1 puts photo 12 in grid row 1, after 11.
        screen->selectFeature(*database.getFeature(101, 1));
        QCOMPARE(screen->photoModel()->index(1).data(PhotoGridModel::AttachmentIdRole).toLongLong(), 12);

        QSignalSpy opened(screen, &PhotoViewerScreen::duplicateDetailsOpened);
        screen->showDuplicateDetails(1);
        QTRY_COMPARE(opened.size(), 1);
        auto *dialog = qobject_cast<DuplicateDetailsDialog *>(opened.at(0).at(0).value<QWidget *>());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Duplicate Photos"));
        // Entries load asynchronously, hence QTRY before reading them.
        QTRY_COMPARE(dialog->view(), DuplicateDetailsDialog::View::List);

        // 12 first, then 21 and 13 in stored order; 99 has no photo, the
        // repeated 21 is shown once.
        QCOMPARE(dialog->entries().size(), 3);
        // Both fields of feature 1 name "12", so both appear. Empty captions show "(none)".
        QCOMPARE(dialog->detailLines(0),
                 QStringList({"Feature: Pole 1", "Field: pole_photo, tag_photo", "Caption: (none)",
                              "Description: pole_photo", "Attachment ID: 12"}));
        // Feature 2 has no label, so it is named by its primary id. No field of feature 2 names
        // 21, so 21 shows "STANDALONE".
        QCOMPARE(dialog->detailLines(1), QStringList({"Feature: Unlabeled (2)", "Field: STANDALONE", "Caption: (none)",
                                                      "Description: pole_photo", "Attachment ID: 21"}));
        QCOMPARE(dialog->entries().at(2).photo.attachmentId, 13);
        QVERIFY(!QFileInfo::exists(dialog->entries().at(2).path)); // its card says "Photo not found"
        // Only 21 belongs to a different feature than the source, so exactly one mark label is
        // made.
        QVERIFY(!dialog->isOnAnotherFeature(0));
        QVERIFY(dialog->isOnAnotherFeature(1));
        QVERIFY(!dialog->isOnAnotherFeature(2));
        QCOMPARE(dialog->findChildren<QLabel *>(QStringLiteral("otherFeatureMark")).size(), 1);
        dialog->close();
    }

    void detailsDialogErrorsAndEmptyViews()
    {
        AppHarness harness;
        seed(harness.services());
        // One loader serves all three dialogs.
        ThumbnailLoader loader;
        {
            // 4242 has no photo row, so the dialog ends in its error view.
            DuplicateDetailsDialog dialog(harness.app().context(), 4242, loader);
            QTRY_COMPARE(dialog.view(), DuplicateDetailsDialog::View::Error);
            QCOMPARE(dialog.errorText(), QStringLiteral("Source photo not found"));
        }
        {
            // A photo without a list shows its own card only.
            DuplicateDetailsDialog dialog(harness.app().context(), 22, loader);
            QTRY_COMPARE(dialog.view(), DuplicateDetailsDialog::View::List);
            QCOMPARE(dialog.entries().size(), 1);
        }
        {
            // Every id skipped (its feature is gone): "No photos found".
            harness.services().database().insertPhotos({photo(77, 555)});
            DuplicateDetailsDialog dialog(harness.app().context(), 77, loader);
            QTRY_COMPARE(dialog.view(), DuplicateDetailsDialog::View::Empty);
        }
    }
};

QTEST_MAIN(DuplicateReviewTest)
#include "duplicate_review_test.moc"
