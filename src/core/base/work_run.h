#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>

// The handle of one long run (an import, a duplicate detection, a batch
// analysis) shared by the code that runs it and the code that shows it: the
// run reports its progress and its end here, whoever shows it listens, and
// anyone may ask it to stop.
//
// Lives on the thread that runs the work; only cancel() and isCancelled()
// may be called from other threads.
class WorkRun : public QObject
{
    Q_OBJECT

public:
    explicit WorkRun(QObject *parent = nullptr);

    // The last reported progress, 0..1, and its text.
    double progress() const { return _progress; }
    QString progressText() const { return _progressText; }

    // Asks the run to stop at its next check point. Safe from any thread and
    // from inside a signal of the run; more than one call changes nothing.
    // `cancelled` is emitted on the run's thread: within this call when it
    // is made there, else from the next turn of that thread's event loop.
    // Whoever ends transfers in response must not resume the run inside the
    // call (the run could end and free its caller's state under its feet).
    void cancel();
    bool isCancelled() const noexcept { return _cancelled.load(std::memory_order_acquire); }

    // Between the run's start and its end.
    bool isRunning() const { return _started && !_finished; }
    bool isFinished() const { return _finished; }
    // Why the run failed; empty when it did not (or has not ended).
    QString errorText() const { return _errorText; }

signals:
    void progressChanged(double value, const QString &text);
    void cancelled();
    // Once, when the run has ended in whatever way.
    void finished();

protected:
    // A run object may be used again once its run has ended.
    void markStarted()
    {
        _started = true;
        _finished = false;
        _errorText.clear();
    }
    void setProgress(double value, const QString &text);
    void markFinished(QString errorText = {});

private:
    std::atomic_bool _cancelled{false};
    double _progress = 0.0;
    QString _progressText;
    bool _started = false;
    bool _finished = false;
    QString _errorText;
};

// A run with its own progress record (anything with fraction() and text())
// and its outcome.
template<typename Progress, typename Outcome>
class TypedWorkRun : public WorkRun
{
public:
    using WorkRun::WorkRun;

    // The run's own calls.
    void start()
    {
        _last = Progress();
        _outcome.reset();
        markStarted();
    }
    void report(const Progress &progress)
    {
        _last = progress;
        setProgress(progress.fraction(), progress.text());
    }
    void finish(Outcome outcome)
    {
        _outcome = std::move(outcome);
        markFinished();
    }
    void fail(const QString &error) { markFinished(error); }

    // The last progress reported; a default record before the first.
    const Progress &lastProgress() const { return _last; }
    // Present once the run has finished with an outcome.
    const std::optional<Outcome> &outcome() const { return _outcome; }

private:
    Progress _last;
    std::optional<Outcome> _outcome;
};
