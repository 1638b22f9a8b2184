#pragma once

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QSlider;
class QWidget;

// The settings of a duplicate detection run: the hash method (the five
// methods by their display names) and, for the perceptual ones, the distance
// threshold on a 0–64 slider. Switching the method shows that method's
// remembered threshold. "Detect" accepts; "Cancel", Escape and a click
// outside the dialog reject.
class DetectDuplicatesDialog : public QDialog
{
    Q_OBJECT

public:
    // The remembered threshold of a method.
    using ThresholdLookup = std::function<int(const QString &method)>;

    DetectDuplicatesDialog(const QString &method, int threshold, ThresholdLookup lastThreshold,
                           QWidget *parent = nullptr);

    QString method() const { return _method; }
    int threshold() const { return _threshold; }
    void selectMethod(const QString &method);

    QComboBox *methodBox() const { return _methods; }
    QSlider *slider() const { return _slider; }
    QLabel *thresholdLabel() const { return _thresholdLabel; }
    QLabel *md5Note() const { return _md5Note; }
    bool showsSlider() const;

    void done(int result) override;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void _showMethod(const QString &method);
    void _setThreshold(int threshold);

    QString _method;
    int _threshold;
    bool _finished = false;
    ThresholdLookup _lastThreshold;
    QComboBox *_methods;
    QWidget *_perceptual;
    QLabel *_thresholdLabel;
    QSlider *_slider;
    QLabel *_md5Note;
};
