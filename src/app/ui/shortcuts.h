#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

class QKeyEvent;
class QObject;
class QShortcut;
class QWidget;

// Every key the application answers to beyond what a control does by
// itself (Tab, arrows in a list, Space on a button), in one table. The code
// takes its keys from here, and the "Keyboard Shortcuts" window lists this
// table, so what the window says and what the keys do cannot drift apart.
namespace Shortcuts {

enum class Command {
    Quit,
    ShowShortcuts,
    PressFocusedButton,
    ImportFeatures,
    OpenSettings,
    Back,
    Leave,
    FindFeatures,
    ClearSearchOrBack,
    IntoFeatureList,
    OpenPhoto,
    OpenDuplicates,
    DetectDuplicates,
    PreviousPhoto,
    NextPhoto,
    ShowSegment,
    ZoomIn,
    ZoomOut,
    ZoomToFit,
    CopyExifValue,
    RefreshReport,
    ExportReport,
    FilterReport,
    ClearFilterOrBack,
    CopyReportLines,
    OpenReportPhoto,
    SaveQuestion,
    CancelImport,
};

struct Shortcut
{
    Command command;
    const char *where; // the screen or dialog where the keys work
    const char *what;  // what they do
    QList<QKeySequence> keys;
};

// The whole table, in the order the window lists it.
const QList<Shortcut> &all();
const Shortcut &of(Command command);
QList<QKeySequence> keys(Command command);
// The keys as the platform writes them, "Ctrl+I" or "Left, Right".
QString keysText(Command command);
// "{text} ({keys})", for a tooltip.
QString withKeys(const QString &text, Command command);
bool matches(Command command, const QKeyEvent *event);
// The first of the command's keys, for a control that takes one.
QKeySequence primary(Command command);
// A shortcut on the widget for the command's keys.
QShortcut *create(Command command, QWidget *parent, Qt::ShortcutContext context);

// The where and what of the table as the window shows them.
QString whereText(const Shortcut &shortcut);
QString whatText(const Shortcut &shortcut);

} // namespace Shortcuts
