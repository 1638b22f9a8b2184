#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
struct DuplicateDetectionProgress;

// "Detecting Duplicates": a progress bar, the two lines of the run's
// progress and "Cancel". Cancel (or Escape) asks the run to stop; the dialog
// stays until the run closes it with finish(). It tells whether it has been
// drawn, so the run starts once it is on screen.
class DuplicateProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DuplicateProgressDialog(QWidget *parent = nullptr);

    void setProgress(const DuplicateDetectionProgress &progress);
    QString text() const;
    // Closes the dialog (the only way it closes).
    void finish();
    // Cancel was pressed: the run should stop.
    bool cancelRequested() const { return _cancelRequested; }
    QPushButton *cancelButton() const { return _cancel; }

    void reject() override;
    // Drawn at least once.
    bool wasPainted() const { return _painted; }

signals:
    // Cancel or Escape, once: the run should stop.
    void stopRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *_text;
    QProgressBar *_bar;
    QPushButton *_cancel;
    bool _painted = false;
    bool _cancelRequested = false;
    bool _finishing = false;
};
