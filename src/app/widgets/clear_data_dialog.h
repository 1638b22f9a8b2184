#pragma once

#include <QDialog>

#include <optional>

class Notices;
class QCheckBox;
class QLabel;
class QPushButton;

// The numbers shown when the clear-data dialog opens.
struct DataCounts
{
    qint64 features = 0;
    qint64 photos = 0;
    qint64 questions = 0;
    qint64 analyses = 0;
    qint64 photoFiles = 0;
};

// Lets the user choose whether to clear the database, the photo files or
// both; accepted only with at least one choice.
class ClearDataDialog : public QDialog
{
    Q_OBJECT

public:
    ClearDataDialog(DataCounts counts, Notices &notices, QWidget *parent = nullptr);

    bool clearDatabase() const;
    bool clearPhotoFiles() const;
    QCheckBox *databaseBox() const { return _database; }
    QCheckBox *photoFilesBox() const { return _photoFiles; }
    QPushButton *clearButton() const { return _clear; }
    QPushButton *cancelButton() const { return _cancel; }
    QLabel *choiceError() const { return _choiceError; }

    static QString confirmationText(const DataCounts &counts, bool clearDatabase, bool clearPhotoFiles);
    // deletedFiles is set when the photo files were cleared.
    static QString successText(bool databaseCleared, std::optional<int> deletedFiles);

private:
    void _onClear();

    Notices &_notices;
    QCheckBox *_database;
    QCheckBox *_photoFiles;
    QPushButton *_cancel;
    QPushButton *_clear;
    QLabel *_choiceError;
};
