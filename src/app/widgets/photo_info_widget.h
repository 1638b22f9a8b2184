#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

struct PhotoEntity;
class QFrame;
class QVBoxLayout;

// The photo dialog's tab with who uploaded a photo, when, and where the
// camera stood. Read-only: everything it shows comes from the one record.
class PhotoInfoWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSectionGap = 24;

    explicit PhotoInfoWidget(const PhotoEntity &photo, QWidget *parent = nullptr);

    // Stored ISO 8601 text as "yyyy-MM-dd HH:mm:ss" in the local time zone;
    // text that is not a date and time comes back unchanged.
    static QString formatDate(const QString &stored);

    // Label and value of each row, top to bottom.
    QList<std::pair<QString, QString>> rows() const;
    bool showsEmptyState() const { return _column == nullptr; }
    bool showsCameraWarning() const;
    // The column from the top, one entry per piece: "heading:<text>",
    // "gap:<pixels>", "warning", "row:<label>", "divider".
    QStringList outline() const;

private:
    void _buildEmptyState();
    void _buildSections(const PhotoEntity &photo);
    QFrame *_uploadCard(const PhotoEntity &photo);
    QFrame *_cameraCard(const PhotoEntity &photo);
    void _addSection(const QString &heading, QFrame *card);

    QVBoxLayout *_column = nullptr; // null while the empty state shows
};
