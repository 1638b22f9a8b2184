#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class ImportService;

// The import dialog's state that lives on the home screen, so that it
// outlasts the dialog's redraws and the dialog itself.
struct ImportDialogState
{
    QString areaFilter;
    bool importing = false;
    QString status;
    double progress = 0.0; // 0..1
    // The download phase's photo counts (k of M); M is 0 before it.
    qint64 photosDone = 0;
    qint64 photosTotal = 0;
    std::shared_ptr<ImportService> runningImport;
    // The home screen's redraw, called whenever the state changes.
    std::function<void()> onChanged;

    void changed() const
    {
        if (onChanged)
            onChanged();
    }
};
