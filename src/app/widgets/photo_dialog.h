#pragma once

#include "entities/photo_entity.h"
#include "ui/app_context.h"

#include <QDialog>
#include <QList>

#include <qcorotask.h>

#include <functional>

class QLabel;
class QStackedWidget;
class QToolButton;
class SegmentedSelector;
class ZoomableImageView;

// The photo dialog of the viewer: 90 % of the window, the caption (or
// "Photo {attachmentId}") as title with a close button, and the segments
// "Photo", "Info", "EXIF" and "Analysis", all built when a photo is shown and
// kept while the user switches. Left/Right show the previous/next photo of
// the feature (the segment stays), 1–4 switch segments, + − 0 zoom, Escape
// closes.
class PhotoDialog : public QDialog
{
    Q_OBJECT

public:
    enum Segment { PhotoSegment = 0, InfoSegment, ExifSegment, AnalysisSegment };

    // attachmentId → the path of its file (may throw).
    using PathResolver = std::function<QString(qint64 attachmentId)>;

    // `photos` are the feature's photos; `index` the one to show, already
    // prepared as `shown`.
    // Each photo stepped to gets its EXIF text first (ExifService::withStoredExif).
    PhotoDialog(AppContext context, QList<PhotoEntity> photos, int index, PhotoEntity shown, PathResolver resolvePath,
                QWidget *parent = nullptr);

    const PhotoEntity &photo() const { return _photo; }
    int photoIndex() const { return _index; }
    int currentSegment() const;
    void setCurrentSegment(int segment);
    QString titleText() const;
    SegmentedSelector *selector() const { return _selector; }
    ZoomableImageView *imageView() const { return _imageView; }
    QWidget *segmentPage(int segment) const;
    QToolButton *closeButton() const { return _close; }
    // True while the full-size image is being decoded.
    bool isDecoding() const { return _decoding; }

    // Shows the previous (-1) or next (+1) photo of the feature; nothing at
    // either end.
    void step(int delta);

    static QString titleFor(const PhotoEntity &photo);

    // Opens the dialog over `screen` on photos[index] (its file at `path`)
    // once the photo's EXIF text is stored, unless the screen has left the
    // stack by then; `opened` gets the dialog as it opens. Returns when the
    // dialog closes; throws what preparing the photo throws.
    static QCoro::Task<> openOver(AppContext context, QWidget *screen, QList<PhotoEntity> photos, int index,
                                  QString path, std::function<void(PhotoDialog *)> opened);

signals:
    // A photo (after stepping) is shown.
    void photoShown(const PhotoEntity &photo);

private:
    void _show(const PhotoEntity &photo);
    QCoro::Task<> _stepToWanted();
    QCoro::Task<> _decode(QString path, qint64 attachmentId);
    void _forwardToImage(int key);
    void _placeOverParent();

    AppContext _context;
    QList<PhotoEntity> _photos;
    int _index;
    int _wanted; // the photo the arrow keys asked for
    PhotoEntity _photo;
    PathResolver _resolvePath;
    bool _decoding = false;
    bool _stepping = false;

    QLabel *_title;
    QToolButton *_close;
    SegmentedSelector *_selector;
    QStackedWidget *_pages;
    ZoomableImageView *_imageView = nullptr;
};
