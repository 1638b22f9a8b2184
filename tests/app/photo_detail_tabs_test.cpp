/*
 * Checks the two photo detail tabs, PhotoInfoWidget and ExifDisplayWidget, by building them from
 * PhotoEntity values. It then reads back their rows, outline, labels, layout, clipboard behaviour
 * and accessibility data. infoPhoto and exifPhoto build entities with only the fields a case
 * needs, while labelTexts and verifyAccessibleNames inspect child labels and lists. The
 * data-driven slots pass whole entities through the metatypes declared below. main fixes the time
 * zone and a comma-decimal locale before the application exists, so expected dates follow a known
 * offset and expected numbers must keep a decimal point.
 */
#include "entities/photo_entity.h"
#include "theme/app_theme.h"
#include "ui/icons.h"
#include "widgets/exif_display_widget.h"
#include "widgets/photo_info_widget.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLocale>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

#include <optional>
#include <utility>

using Rows = QList<std::pair<QString, QString>>;

// Registers the types so QTest::addColumn and QFETCH can carry whole entities and optional EXIF
// text through the data tables.
Q_DECLARE_METATYPE(PhotoEntity)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Appended to latitude, longitude and angle values in expected rows; altitude takes a metre suffix
// instead.
const QString kDegree = QString(QChar(0x00B0));

// Every fact defaults to absent, so a designated initializer sets only the facts a case needs and
// {} gives a photo with none.
struct InfoFields
{
    std::optional<QString> uploadedBy = std::nullopt;
    std::optional<QString> uploadedDate = std::nullopt;
    std::optional<double> latitude = std::nullopt;
    std::optional<double> longitude = std::nullopt;
    std::optional<double> altitude = std::nullopt;
    std::optional<double> angle = std::nullopt;
};

// Always sets an id, caption and EXIF text beside the chosen facts, so cases show that these alone
// do not decide what the info tab shows.
PhotoEntity infoPhoto(const InfoFields &fields)
{
    PhotoEntity photo;
    photo.attachmentId = 7;
    photo.caption = QStringLiteral("Pole 12");
    photo.exifData = QStringLiteral(R"({"Image Make": "Canon"})");
    photo.uploadedBy = fields.uploadedBy;
    photo.uploadedDate = fields.uploadedDate;
    photo.cameraLatitude = fields.latitude;
    photo.cameraLongitude = fields.longitude;
    photo.cameraAltitude = fields.altitude;
    photo.cameraAngle = fields.angle;
    return photo;
}

// Only the id and the given EXIF text are set, leaving every info fact absent.
PhotoEntity exifPhoto(const std::optional<QString> &exifData)
{
    PhotoEntity photo;
    photo.attachmentId = 9;
    photo.exifData = exifData;
    return photo;
}

