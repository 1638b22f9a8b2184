#pragma once

#include "entities/feature_entity.h"
#include "entities/photo_entity.h"
#include "services/duplicate_detection_service.h"
#include "ui/app_context.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <qcorotask.h>

class QStackedWidget;
class QLabel;
class QVBoxLayout;
class ThumbnailLoader;

// One photo of the duplicate details dialog with what tells where it
// belongs.
using PhotoWithDetails = DuplicateGroupMember;

// "Duplicate Photos": a photo and the photos duplicate detection found to be
// its duplicates, each as a card with its thumbnail, feature, photo field,
// caption, description and attachment id. A partner that belongs to another
// feature than the photo is marked "On another feature" — the same picture
// filed for two assets. Fills the window; reads only.
class DuplicateDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    enum class View { Loading, Error, Empty, List };

    DuplicateDetailsDialog(AppContext context, qint64 attachmentId, ThumbnailLoader &thumbnails,
                           QWidget *parent = nullptr);

    View view() const { return _view; }
    QString errorText() const { return _error; }
    const QList<PhotoWithDetails> &entries() const { return _entries; }
    // The detail lines of a card, "label: value", in order.
    QStringList detailLines(int entry) const;
    bool isOnAnotherFeature(int entry) const;

    static QString fieldText(const QStringList &photoFields);
    static QString featureText(const FeatureEntity &feature);

signals:
    void loaded();

private:
    QCoro::Task<> _loadDuplicateDetails();
    QWidget *_buildPhotoCard(const PhotoWithDetails &entry, bool onAnotherFeature);
    QWidget *_buildDetailRow(const QString &label, const QString &value, const QString &icon);
    void _setView(View view);

    AppContext _context;
    qint64 _attachmentId;
    ThumbnailLoader &_thumbnails;
    View _view = View::Loading;
    QString _error;
    QList<PhotoWithDetails> _entries;
    std::optional<FeatureKey> _sourceFeature;

    QStackedWidget *_body;
    QLabel *_errorLabel;
    QVBoxLayout *_cards;
};
