// Every text colour of the theme against every ground it is drawn on must
// meet WCAG AA for text (4.5 : 1). Pairs whose colours the application's
// look fixes are listed as exceptions, each with its reason.

#include "theme/app_theme.h"
#include "ui/icons.h"

#include <QColor>
#include <QRegularExpression>
#include <QTest>

namespace {

struct TextPair
{
    const char *where;
    QColor text;
    QColor ground;
};

const QColor kWhite(Qt::white);

QList<TextPair> themePairs()
{
    return {
        {"body text on the window", AppTheme::textColor(), AppTheme::windowGround()},
        {"body text on cards and dialogs", AppTheme::textColor(), kWhite},
        {"captions and details on cards", AppTheme::mutedText(), kWhite},
        {"captions and details on the window", AppTheme::mutedText(), AppTheme::windowGround()},
        {"photo counts on a selected feature row", AppTheme::mutedText(), AppTheme::selectionGround()},
        {"hint text in a field", AppTheme::placeholderText(), kWhite},
        {"disabled action rows", AppTheme::disabledText(), AppTheme::disabledGround()},
        {"disabled outlined and text buttons", AppTheme::disabledText(), kWhite},
        {"disabled filled buttons", kWhite, AppTheme::filledDisabled()},
        {"brand-coloured text on cards", AppTheme::brandText(), kWhite},
        {"brand-coloured text on the window", AppTheme::brandText(), AppTheme::windowGround()},
        {"brand-coloured text on a hovered or selected row", AppTheme::brandText(), AppTheme::selectionGround()},
        {"field error under a field", AppTheme::errorColor(), kWhite},
        {"field error on the window", AppTheme::errorColor(), AppTheme::windowGround()},
        {"red menu entry, selected", AppTheme::errorColor(), AppTheme::selectionGround()},
        {"warning box", AppTheme::warningText(), AppTheme::warningBoxGround()},
        {"error box", AppTheme::errorBoxText(), AppTheme::errorBoxGround()},
        {"success box", AppTheme::successBoxText(), AppTheme::successBoxGround()},
        {"orange key banner", AppTheme::keyBannerText(), AppTheme::keyBanner()},
        {"the key banner's Settings button", AppTheme::warningText(), kWhite},
        {"last import: success", AppTheme::successBoxText(), kWhite},
        {"last import: cancelled", AppTheme::warningText(), kWhite},
        {"last import: failed", AppTheme::errorBoxText(), kWhite},
        {"success notice", kWhite, AppTheme::successColor()},
        {"error notice and danger buttons", kWhite, AppTheme::errorColor()},
        {"warning notice", kWhite, AppTheme::warningNotice()},
        {"plain notice", kWhite, AppTheme::plainNotice()},
        {"title bar and tooltips", kWhite, AppTheme::titleBar()},
        {"position badge on question cards", kWhite, AppTheme::brandText()},
        {"answer-type chip on question cards", AppTheme::chipText(), AppTheme::chipGround()},
    };
}

// Colours the application's look fixes; kept although they fall short.
QList<TextPair> fixedPairs()
{
    return {
        // Filled buttons are brand blue with white text by definition.
        {"filled buttons", kWhite, AppTheme::brandBlue()},
        // The duplicate badge is orange with white text by definition (drawn
        // at 90 % over white, which is lighter still).
        {"duplicate badge", kWhite, QColor(AppTheme::duplicateBadge().rgb())},
    };
}

} // namespace

class ThemeContrastTest : public QObject
{
    Q_OBJECT

private slots:
    void ratioOfKnownColours()
    {
        QCOMPARE(AppTheme::contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(AppTheme::contrastRatio(Qt::white, Qt::white), 1.0);
        // Order does not matter; #767676 on white is the classic 4.54.
        QVERIFY(qAbs(AppTheme::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) - 4.54) < 0.01);
        QCOMPARE(AppTheme::contrastRatio(Qt::white, QColor(0x76, 0x76, 0x76)),
                 AppTheme::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white));
    }

    void textPairsMeetAA_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("ground");
        for (const TextPair &pair : themePairs())
            QTest::newRow(pair.where) << pair.text << pair.ground;
    }

    void textPairsMeetAA()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, ground);
        const double ratio = AppTheme::contrastRatio(text, ground);
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3 : 1").arg(text.name(), ground.name()).arg(ratio, 0, 'f', 2)));
    }

    void fixedPairsAreTheOnlyExceptions()
    {
        // An exception that passes is no longer one: take it off the list.
        for (const TextPair &pair : fixedPairs())
            QVERIFY2(AppTheme::contrastRatio(pair.text, pair.ground) < 4.5, pair.where);
    }

    void styleSheetDrawsNoTextInTheBrandBlue()
    {
        // Brand blue is for fills, borders and icons; text in it is 3.3 : 1.
        Icons::initResources();
        const QString sheet = AppTheme::styleSheet();
        QVERIFY(sheet.contains(QStringLiteral("QPushButton")));
        const QRegularExpression brandText(QStringLiteral("(^|[\\s;{])color:\\s*%1").arg(AppTheme::brandBlue().name()),
                                           QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = brandText.match(sheet);
        QVERIFY2(!match.hasMatch(), qPrintable(sheet.mid(std::max<qsizetype>(0, match.capturedStart() - 80), 160)));
    }
};

QTEST_MAIN(ThemeContrastTest)
#include "theme_contrast_test.moc"
