/*
 * Applies the run handle's state changes, each followed by its signal. A second end report is
 * ignored.
 */
#include "base/work_run.h"

#include <QMetaObject>

WorkRun::WorkRun(QObject *parent)
    : QObject(parent)
{
}

void WorkRun::cancel()
{
    // exchange returns the previous value, so only the first caller goes on to emit.
    if (_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    QMetaObject::invokeMethod(
        this, [this] { emit cancelled(); }, Qt::AutoConnection);
}

void WorkRun::setProgress(double value, const QString &text)
{
    _progress = value;
    _progressText = text;
    emit progressChanged(value, text);
}

void WorkRun::markFinished(QString errorText)
{
    if (_finished)
        return;
    _finished = true;
    _errorText = std::move(errorText);
    emit finished();
}
