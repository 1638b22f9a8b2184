/*
 * Drives the photo viewer screen end to end through an AppHarness. Each test builds a fresh
 * harness, may seed its database and storage with seed(), opens the viewer, and checks the
 * screen's models, headings, dialogs and saved state through its accessors and through simulated
 * keys and mouse clicks. The entity helpers put every row on layer 101, so each getFeature(101,
 * id) lookup reaches a seeded row. Checks that depend on event delivery, window activation or
 * asynchronous loading use QTRY_ macros or qWaitFor. Model updates that the tests expect to happen
 * at once are compared immediately.
 */
#include "app_harness.h"

#include "imaging/thumbnail_loader.h"
#include "screens/duplicate_details_dialog.h"
#include "screens/home_screen.h"
#include "screens/photo_viewer_screen.h"
#include "services/preferences_service.h"
#include "ui/segmented_selector.h"
#include "ui/zoomable_image_view.h"
#include "widgets/exif_display_widget.h"
#include "widgets/feature_list_model.h"
#include "widgets/photo_card_delegate.h"
#include "widgets/photo_dialog.h"
#include "widgets/photo_grid_model.h"
#include "widgets/photo_grid_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTest>

#include <SQLiteCpp/Database.h>

namespace {

// Builds a feature row keyed by (layerId, primaryId). A null label is how the tests get an
// unlabeled feature, which the list titles "Unlabeled (<id>)".
FeatureEntity feature(qint64 primaryId, std::optional<QString> label, qint64 layerId = 101)
{
    FeatureEntity entity;
    entity.layerId = layerId;
    entity.primaryId = primaryId;
    entity.label = std::move(label);
    return entity;
}

// Builds a photo row on layer 101 for feature primaryId. Without a caption the viewer names the
// photo "Photo <attachmentId>". A missing duplicates list (nullopt) and an empty one both count as
// no duplicates in the tests below.
PhotoEntity photo(qint64 attachmentId, qint64 primaryId, std::optional<QString> caption = std::nullopt,
                  std::optional<QList<qint64>> duplicates = std::nullopt)
{
    PhotoEntity entity;
    entity.attachmentId = attachmentId;
    entity.layerId = 101;
    entity.primaryId = primaryId;
    entity.caption = std::move(caption);
    entity.description = QStringLiteral("pole_photo");
    entity.duplicates = std::move(duplicates);
    return entity;
}

// Reads a reference file from the fixtures directory set at build time. An unreadable file yields
// an empty array instead of failing here, so the photo simply cannot be decoded later.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VISTALINE_REFERENCE_FIXTURES_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Features "pole 12" (3 photos, one with duplicates), unlabeled 4711 (1
// photo), "Alpha" (no photos) and "Beta" (1 photo whose file is missing).
void seed(AppServices &services)
{
    // Alpha has no photos, so the default hide-empty filter removes it. Beta's photo 31 gets no
    // file below, which makes it the missing-file case.
    DatabaseService &database = services.database();
    database.insertFeatures({feature(1, QStringLiteral("Pole 12")), feature(4711, std::nullopt),
                             feature(2, QStringLiteral("Alpha")), feature(3, QStringLiteral("Beta"))});
    database.insertPhotos({photo(11, 1, QStringLiteral("IMG_1.jpg"), QList<qint64>{21}),
                           photo(12, 1, std::nullopt, QList<qint64>{}), photo(13, 1), photo(21, 4711),
                           photo(31, 3, QStringLiteral("missing.jpg"))});
    // Files are stored per attachment id: 11 and 21 get a full JPEG, 12 a JPEG without EXIF, and
    // 13 bytes that are not an image. Attachment 31 gets nothing.
    services.storage().savePhotoFile(11, fixture("jpeg_full.jpg"));
    services.storage().savePhotoFile(12, fixture("jpeg_no_exif.jpg"));
    services.storage().savePhotoFile(13, QByteArray("not an image"));
    services.storage().savePhotoFile(21, fixture("jpeg_full.jpg"));
}

// Collects the shown title of every row now in the feature model, in row order, so a sort or
// filter result can be compared as one list.
QStringList titles(PhotoViewerScreen *screen)
{
    QStringList out;
    for (int row = 0; row < screen->featureModel()->rowCount(); ++row)
        out << screen->featureModel()->index(row).data(FeatureListModel::TitleRole).toString();
    return out;
}

} // namespace

class PhotoViewerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt's test mode points QStandardPaths at separate test locations, so the preferences and
    // files the app writes stay apart from a user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void emptyDatabaseShowsNoFeaturesImported()
    {
        AppHarness harness;
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        // With nothing imported, the screen picks the NoFeatures view instead of the panes.
        QCOMPARE(screen->view(), PhotoViewerScreen::View::NoFeatures);
        QVERIFY(screen->findChild<QLabel *>()); // the view is built
    }

    void homeScreenOpensTheViewer()
    {
        AppHarness harness;
        // Opens the viewer through the home screen's button instead of openPhotoViewer, so the
        // navigation path itself is tested.
        auto *home = new HomeScreen(harness.app().context());
        harness.app().navigator().push(home);
        auto *button = home->findChild<QPushButton *>(QStringLiteral("viewPhotosButton"));
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        button->click();
        QTRY_VERIFY(harness.top<PhotoViewerScreen>());
        auto *viewer = harness.top<PhotoViewerScreen>();

        // Ctrl+F reaches the search; Escape there clears a search before it
        // leaves the screen.
        harness.window().activateWindow();
        // Key sequences go to the active window, so activation is awaited before Ctrl+F is sent.
        QVERIFY(QTest::qWaitForWindowActive(&harness.window()));
        auto *search = viewer->findChild<QLineEdit *>(QStringLiteral("featureSearch"));
        QTest::keySequence(&harness.window(), QKeySequence::Find);
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClicks(search, QStringLiteral("P-1"));
        // The first Escape only empties the search, and the viewer must still be on top
        // afterwards.
        QTest::keyClick(search, Qt::Key_Escape);
        QCOMPARE(search->text(), QString());
        QCOMPARE(harness.top<PhotoViewerScreen>(), viewer);
        // With the search already empty, a second Escape pops the viewer, and the home screen is
        // on top again.
        QTest::keyClick(search, Qt::Key_Escape);
        QTRY_COMPARE(harness.top<HomeScreen>(), home);
    }

    void listsSortedFeaturesWithCountsFilterAndSearch()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        // Seeded data brings up the two-pane layout.
        QCOMPARE(screen->view(), PhotoViewerScreen::View::Panes);
        // Unlabeled first (empty text), then code-unit order; Alpha hidden.
        QCOMPARE(titles(screen), QStringList({"Unlabeled (4711)", "Beta", "Pole 12"}));
        // The count includes only visible rows, so Alpha is not counted while it is hidden.
        QCOMPARE(screen->featuresHeading(), QStringLiteral("Features (3)"));
        const QModelIndex pole = screen->featureModel()->index(2);
        // Pole 12 owns photos 11, 12 and 13. Only 11 has a non-empty duplicate list ({21}), so the
        // duplicate count is 1, not 2.
        QCOMPARE(pole.data(FeatureListModel::PhotoCountRole).toInt(), 3);
        QCOMPARE(pole.data(FeatureListModel::DuplicateCountRole).toInt(), 1);
        QCOMPARE(pole.data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Pole 12, 3 photos, 1 photo has duplicates"));

        // The first visible feature is selected after loading.
        QCOMPARE(screen->selectedFeature()->primaryId, 4711);
        // Feature 4711 has no label, so the heading names it by id. Its one photo is 21.
        QCOMPARE(screen->photosHeading(), QStringLiteral("Photos for Feature 4711 (1)"));

        // Unchecking the box brings Alpha back, between the unlabeled row and Beta.
        screen->hideEmptyBox()->setChecked(false);
        QCOMPARE(titles(screen), QStringList({"Unlabeled (4711)", "Alpha", "Beta", "Pole 12"}));
        QCOMPARE(screen->featureModel()->index(1).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Alpha, 0 photos"));

        // Each case gives the search text, the state of the hide-empty box, and the titles that
        // must remain.
        struct Case
        {
            const char *search;
            bool hideEmpty;
            QStringList expected;
        };
        const Case cases[] = {
            {"47", true, {"Unlabeled (4711)"}}, // digits match the primary id
            {"POLE", true, {"Pole 12"}},        // labels ignore case
            {"alp", true, {}},                  // Alpha has no photos
            {"alp", false, {"Alpha"}},
            {"zzz", false, {}},
            {"", true, {"Unlabeled (4711)", "Beta", "Pole 12"}},
        };
        // Typed in the search field, which then has the focus (the list,
        // when it has the focus, makes its first row current once the
        // current one is filtered out, as a list view does).
        screen->searchField()->setFocus();
        // The box is set before the text. Titles are compared without waiting, so the model must
        // refilter at once on both changes.
        for (const Case &c : cases) {
            screen->hideEmptyBox()->setChecked(c.hideEmpty);
            screen->searchField()->setText(QString::fromLatin1(c.search));
            QCOMPARE(titles(screen), c.expected);
            QCOMPARE(screen->featuresHeading(), QStringLiteral("Features (%1)").arg(c.expected.size()));
            // The "no features found" state shows exactly when the filtered list is empty.
            QCOMPARE(screen->showsNoFeaturesFound(), c.expected.isEmpty());
            // Filtering never changes the selection.
            QCOMPARE(screen->selectedFeature()->primaryId, 4711);
        }
    }

    void selectionShowsItsPhotosAndTheLaterSelectionWins()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        DatabaseService &database = harness.services().database();
        // Two selections in a row: the screen must show the second one (Pole 12), not the first
        // (Beta).
        screen->selectFeature(*database.getFeature(101, 3));
        screen->selectFeature(*database.getFeature(101, 1));
        QCOMPARE(screen->selectedFeature()->primaryId, 1);
        QCOMPARE(screen->photosHeading(), QStringLiteral("Photos for Pole 12 (3)"));
        QCOMPARE(screen->photoModel()->rowCount(), 3);

        // Alpha can only be selected while empty features are shown. Selecting it gives the
        // no-photos state and a count of 0.
        screen->hideEmptyBox()->setChecked(false);
        screen->selectFeature(*database.getFeature(101, 2));
        QVERIFY(screen->showsNoPhotos());
        QCOMPARE(screen->photosHeading(), QStringLiteral("Photos for Alpha (0)"));

        // A label with a place marker is shown as it is, not filled in.
        database.insertFeatures({feature(9, QStringLiteral("Zone %1 East"))});
        screen->selectFeature(*database.getFeature(101, 9));
        QCOMPARE(screen->photosHeading(), QStringLiteral("Photos for Zone %1 East (0)"));
    }

    // Opened again, the viewer has the pane sizes, the search and the
    // selected feature the user left it with; a remembered feature that is
    // gone leaves the first one selected. The window's size comes back too.
    void reopensWhereTheUserLeftIt()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        QTRY_VERIFY(screen->isVisible());
        // Sets the first pane to 360 pixels. The splitter's width only means something once it is
        // visible, hence the wait above.
        screen->splitter()->setSizes({360, screen->splitter()->width() - 360});
        // With "e" typed and Beta selected, the saved state must hold both the search text and the
        // selection.
        screen->searchField()->setText(QStringLiteral("e"));
        screen->selectFeature(*harness.services().database().getFeature(101, 3));
        // The QPointer turns null when the screen is destroyed, which shows that popping it has
        // finished.
        QPointer<PhotoViewerScreen> closed(screen);
        harness.app().navigator().pop(screen);
        QTRY_VERIFY(!closed);

        screen = openPhotoViewer(harness);
        QVERIFY(screen);
        QCOMPARE(screen->searchField()->text(), QStringLiteral("e"));
        QCOMPARE(screen->selectedFeature()->primaryId, 3);
        // Pane sizes are applied after layout, so the restored width is awaited.
        QTRY_COMPARE(screen->splitter()->sizes().value(0), 360);
        closed = screen;
        harness.app().navigator().pop(screen);
        QTRY_VERIFY(!closed);

        // Rewrites the stored state to name feature 999, which does not exist on layer 101, to
        // test the fallback.
        ViewerState gone = harness.services().preferences().getViewerState();
        gone.feature = FeatureKey{101, 999};
        harness.services().preferences().saveViewerState(gone);
        screen = openPhotoViewer(harness);
        QVERIFY(screen);
        QVERIFY(screen->selectedFeature());
        // The fallback is the first row of the current model, compared by key.
        QCOMPARE(screen->selectedFeature()->key(), screen->featureModel()->featureAt(0).key());

        // The test expects closing the main window to store its size. After a resize to 800×600,
        // restoring brings back 760×560.
        harness.window().resize(760, 560);
        harness.window().close();
        harness.window().resize(800, 600);
        harness.app().restoreWindowGeometry();
        QCOMPARE(harness.window().size(), QSize(760, 560));
    }

    void cardsShowMissingFilesDuplicatesAndNames()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        DatabaseService &database = harness.services().database();
        // Beta's only photo is 31, for which seed() wrote no file.
        screen->selectFeature(*database.getFeature(101, 3));
        const QModelIndex missing = screen->photoModel()->index(0);
        QVERIFY(!missing.data(PhotoGridModel::FileExistsRole).toBool());
        // With a caption, the card's accessible text is the caption itself.
        QCOMPARE(missing.data(Qt::AccessibleTextRole).toString(), QStringLiteral("missing.jpg"));
        {
            // Its dialog says so too, in the photo and in the EXIF segment.
            QSignalSpy opened(screen, &PhotoViewerScreen::photoDialogOpened);
            // openPhoto reports its dialog through photoDialogOpened. The spy's first argument is
            // the dialog as a QWidget pointer.
            screen->openPhoto(0);
            QTRY_COMPARE(opened.size(), 1);
            auto *dialog = qobject_cast<PhotoDialog *>(opened.at(0).at(0).value<QWidget *>());
            QVERIFY(dialog->imageView()->isBroken());
            QCOMPARE(dialog->imageView()->brokenText(), QStringLiteral("Photo not found"));
            QCOMPARE(dialog->imageView()->accessibleDescription(), QStringLiteral("Photo not found"));
            // Gathers the text of every label in the EXIF widget, so the message can be found
            // without knowing the layout.
            const QStringList texts = [dialog] {
                QStringList all;
                for (const QLabel *label : dialog->findChild<ExifDisplayWidget *>()->findChildren<QLabel *>())
                    all << label->text();
                return all;
            }();
            // A missing file shows its own message, not the one for a photo that merely lacks
            // EXIF.
            QVERIFY2(texts.contains(QStringLiteral("Photo file not found")), qPrintable(texts.join(u'|')));
            QVERIFY(!texts.contains(QStringLiteral("This photo does not contain EXIF metadata")));
            dialog->close();
        }

        screen->selectFeature(*database.getFeature(101, 1));
        const QModelIndex first = screen->photoModel()->index(0);
        QVERIFY(first.data(PhotoGridModel::FileExistsRole).toBool());
        // Photo 11 has one duplicate (21), so its badge count is 1.
        QCOMPARE(first.data(PhotoGridModel::DuplicateCountRole).toInt(), 1);
        // Photo 12 has no caption, so it is named by its attachment id.
        QCOMPARE(screen->photoModel()->index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Photo 12"));
        // An empty duplicate list draws no badge.
        QCOMPARE(screen->photoModel()->index(1).data(PhotoGridModel::DuplicateCountRole).toInt(), 0);

        // Each entry pairs a count with the feature list's text and the photo card's text,
        // covering both singular and plural wording.
        struct Tip
        {
            int count;
            const char *feature;
            const char *photo;
        };
        for (const Tip &tip :
             {Tip{1, "1 photo has duplicates", "This photo has 1 duplicate. Click to view details."},
              Tip{3, "3 photos have duplicates", "This photo has 3 duplicates. Click to view details."}}) {
            QCOMPARE(FeatureListModel::duplicateTooltip(tip.count), QString::fromLatin1(tip.feature));
            QCOMPARE(PhotoGridModel::duplicateTooltip(tip.count), QString::fromLatin1(tip.photo));
        }

        // A click on the badge does not open the photo.
        PhotoGridView *grid = screen->photoGrid();
        // A wider window gives cards large enough to hit the badge on its own. The wait lets the
        // layout settle first.
        harness.window().resize(1200, 800);
        QTRY_VERIFY(grid->cardRect(first).width() > 100);
        QSignalSpy badge(grid, &PhotoGridView::duplicateBadgeClicked);
        QSignalSpy opened(grid, &PhotoGridView::cardActivated);
        // The badge rectangle is derived from the card rectangle and the duplicate count, so the
        // click lands where the delegate draws the badge.
        const QRect badgeRect = PhotoCardDelegate::badgeRect(grid->cardRect(first), 1);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, badgeRect.center());
        QCOMPARE(badge.size(), 1);
        QCOMPARE(opened.size(), 0);
        // The keyboard's way to the badge, and what a screen reader is told.
        QCOMPARE(first.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("This photo has 1 duplicate. Ctrl+Enter shows the details."));
        // Photo 12 has no duplicates, so it has no accessible description at all.
        QVERIFY(screen->photoModel()->index(1).data(Qt::AccessibleDescriptionRole).isNull());
        grid->setCurrentIndex(first);
        // Ctrl+Return on the current card takes the badge's path: the badge signal fires a second
        // time and no card is activated.
        QTest::keyClick(grid, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(badge.size(), 2);
        QCOMPARE(opened.size(), 0);
        QTRY_VERIFY(screen->findChild<DuplicateDetailsDialog *>());
        screen->findChild<DuplicateDetailsDialog *>()->close();

        // A click on the card's centre, away from the badge, activates the card and opens the
        // photo dialog.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cardRect(first).center());
        QCOMPARE(opened.size(), 1);
        QTRY_VERIFY(screen->findChild<PhotoDialog *>());
    }

    void firstOpeningStoresExifAndAPhotoWithoutExifStoresNothing()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        DatabaseService &database = harness.services().database();
        screen->selectFeature(*database.getFeature(101, 1));

        QSignalSpy opened(screen, &PhotoViewerScreen::photoDialogOpened);
        // Photo 11 is opened first. Opening it stores its EXIF in the database, as getPhoto(11)
        // shows afterwards.
        screen->openPhoto(0);
        QTRY_COMPARE(opened.size(), 1);
        auto *dialog = qobject_cast<PhotoDialog *>(opened.at(0).at(0).value<QWidget *>());
        QVERIFY(dialog);
        QCOMPARE(dialog->titleText(), QStringLiteral("IMG_1.jpg"));
        QCOMPARE(dialog->currentSegment(), int(PhotoDialog::PhotoSegment));
        QVERIFY(dialog->photo().hasExifData());
        QVERIFY(database.getPhoto(11)->hasExifData());
        // The EXIF tab shows it at once.
        QVERIFY(dialog->segmentPage(PhotoDialog::ExifSegment)->findChild<QLabel *>());
        dialog->reject();

        screen->openPhoto(1);
        QTRY_COMPARE(opened.size(), 2);
        dialog = qobject_cast<PhotoDialog *>(opened.at(1).at(0).value<QWidget *>());
        // Photo 12 has no caption, so the title falls back to "Photo 12". Its JPEG has no EXIF, so
        // nothing is stored.
        QCOMPARE(dialog->titleText(), QStringLiteral("Photo 12"));
        QVERIFY(!dialog->photo().hasExifData());
        QVERIFY(!database.getPhoto(12)->hasExifData());
        dialog->reject();

        // Not an image: the dialog still opens, with a broken image.
        screen->openPhoto(2);
        QTRY_COMPARE(opened.size(), 3);
        dialog = qobject_cast<PhotoDialog *>(opened.at(2).at(0).value<QWidget *>());
        // Decoding of the non-image bytes must end before the stored row is read, so the test
        // waits for it.
        QTRY_VERIFY(!dialog->isDecoding());
        QVERIFY(!database.getPhoto(13)->hasExifData());
        dialog->reject();
    }

    void keyboardReview()
    {
        AppHarness harness;
        seed(harness.services());
        // The window is sized before opening, so the grid lays out with room for several cards.
        harness.window().resize(1200, 800);
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        harness.window().activateWindow();
        QListView *list = screen->featureList();
        // Opened from the keyboard, the list already has the focus.
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(screen->selectedFeature()->primaryId, 4711);
        // Visible order is 4711, Beta (3), then Pole 12 (1). Each arrow key moves the selection
        // one row, and the screen follows it.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(screen->selectedFeature()->primaryId, 3);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(screen->selectedFeature()->primaryId, 1);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(screen->selectedFeature()->primaryId, 3);
        // This lands back on Pole 12, whose photos 11, 12 and 13 fill the grid.
        QTest::keyClick(list, Qt::Key_Down);

        PhotoGridView *grid = screen->photoGrid();
        grid->setFocus();
        // From the first card, Right moves to row 1, which is photo 12.
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(grid->currentIndex().row(), 1);
        QSignalSpy opened(screen, &PhotoViewerScreen::photoDialogOpened);
        QTest::keyClick(grid, Qt::Key_Return);
        QTRY_COMPARE(opened.size(), 1);
        auto *dialog = qobject_cast<PhotoDialog *>(opened.at(0).at(0).value<QWidget *>());
        QCOMPARE(dialog->photo().attachmentId, 12);

        // Shortcuts act in the active window. Under a loaded machine the
        // offscreen platform may hand activation back to the main window
        // late, so each key first makes sure the dialog is the active one.
        auto press = [dialog](int key) {
            if (!dialog->isActiveWindow()) {
                dialog->activateWindow();
                if (!QTest::qWaitForWindowActive(dialog))
                    return false;
            }
            // Key events go to the focus widget, which follows activation.
            if (!QTest::qWaitFor([dialog] {
                    QWidget *focus = QApplication::focusWidget();
                    return focus == dialog || dialog->isAncestorOf(focus);
                }))
                return false;
            QTest::keyClick(dialog, Qt::Key(key));
            return true;
        };
        // press returns false instead of failing inside the lambda, so every call is wrapped in
        // QVERIFY.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // Key 3 switches the dialog to the EXIF segment.
        QVERIFY(press(Qt::Key_3));
        QCOMPARE(dialog->currentSegment(), int(PhotoDialog::ExifSegment));
        QVERIFY(press(Qt::Key_Right));
        // Right moves to the next photo, 13. The switch is awaited because the new photo has to
        // load.
        QTRY_COMPARE(dialog->photo().attachmentId, 13);
        QCOMPARE(dialog->currentSegment(), int(PhotoDialog::ExifSegment)); // the segment stays
        QVERIFY(press(Qt::Key_Right));                                     // the last photo: stays
        QCOMPARE(dialog->photo().attachmentId, 13);
        // Two presses of Left go from 13 back through 12 to 11.
        QVERIFY(press(Qt::Key_Left));
        QVERIFY(press(Qt::Key_Left));
        QTRY_COMPARE(dialog->photo().attachmentId, 11);
        QCOMPARE(dialog->titleText(), QStringLiteral("IMG_1.jpg"));
        QVERIFY(press(Qt::Key_1));
        QCOMPARE(dialog->currentSegment(), int(PhotoDialog::PhotoSegment));
        QTRY_VERIFY(!dialog->isDecoding());
        // The baseline zoom is read only after decoding has ended, so it belongs to the decoded
        // image.
        const double before = dialog->imageView()->zoomFactor();
        QVERIFY(press(Qt::Key_Plus));
        QVERIFY(dialog->imageView()->zoomFactor() > before);
        // Key 0 fits the image to the view again.
        QVERIFY(press(Qt::Key_0));
        QVERIFY(dialog->imageView()->isFitted());
        // The dialog may be deleted once closed, so a QPointer guards the last check.
        QPointer<PhotoDialog> guard(dialog);
        QVERIFY(press(Qt::Key_Escape));
        QTRY_VERIFY(!guard || !guard->isVisible());
    }

    void loadFailureShowsRetry()
    {
        AppHarness harness;
        seed(harness.services());
        // Renaming the photos table makes the feature load fail, which sends the screen to its
        // Error view with the failure text.
        harness.services().database().database().exec("ALTER TABLE photos RENAME TO photos_away");
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        QCOMPARE(screen->view(), PhotoViewerScreen::View::Error);
        QVERIFY(screen->errorText().startsWith(QStringLiteral("Failed to load features: ")));
        // Restoring the table before Retry lets the second load succeed, and the error text is
        // cleared.
        harness.services().database().database().exec("ALTER TABLE photos_away RENAME TO photos");
        auto *retry = screen->findChild<QPushButton *>(QStringLiteral("retryButton"));
        QVERIFY(retry);
        retry->click();
        QTRY_COMPARE(screen->view(), PhotoViewerScreen::View::Panes);
        QVERIFY(screen->errorText().isEmpty());
    }
};

// Generates main() for the test object. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(PhotoViewerTest)
#include "photo_viewer_test.moc"
