/*
 * Keeps one table of every keyboard shortcut, each row a command, the untranslated screen it
 * applies to, an untranslated description and its key sequences, and answers all questions about
 * shortcuts from it. The table is built once on first use by all(); of() finds a command's row,
 * and the other functions derive from that row the keys, display text, key-event matching,
 * QShortcut objects and translated labels. The same keys can appear on several rows for different
 * screens, such as Escape or Return, so the row's screen label is what tells them apart.
 */
#include "ui/shortcuts.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QStringList>
#include <QWidget>

namespace Shortcuts {

namespace {

// The where and what texts are translated in this context.
constexpr const char *kContext = "Shortcuts";

// A single combination becomes a one-key sequence, the form matches() compares events against.
QKeySequence key(QKeyCombination combination)
{
    return QKeySequence(combination);
}

// Every shortcut of the application in one table: long because it lists them
// all, and kept in one piece so that a clash shows at a glance.
QList<Shortcut> buildTable()
{
    // Return and the keypad's Enter are listed as two sequences so either key triggers the
    // command; keysText() merges them into one label.
    const auto enter = QList<QKeySequence>{key(Qt::Key_Return), key(Qt::Key_Enter)};
    const auto ctrlEnter = QList<QKeySequence>{key(Qt::CTRL | Qt::Key_Return), key(Qt::CTRL | Qt::Key_Enter)};
    const auto escape = QList<QKeySequence>{key(Qt::Key_Escape)};
    // QT_TRANSLATE_NOOP only marks the strings for extraction in the "Shortcuts" context; they
    // stay untranslated here and are translated in whereText() and whatText() at call time.
    return {
        {Command::Quit,
         QT_TRANSLATE_NOOP("Shortcuts", "Everywhere"),
         QT_TRANSLATE_NOOP("Shortcuts", "Quit"),
         {key(Qt::CTRL | Qt::Key_Q)}},
        {Command::ShowShortcuts,
         QT_TRANSLATE_NOOP("Shortcuts", "Everywhere"),
         QT_TRANSLATE_NOOP("Shortcuts", "Show these keyboard shortcuts"),
         {key(Qt::Key_F1)}},
        {Command::PressFocusedButton, QT_TRANSLATE_NOOP("Shortcuts", "Everywhere"),
         QT_TRANSLATE_NOOP("Shortcuts", "Press the focused button"), enter},
        {Command::Back,
         QT_TRANSLATE_NOOP("Shortcuts", "Everywhere"),
         QT_TRANSLATE_NOOP("Shortcuts", "Go back to the screen before"),
         {key(Qt::ALT | Qt::Key_Left)}},
        {Command::Leave, QT_TRANSLATE_NOOP("Shortcuts", "Everywhere"),
         QT_TRANSLATE_NOOP("Shortcuts", "Go back, or close the dialog"), escape},
        {Command::ImportFeatures,
         QT_TRANSLATE_NOOP("Shortcuts", "Home"),
         QT_TRANSLATE_NOOP("Shortcuts", "Import Features"),
         {key(Qt::CTRL | Qt::Key_I)}},
        {Command::OpenSettings,
         QT_TRANSLATE_NOOP("Shortcuts", "Home"),
         QT_TRANSLATE_NOOP("Shortcuts", "Settings"),
         {key(Qt::CTRL | Qt::Key_Comma)}},
        {Command::FindFeatures,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo Viewer"),
         QT_TRANSLATE_NOOP("Shortcuts", "Search features"),
         {QKeySequence(QKeySequence::Find)}},
        {Command::ClearSearchOrBack, QT_TRANSLATE_NOOP("Shortcuts", "Photo Viewer"),
         QT_TRANSLATE_NOOP("Shortcuts", "Clear the search; again to go back"), escape},
        {Command::IntoFeatureList,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo Viewer"),
         QT_TRANSLATE_NOOP("Shortcuts", "Move from the search into the features"),
         {key(Qt::Key_Down)}},
        {Command::OpenPhoto, QT_TRANSLATE_NOOP("Shortcuts", "Photo Viewer"),
         QT_TRANSLATE_NOOP("Shortcuts", "Open the focused photo"), enter},
        {Command::OpenDuplicates, QT_TRANSLATE_NOOP("Shortcuts", "Photo Viewer"),
         QT_TRANSLATE_NOOP("Shortcuts", "Show the focused photo's duplicates"), ctrlEnter},
        {Command::DetectDuplicates,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo Viewer"),
         QT_TRANSLATE_NOOP("Shortcuts", "Detect Duplicates"),
         {key(Qt::CTRL | Qt::Key_D)}},
        {Command::PreviousPhoto,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Previous photo of the feature"),
         {key(Qt::Key_Left)}},
        {Command::NextPhoto,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Next photo of the feature"),
         {key(Qt::Key_Right)}},
        {Command::ShowSegment,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Show Photo, Info, EXIF or Analysis"),
         {key(Qt::Key_1), key(Qt::Key_2), key(Qt::Key_3), key(Qt::Key_4)}},
        {Command::ZoomIn,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Zoom in"),
         {key(Qt::Key_Plus), key(Qt::Key_Equal)}},
        {Command::ZoomOut,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Zoom out"),
         {key(Qt::Key_Minus)}},
        {Command::ZoomToFit,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Fit the photo to the window"),
         {key(Qt::Key_0)}},
        {Command::CopyExifValue,
         QT_TRANSLATE_NOOP("Shortcuts", "Photo"),
         QT_TRANSLATE_NOOP("Shortcuts", "Copy the selected EXIF line"),
         {QKeySequence(QKeySequence::Copy)}},
        {Command::RefreshReport,
         QT_TRANSLATE_NOOP("Shortcuts", "Analysis Report"),
         QT_TRANSLATE_NOOP("Shortcuts", "Load the report again"),
         {key(Qt::Key_F5)}},
        {Command::ExportReport,
         QT_TRANSLATE_NOOP("Shortcuts", "Analysis Report"),
         QT_TRANSLATE_NOOP("Shortcuts", "Export the report"),
         {key(Qt::CTRL | Qt::Key_E)}},
        {Command::FilterReport,
         QT_TRANSLATE_NOOP("Shortcuts", "Analysis Report"),
         QT_TRANSLATE_NOOP("Shortcuts", "Filter the lines"),
         {QKeySequence(QKeySequence::Find)}},
        {Command::ClearFilterOrBack, QT_TRANSLATE_NOOP("Shortcuts", "Analysis Report"),
         QT_TRANSLATE_NOOP("Shortcuts", "Clear the filter; again to go back"), escape},
        {Command::CopyReportLines,
         QT_TRANSLATE_NOOP("Shortcuts", "Analysis Report"),
         QT_TRANSLATE_NOOP("Shortcuts", "Copy the selected lines"),
         {QKeySequence(QKeySequence::Copy)}},
        {Command::OpenReportPhoto, QT_TRANSLATE_NOOP("Shortcuts", "Analysis Report"),
         QT_TRANSLATE_NOOP("Shortcuts", "Open the photo of the line"), enter},
        {Command::SaveQuestion, QT_TRANSLATE_NOOP("Shortcuts", "Question Editor"),
         QT_TRANSLATE_NOOP("Shortcuts", "Save the question"), ctrlEnter},
        {Command::CancelImport, QT_TRANSLATE_NOOP("Shortcuts", "Import"),
         QT_TRANSLATE_NOOP("Shortcuts", "Cancel the running import"), escape},
    };
}

} // namespace

const QList<Shortcut> &all()
{
    // A function-local static, built on the first call and shared by every later one.
    static const QList<Shortcut> table = buildTable();
    return table;
}

const Shortcut &of(Command command)
{
    // Linear scan in table order; if a command had two rows, the first would win.
    for (const Shortcut &shortcut : all()) {
        if (shortcut.command == command)
            return shortcut;
    }
    // Every command has its line; the table test holds the two together.
    Q_UNREACHABLE();
}

QList<QKeySequence> keys(Command command)
{
    return of(command).keys;
}

// Example: Return and Enter both render as "Enter" after the replacement and collapse to one
// entry; Ctrl+Return likewise becomes Ctrl+Enter and merges with the keypad form; 1 to 4 give "1,
// 2, 3, 4".
QString keysText(Command command)
{
    // Return and the keypad's Enter are one key to the user: "Enter".
    QStringList texts;
    for (const QKeySequence &sequence : of(command).keys) {
        QString text = sequence.toString(QKeySequence::NativeText);
        // A substring replacement, so it also rewrites Return inside combinations such as
        // Ctrl+Return.
        text.replace(QLatin1String("Return"), QCoreApplication::translate(kContext, "Enter"));
        if (!texts.contains(text))
            texts.append(text);
    }
    return texts.join(QLatin1String(", "));
}

QString withKeys(const QString &text, Command command)
{
    // Example: a "Quit" label becomes "Quit (Ctrl+Q)" where the native text spells the key that
    // way.
    return QStringLiteral("%1 (%2)").arg(text, keysText(command));
}

bool matches(Command command, const QKeyEvent *event)
{
    // The keypad's keys are the same keys; "+" is typed with Shift on many
    // layouts and still means "+".
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const auto key = Qt::Key(event->key());
    for (const QKeySequence &sequence : of(command).keys) {
        // Each sequence is tried with the event's modifiers and again without Shift. Example:
        // Shift plus the "+" key fails the first try, then matches Key_Plus for ZoomIn; a side
        // effect is that Shift+Ctrl+Q also matches Quit.
        for (const Qt::KeyboardModifiers tried : {modifiers, modifiers & ~Qt::ShiftModifier}) {
            if (sequence == QKeySequence(QKeyCombination(tried, key)))
                return true;
        }
    }
    return false;
}

QKeySequence primary(Command command)
{
    // value(0) yields an empty QKeySequence when a command has no keys instead of indexing out of
    // range.
    return of(command).keys.value(0);
}

QShortcut *create(Command command, QWidget *parent, Qt::ShortcutContext context)
{
    // Parented to parent, which owns and deletes it; every key of the command is set, and the
    // caller connects activated.
    auto *shortcut = new QShortcut(parent);
    shortcut->setKeys(of(command).keys);
    shortcut->setContext(context);
    return shortcut;
}

QString whereText(const Shortcut &shortcut)
{
    // Translated on each call, so the text follows the language currently installed.
    return QCoreApplication::translate(kContext, shortcut.where);
}

QString whatText(const Shortcut &shortcut)
{
    return QCoreApplication::translate(kContext, shortcut.what);
}

} // namespace Shortcuts
