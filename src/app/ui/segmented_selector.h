#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;

// A row of joined segments (icon and text each) of which exactly one is
// selected. One Tab stop: the selected segment; Left and Right move the
// selection while it has focus.
class SegmentedSelector : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedSelector(QWidget *parent = nullptr);

    // Returns the new segment's index. The first segment added becomes the
    // current one (and currentChanged(0) is emitted, as Qt's own selectors
    // do).
    int addSegment(const QString &iconName, const QString &text);
    int count() const { return static_cast<int>(_segments.size()); }
    QString segmentText(int index) const;

    // -1 while there are no segments.
    int currentIndex() const { return _current; }
    // An index out of range is ignored.
    void setCurrentIndex(int index);

signals:
    void currentChanged(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Segment
    {
        QPushButton *button;
        QString iconName;
    };

    void _select(int index);
    void _updateSegments();

    QHBoxLayout *_layout;
    QButtonGroup *_group;
    QList<Segment> _segments;
    int _current = -1;
};
