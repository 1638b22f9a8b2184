#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <utility>

struct PhotoEntity;
class QAbstractItemView;

// The photo dialog's tab with every stored EXIF member of a photo, sorted by
// name, each value with a button that copies it. Read-only. A photo can hold
// hundreds of members (maker notes), so the rows are one list view that draws
// only what is on screen, inside the tab's scrolling column.
class ExifDisplayWidget : public QWidget
{
    Q_OBJECT

public:
    // fileMissing: the photo's file is not in the photo folder, so EXIF that
    // was never stored cannot be read now.
    explicit ExifDisplayWidget(const PhotoEntity &photo, bool fileMissing = false, QWidget *parent = nullptr);

    // Member name and value text of each row, top to bottom.
    QList<std::pair<QString, QString>> rows() const;
    // What a row's copy button, or Ctrl+C on the current row, does: exactly
    // the value's text on the clipboard.
    void copyValue(int row) const;
    // The list of rows, null when there are none to show.
    QAbstractItemView *rowList() const { return _rowList; }
    // Where the row's copy button is drawn, in the list's viewport.
    QRect copyButtonRect(int row) const;

private:
    void _buildMessage(const QString &title, const QString &detail);
    void _buildRows(QList<std::pair<QString, QString>> members);

    QAbstractItemView *_rowList = nullptr;
};
