#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
struct DuplicateDetectionProgress;

// "Detecting Duplicates": a progress bar and the two lines of the run's
// progress. The user cannot close it; the run closes it with finish(). It
// tells whether it has been drawn, so the run starts once it is on screen.
class DuplicateProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DuplicateProgressDialog(QWidget *parent = nullptr);

    void setProgress(const DuplicateDetectionProgress &progress);
    QString text() const;
    // Closes the dialog (the only way it closes).
    void finish();

    void reject() override;
    // Drawn at least once.
    bool wasPainted() const { return _painted; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *_text;
    QProgressBar *_bar;
    bool _painted = false;
    bool _finishing = false;
};
