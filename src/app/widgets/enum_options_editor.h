#pragma once

#include <QFrame>
#include <QList>
#include <QStringList>

#include <functional>

class Notices;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class TextField;

// The allowed answers of a multiple-choice question, one editable row each,
// kept at two rows or more. Reports the trimmed, non-empty row texts after
// every edit or removal.
class EnumOptionsEditor : public QFrame
{
    Q_OBJECT

public:
    using ChangeCallback = std::function<void(const QStringList &)>;

    static constexpr int kMinimumRows = 2;
    static constexpr int kRemoveNoticeMs = 2000;

    EnumOptionsEditor(QStringList options, ChangeCallback onChanged, Notices &notices, QWidget *parent = nullptr);

    int rowCount() const { return static_cast<int>(_controllers.size()); }
    TextField *row(int position) const { return _controllers.at(position); }
    QToolButton *removeButton(int position) const { return _removeButtons.at(position); }
    QPushButton *addButton() const { return _add; }

private:
    void _addOption();
    void _removeOption(int position);
    void _notifyChange();
    void _appendRow(const QString &text);
    void _renumber();

    QStringList _options;
    QList<TextField *> _controllers;
    QList<QToolButton *> _removeButtons;
    QList<QWidget *> _rows;
    ChangeCallback _onChanged;
    Notices &_notices;
    QVBoxLayout *_rowLayout;
    QPushButton *_add;
};