// Collects the non-empty texts of all descendant labels in findChildren order, so comparisons see
// only labels that carry wording.
QStringList labelTexts(const QWidget &widget)
{
    QStringList texts;
    for (const QLabel *label : widget.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// Every label and list says what it is to assistive technology.
void verifyAccessibleNames(const QWidget &widget)
{
    // The label text becomes the failure message, naming the label that lacks an accessible name.
    for (const QLabel *label : widget.findChildren<QLabel *>())
        QVERIFY2(!label->accessibleName().isEmpty(), qPrintable(label->text()));
    for (const QAbstractItemView *list : widget.findChildren<QAbstractItemView *>())
        QVERIFY(!list->accessibleName().isEmpty());
}

} // namespace

class PhotoDetailTabsTest : public QObject
{
    Q_OBJECT

private slots:
    // Icons and theme are loaded once before any widget is built, so widgets are styled as in the
    // app.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Icons::initResources();
        AppTheme::apply(*qApp);
    }

    void infoWithoutUploadOrCameraFactsShowsTheEmptyView()
    {
        PhotoInfoWidget widget(infoPhoto({}));
        // The EXIF text infoPhoto always sets does not count: with no upload or camera fact the
        // tab shows its empty view, no rows and an empty outline.
        QVERIFY(widget.showsEmptyState());
        QVERIFY(widget.rows().isEmpty());
        QVERIFY(widget.outline().isEmpty());
        QCOMPARE(labelTexts(widget),
                 QStringList({QStringLiteral("No upload or camera information available"),
                              QStringLiteral("This photo does not contain metadata about when it was uploaded or "
                                             "where it was captured")}));
        verifyAccessibleNames(widget);
    }

    // Outline entries are heading:, row:, divider, warning and gap:N tokens in display order. In
    // the upload section a divider appears only between its two rows, while in the camera section
    // every row except Angle is followed by one. The warning appears only when every camera value
    // given is zero; one non-zero value, such as 0.25 for angle, suppresses it.
    void infoShowsTheSectionsAndRowsThePhotoHas_data()
    {
        QTest::addColumn<PhotoEntity>("photo");
        QTest::addColumn<QStringList>("outline");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<bool>("warning");

        const QString upload = QStringLiteral("heading:Upload Information");
        const QString camera = QStringLiteral("heading:Camera Position");
        const QString divider = QStringLiteral("divider");
        const QString date = QStringLiteral("2024-03-01T08:15:30Z");
        // 08:15:30 UTC moved to the UTC+05:30 zone set in main gives 13:45:30.
        const QString shownDate = QStringLiteral("2024-03-01 13:45:30");
        const QString who = QStringLiteral("j.smith");

        QTest::newRow("date only: one row, no divider")
            << infoPhoto({.uploadedDate = date}) << QStringList{upload, QStringLiteral("row:Uploaded on")}
            << Rows{{QStringLiteral("Uploaded on"), shownDate}} << false;
        QTest::newRow("uploader only") << infoPhoto({.uploadedBy = who})
                                       << QStringList{upload, QStringLiteral("row:Uploaded by")}
                                       << Rows{{QStringLiteral("Uploaded by"), who}} << false;
        QTest::newRow("uploader and date: divider between")
            << infoPhoto({.uploadedBy = who, .uploadedDate = date})
            << QStringList{upload, QStringLiteral("row:Uploaded by"), divider, QStringLiteral("row:Uploaded on")}
            << Rows{{QStringLiteral("Uploaded by"), who}, {QStringLiteral("Uploaded on"), shownDate}} << false;
        QTest::newRow("latitude 0 only: warning, row and its divider")
            << infoPhoto({.latitude = 0.0})
            << QStringList{camera, QStringLiteral("warning"), QStringLiteral("row:Latitude"), divider}
            << Rows{{QStringLiteral("Latitude"), QStringLiteral("0.000000") + kDegree}} << true;
        QTest::newRow("all four 0") << infoPhoto({.latitude = 0.0, .longitude = 0.0, .altitude = 0.0, .angle = 0.0})
                                    << QStringList{camera,
                                                   QStringLiteral("warning"),
                                                   QStringLiteral("row:Latitude"),
                                                   divider,
                                                   QStringLiteral("row:Longitude"),
                                                   divider,
                                                   QStringLiteral("row:Altitude"),
                                                   divider,
                                                   QStringLiteral("row:Angle")}
                                    << Rows{{QStringLiteral("Latitude"), QStringLiteral("0.000000") + kDegree},
                                            {QStringLiteral("Longitude"), QStringLiteral("0.000000") + kDegree},
                                            {QStringLiteral("Altitude"), QStringLiteral("0.00 m")},
                                            {QStringLiteral("Angle"), QStringLiteral("0.00") + kDegree}}
                                    << true;
        QTest::newRow("zeros beside a non-zero value: no warning")
            << infoPhoto({.latitude = 0.0, .longitude = 0.0, .angle = 0.25})
            << QStringList{camera,  QStringLiteral("row:Latitude"), divider, QStringLiteral("row:Longitude"),
                           divider, QStringLiteral("row:Angle")}
            << Rows{{QStringLiteral("Latitude"), QStringLiteral("0.000000") + kDegree},
                    {QStringLiteral("Longitude"), QStringLiteral("0.000000") + kDegree},
                    {QStringLiteral("Angle"), QStringLiteral("0.25") + kDegree}}
            << false;
        // Latitude and longitude round to six decimals, and altitude and angle to two. So
        // -33.9188609 becomes -33.918861, -3.004 becomes -3.00 m, and 359.996 rounds up to 360.00
        // instead of wrapping; signs are kept.
        QTest::newRow("rounded decimals, negative values kept")
            << infoPhoto({.latitude = -33.9188609, .longitude = 151.20712349, .altitude = -3.004, .angle = 359.996})
            << QStringList{camera,  QStringLiteral("row:Latitude"), divider, QStringLiteral("row:Longitude"),
                           divider, QStringLiteral("row:Altitude"), divider, QStringLiteral("row:Angle")}
            << Rows{{QStringLiteral("Latitude"), QStringLiteral("-33.918861") + kDegree},
                    {QStringLiteral("Longitude"), QStringLiteral("151.207123") + kDegree},
                    {QStringLiteral("Altitude"), QStringLiteral("-3.00 m")},
                    {QStringLiteral("Angle"), QStringLiteral("360.00") + kDegree}}
            << false;
        QTest::newRow("altitude alone keeps its divider")
            << infoPhoto({.altitude = 1234.567}) << QStringList{camera, QStringLiteral("row:Altitude"), divider}
            << Rows{{QStringLiteral("Altitude"), QStringLiteral("1234.57 m")}} << false;
        // With both sections present, a gap of kSectionGap separates the upload rows from the
        // camera heading, and no divider comes before the gap.
        QTest::newRow("both sections, 24 px apart")
            << infoPhoto({.uploadedBy = who, .longitude = 18.4240556})
            << QStringList{upload,
                           QStringLiteral("row:Uploaded by"),
                           QStringLiteral("gap:%1").arg(PhotoInfoWidget::kSectionGap),
                           camera,
                           QStringLiteral("row:Longitude"),
                           divider}
            << Rows{{QStringLiteral("Uploaded by"), who},
                    {QStringLiteral("Longitude"), QStringLiteral("18.424056") + kDegree}}
            << false;
    }

    void infoShowsTheSectionsAndRowsThePhotoHas()
    {
        QFETCH(PhotoEntity, photo);
        QFETCH(QStringList, outline);
        QFETCH(Rows, rows);
        QFETCH(bool, warning);

        PhotoInfoWidget widget(photo);
        // Every case here has at least one fact, so the empty view must never show.
        QVERIFY(!widget.showsEmptyState());
        QCOMPARE(widget.outline(), outline);
        QCOMPARE(widget.rows(), rows);
        QCOMPARE(widget.showsCameraWarning(), warning);
        // The warning label must be present exactly when the widget reports the camera warning.
        QCOMPARE(labelTexts(widget).contains(QStringLiteral("Camera position not available (all values are 0)")),
                 warning);
        verifyAccessibleNames(widget);
    }

    void infoRowsSplitTwoFifthsToThreeFifths()
    {
        PhotoInfoWidget widget(infoPhoto({.uploadedBy = QStringLiteral("j.smith")}));
        // A fixed size and a shown window give the layout real geometry to measure.
        widget.resize(600, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const auto *name = widget.findChild<QLabel *>(QStringLiteral("rowLabel"));
        const auto *value = widget.findChild<QLabel *>(QStringLiteral("rowValue"));
        QVERIFY(name && value);
        QCOMPARE(value->text(), QStringLiteral("j.smith"));
        QVERIFY(name->geometry().right() < value->geometry().left());
        // Two to three, give or take the spacing between them.
        const double ratio = double(name->width()) / value->width();
        // A 2:3 split gives about 0.667, inside the accepted window.
        QVERIFY2(ratio > 0.6 && ratio < 0.73, qPrintable(QString::number(ratio)));
    }

    void formatDateGivesLocalTimeOrTheTextUnchanged_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");

        // The test runs at UTC+05:30 (see main).
        QTest::newRow("Z") << QStringLiteral("2024-03-01T08:15:30Z") << QStringLiteral("2024-03-01 13:45:30");
        // +02:00 means 06:15:30 UTC, which is 11:45:30 at UTC+05:30; +0100 likewise gives 07:15:30
        // UTC and 12:45:30.
        QTest::newRow("offset") << QStringLiteral("2024-03-01T08:15:30+02:00") << QStringLiteral("2024-03-01 11:45:30");
        QTest::newRow("offset without colon")
            << QStringLiteral("2024-03-01T08:15:30+0100") << QStringLiteral("2024-03-01 12:45:30");
        // 22:00 at -05:00 is 03:00 UTC on 1 March, and adding 5:30 gives 08:30, so the shown date
        // moves to the next day.
        QTest::newRow("negative offset, next day")
            << QStringLiteral("2024-02-29T22:00:00-05:00") << QStringLiteral("2024-03-01 08:30:00");
        // A stamp with no zone is taken as local time and kept as is, apart from the T becoming a
        // space.
        QTest::newRow("no zone is local time")
            << QStringLiteral("2024-03-01T08:15:30") << QStringLiteral("2024-03-01 08:15:30");
        QTest::newRow("fraction with Z") << QStringLiteral("2024-03-01T08:15:30.987654Z")
                                         << QStringLiteral("2024-03-01 13:45:30");
        // Fractional seconds are dropped: .999 stays at second 59 instead of rolling into the next
        // year.
        QTest::newRow("fraction is not rounded up")
            << QStringLiteral("2024-12-31T23:59:59.999") << QStringLiteral("2024-12-31 23:59:59");
        // Text that is not a valid ISO stamp, such as words, an impossible month or another field
        // order, comes back exactly as stored.
        QTest::newRow("words") << QStringLiteral("last Tuesday") << QStringLiteral("last Tuesday");
        QTest::newRow("month 13") << QStringLiteral("2024-13-01T08:15:30Z") << QStringLiteral("2024-13-01T08:15:30Z");
        QTest::newRow("other date order") << QStringLiteral("01/03/2024 08:15") << QStringLiteral("01/03/2024 08:15");
        QTest::newRow("empty") << QString() << QString();
    }

    void formatDateGivesLocalTimeOrTheTextUnchanged()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(PhotoInfoWidget::formatDate(stored), shown);
    }

    // A missing EXIF value and an empty string both count as no data. Text that fails to parse, or
    // parses to anything other than a JSON object, counts as an error.
    void exifWithoutMembersShowsWhy_data()
    {
        QTest::addColumn<std::optional<QString>>("exifData");
        QTest::addColumn<QStringList>("texts");

        const QStringList none{QStringLiteral("No EXIF data available"),
                               QStringLiteral("This photo does not contain EXIF metadata")};
        const QStringList error{QStringLiteral("Error parsing EXIF data")};
        QTest::newRow("missing") << std::optional<QString>() << none;
        QTest::newRow("empty text") << std::optional<QString>(QString()) << none;
        QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("{\"Image Make\": ")) << error;
        QTest::newRow("JSON array") << std::optional<QString>(QStringLiteral(R"(["Image Make", "Canon"])")) << error;
        QTest::newRow("JSON text") << std::optional<QString>(QStringLiteral(R"("Canon")")) << error;
    }

    void exifWithoutMembersShowsWhy()
    {
        QFETCH(std::optional<QString>, exifData);
        QFETCH(QStringList, texts);

        ExifDisplayWidget widget(exifPhoto(exifData));
        QCOMPARE(labelTexts(widget), texts);
        QVERIFY(widget.rows().isEmpty());
        // With no members no row list is created, so rowList returns null.
        QVERIFY(!widget.rowList());
        verifyAccessibleNames(widget);
    }

    void exifRowsAreSortedByCodeUnits()
    {
        // U+1F600 is a surrogate pair starting at 0xD83D, below U+FF21; in
        // UTF-8 bytes or by code point the order would be the other way round.
        const QString json = QStringLiteral(
            R"({"b": "2", "Image Model": "EOS 5D", "A": "1", "\uFF21": "wide", "a": "3", "\uD83D\uDE00": "smile",
                "EXIF ExposureTime": "1/100", "B": "4", "Image Make": "Canon"})");
        ExifDisplayWidget widget(exifPhoto(json));
        // Uppercase sorts before lowercase and E before I, giving A, B, the EXIF and Image keys,
        // then a and b, with the two non-ASCII keys last.
        QCOMPARE(widget.rows(), (Rows{{QStringLiteral("A"), QStringLiteral("1")},
                                      {QStringLiteral("B"), QStringLiteral("4")},
                                      {QStringLiteral("EXIF ExposureTime"), QStringLiteral("1/100")},
                                      {QStringLiteral("Image Make"), QStringLiteral("Canon")},
                                      {QStringLiteral("Image Model"), QStringLiteral("EOS 5D")},
                                      {QStringLiteral("a"), QStringLiteral("3")},
                                      {QStringLiteral("b"), QStringLiteral("2")},
                                      {QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("smile")},
                                      {QString(QChar(0xFF21)), QStringLiteral("wide")}}));
        // With members present, the list heading is the only label left with text.
        QCOMPARE(labelTexts(widget), QStringList{QStringLiteral("Raw EXIF Data")});
        verifyAccessibleNames(widget);
    }

    void exifValuesShowAsTextAndOtherJsonAsItsDump()
    {
        ExifDisplayWidget widget(exifPhoto(QStringLiteral(
            R"({"Count": 3, "List": [1, 2], "Flag": true, "Nothing": null, "Ratio": 0.5, "Nested": {"x": "y"},
                "Markup": "<b>bold</b>", "Lines": "  two\nlines  "})")));
        // String values pass through untouched, spaces, newline and markup included. Any other
        // JSON value shows as compact JSON text, and 0.5 keeps its point despite the locale set in
        // main. Rows follow key order, so Lines comes before List because n sorts before s.
        const Rows expected{{QStringLiteral("Count"), QStringLiteral("3")},
                            {QStringLiteral("Flag"), QStringLiteral("true")},
                            {QStringLiteral("Lines"), QStringLiteral("  two\nlines  ")},
                            {QStringLiteral("List"), QStringLiteral("[1,2]")},
                            {QStringLiteral("Markup"), QStringLiteral("<b>bold</b>")},
                            {QStringLiteral("Nested"), QStringLiteral(R"({"x":"y"})")},
                            {QStringLiteral("Nothing"), QStringLiteral("null")},
                            {QStringLiteral("Ratio"), QStringLiteral("0.5")}};
        QCOMPARE(widget.rows(), expected);
    }

    // A single row checks that no divider is drawn after the last row. The long third value checks
    // that the rule still holds when a row wraps.
    void exifDividersLieBetweenRowsOnly_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("one member") << QStringLiteral(R"({"Image Make": "Canon"})");
        QTest::newRow("three members, one wrapping")
            << QStringLiteral(R"({"Image Make": "Canon", "EXIF ISOSpeedRatings": "100",
                                  "MakerNote Data": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})");
    }

    void exifDividersLieBetweenRowsOnly()
    {
        QFETCH(QString, json);
        ExifDisplayWidget widget(exifPhoto(json));
        widget.resize(500, 600);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));

        QAbstractItemView *list = widget.rowList();
        const int count = list->model()->rowCount();
        // Waits until layout has given the viewport a height; before that the grab would be empty.
        QTRY_VERIFY(list->viewport()->height() > 0);
        const QImage image = list->viewport()->grab().toImage();
        const QColor divider(0xE1, 0xE6, 0xEA);
        int previousBottom = -1;
        for (int row = 0; row < count; ++row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            // Rows follow each other without gaps, all on the list.
            QCOMPARE(rect.top(), previousBottom + 1);
            QVERIFY(rect.bottom() < image.height());
            previousBottom = rect.bottom();
            const QColor below = image.pixelColor(rect.center().x(), rect.bottom());
            // At its centre, each row's bottom pixel line has the divider colour for every row
            // except the last.
            QCOMPARE(below == divider, row + 1 < count);
            // The line just above must not, so the divider is one pixel high.
            QVERIFY(image.pixelColor(rect.center().x(), rect.bottom() - 1) != divider);
        }
        // The list is exactly as tall as its rows: nothing hides below the
        // last one and the column, not the list, scrolls.
        QCOMPARE(list->viewport()->height(), previousBottom + 1);
    }

    void exifCopyButtonPutsExactlyTheValueOnTheClipboard()
    {
        ExifDisplayWidget widget(exifPhoto(QStringLiteral(
            R"({"JPEGThumbnail": "", "Image Make": " Canon\n", "EXIF ExposureTime": "1/100", "Count": 3})")));
        widget.resize(600, 500);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));

        const Rows rows = widget.rows();
        // JPEGThumbnail sorts after Count, EXIF and Image because J follows C, E and I. Its empty
        // value checks that copying an empty string still replaces the clipboard.
        QCOMPARE(rows.last(), std::make_pair(QStringLiteral("JPEGThumbnail"), QString()));
        QWidget *viewport = widget.rowList()->viewport();
        QClipboard *clipboard = QGuiApplication::clipboard();
        for (int row = 0; row < rows.size(); ++row) {
            const QRect button = widget.copyButtonRect(row);
            QVERIFY(viewport->rect().contains(button));

            // Seeding the clipboard first makes any copy detectable, even one of empty text.
            clipboard->setText(QStringLiteral("left over"));
            QTest::mouseClick(viewport, Qt::LeftButton, {}, button.center());
            QCOMPARE(clipboard->text(), rows[row].second);

            // A click on the value itself copies nothing.
            clipboard->setText(QStringLiteral("left over"));
            // Two button widths left of the button's centre lands on the value area.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, button.center() - QPoint(button.width() * 2, 0));
            QCOMPARE(clipboard->text(), QStringLiteral("left over"));
        }

        // Ctrl+C copies the current row's value.
        widget.rowList()->setFocus();
        widget.rowList()->setCurrentIndex(widget.rowList()->model()->index(2, 0));
        QTest::keySequence(widget.rowList(), QKeySequence::Copy);
        // Row 2 is Image Make, so the copied text must keep its leading space and trailing
        // newline.
        QCOMPARE(clipboard->text(), rows[2].second);
        // The copy changes nothing on screen.
        QCOMPARE(widget.rows(), rows);
    }

    void exifCurrentRowIsScrolledIntoView()
    {
        QStringList members;
        // Zero-padded numbers keep code-unit order equal to numeric order, so index 59 is Tag59,
        // and 60 rows make the list far taller than the 300-pixel widget.
        for (int i = 0; i < 60; ++i)
            members.append(QStringLiteral("\"MakerNote Tag%1\": \"%2\"").arg(i, 2, 10, QLatin1Char('0')).arg(i * 7));
        ExifDisplayWidget widget(exifPhoto(QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}')));
        widget.resize(500, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QAbstractItemView *list = widget.rowList();
        QTRY_VERIFY(list->viewport()->height() > widget.height());

        // The list is as tall as its rows, so only the column around it can
        // bring a row from the keyboard into view.
        const QModelIndex last = list->model()->index(59, 0);
        list->setCurrentIndex(last);
        const QRect rect = list->visualRect(last);
        // Maps the row rectangle from viewport to widget coordinates so it can be compared with
        // the visible area.
        const QRect shown(list->viewport()->mapTo(&widget, rect.topLeft()), rect.size());
        QVERIFY2(widget.rect().contains(shown), qPrintable(QStringLiteral("row at %1").arg(shown.top())));
    }

    void exifCopyButtonExplainsItself()
    {
        ExifDisplayWidget widget(exifPhoto(QStringLiteral(R"({"Image Make": "Canon", "JPEGThumbnail": ""})")));
        widget.resize(600, 500);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QAbstractItemView *list = widget.rowList();

        // The tooltip is sent as a help event at the button's centre rather than by hovering, so
        // the check does not depend on pointer timing.
        const QRect button = widget.copyButtonRect(0);
        QHelpEvent overButton(QEvent::ToolTip, button.center(), list->viewport()->mapToGlobal(button.center()));
        QCoreApplication::sendEvent(list->viewport(), &overButton);
        QCOMPARE(QToolTip::text(), QStringLiteral("Copy to clipboard"));
        const QPoint onName = list->visualRect(list->model()->index(0, 0)).topLeft() + QPoint(12, 12);
        QHelpEvent overName(QEvent::ToolTip, onName, list->viewport()->mapToGlobal(onName));
        QCoreApplication::sendEvent(list->viewport(), &overName);
        // Over the name there is no tooltip; the check accepts either empty tooltip text or a
        // hidden tooltip.
        QTRY_VERIFY(QToolTip::text().isEmpty() || !QToolTip::isVisible());

        // Assistive technology reads each row as name and value.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Raw EXIF Data"));
        QCOMPARE(accessible->childCount(), 2);
        QCOMPARE(accessible->child(0)->text(QAccessible::Name), QStringLiteral("Image Make: Canon"));
        // A row with an empty value is read as its name alone, without a colon.
        QCOMPARE(accessible->child(1)->text(QAccessible::Name), QStringLiteral("JPEGThumbnail"));
        // The copy action is announced through the description, not the name.
        QVERIFY(accessible->child(0)->text(QAccessible::Description).contains(QStringLiteral("Copy to clipboard")));
    }
};

// Written by hand instead of with QTEST_MAIN so the zone and locale are in place before
// QApplication is created.
int main(int argc, char **argv)
{
    // Half an hour off whole hours and without summer time, so that a zone
    // that is ignored or applied twice shows; set before anything reads it.
    qputenv("TZ", "IST-5:30");
    // A comma-decimal locale, so that a locale-dependent number shows.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QApplication app(argc, argv);
    PhotoDetailTabsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "photo_detail_tabs_test.moc"
