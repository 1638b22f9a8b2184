#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh directory per test, removed afterwards.
class TestDir
{
public:
    TestDir() { _dir.setAutoRemove(true); }
    QString path() const { return _dir.path(); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};
