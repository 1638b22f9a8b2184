#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

// A database row as column name → value, in column order. A value is a
// qint64, a double, a QString or null (an invalid QVariant).
class RowMap
{
public:
    RowMap() = default;
    RowMap(std::initializer_list<std::pair<QString, QVariant>> entries)
        : _entries(entries)
    {
    }

    void set(const QString &column, const QVariant &value);
    // For a column known to be new (a row read from a statement); skips the
    // search that set() does.
    void append(const QString &column, const QVariant &value) { _entries.append({column, value}); }
    void reserve(qsizetype columns) { _entries.reserve(columns); }
    const QList<std::pair<QString, QVariant>> &entries() const { return _entries; }
    bool contains(const QString &column) const;
    QVariant value(const QString &column) const; // null when absent
    qsizetype size() const { return _entries.size(); }

    // Missing means: no value for the column, or null.
    bool isMissing(const QString &column) const;
    qint64 integer(const QString &column, qint64 whenMissing = 0) const;
    std::optional<qint64> optionalInteger(const QString &column) const;
    std::optional<double> optionalReal(const QString &column) const;
    std::optional<QString> optionalText(const QString &column) const;
    QString text(const QString &column, const QString &whenMissing = {}) const;

    bool operator==(const RowMap &other) const = default;

private:
    // nullptr when absent or null.
    const QVariant *_present(const QString &column) const;

    QList<std::pair<QString, QVariant>> _entries;
};

// Null-or-value helpers for building row maps.
QVariant toRowValue(const std::optional<QString> &value);
QVariant toRowValue(const std::optional<double> &value);
QVariant toRowValue(const std::optional<qint64> &value);
