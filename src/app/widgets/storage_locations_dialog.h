#pragma once

#include <QDialog>

class Notices;
class QLabel;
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

    QLabel *databasePathLabel() const { return _databasePath; }
    QLabel *photosPathLabel() const { return _photosPath; }
    QToolButton *copyDatabaseButton() const { return _copyDatabase; }
    QToolButton *copyPhotosButton() const { return _copyPhotos; }

private:
    void _copy(const QString &text, const QString &notice);

    Notices &_notices;
    QLabel *_databasePath;
    QLabel *_photosPath;
    QToolButton *_copyDatabase;
    QToolButton *_copyPhotos;
};
