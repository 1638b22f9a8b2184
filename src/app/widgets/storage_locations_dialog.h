#pragma once

#include <QDialog>

class Notices;
class QTextEdit;
class QToolButton;

// Where the database file and the photo folder are, with a button each to
// copy the path.
class StorageLocationsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kCopiedNoticeMs = 2000;

    StorageLocationsDialog(const QString &databasePath, const QString &photosPath, Notices &notices,
                           QWidget *parent = nullptr);

    QTextEdit *databasePathView() const { return _databasePath; }
    QTextEdit *photosPathView() const { return _photosPath; }
    QToolButton *copyDatabaseButton() const { return _copyDatabase; }
    QToolButton *copyPhotosButton() const { return _copyPhotos; }

private:
    void _copy(const QString &text, const QString &notice);

    Notices &_notices;
    QTextEdit *_databasePath;
    QTextEdit *_photosPath;
    QToolButton *_copyDatabase;
    QToolButton *_copyPhotos;
};
