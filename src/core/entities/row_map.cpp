/*
 * Stores a row as an ordered list of column/value pairs and searches it linearly by name, the
 * first match winning. The typed readers go through _present, which treats an absent column and a
 * null value alike, then convert the value or throw AppError when it cannot be converted.
 */
#include "entities/row_map.h"

#include "base/app_error.h"

void RowMap::set(const QString &column, const QVariant &value)
{
    // An existing column is replaced in place, so it keeps its position; only a new column goes to
    // the end.
    for (auto &entry : _entries) {
        if (entry.first == column) {
            entry.second = value;
            return;
        }
    }
    _entries.append({column, value});
}

bool RowMap::contains(const QString &column) const
{
    for (const auto &entry : _entries) {
        if (entry.first == column)
            return true;
    }
    return false;
}

QVariant RowMap::value(const QString &column) const
{
    for (const auto &entry : _entries) {
        if (entry.first == column)
            return entry.second;
    }
    return {};
}

const QVariant *RowMap::_present(const QString &column) const
{
    for (const auto &entry : _entries) {
        if (entry.first == column)
            return entry.second.isNull() ? nullptr : &entry.second;
    }
    return nullptr;
}

bool RowMap::isMissing(const QString &column) const
{
    return _present(column) == nullptr;
}

qint64 RowMap::integer(const QString &column, qint64 whenMissing) const
{
    // whenMissing covers only a missing value; a present value that is not an integer still
    // throws.
    return optionalInteger(column).value_or(whenMissing);
}

std::optional<qint64> RowMap::optionalInteger(const QString &column) const
{
    const QVariant *v = _present(column);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::LongLong)
        return v->toLongLong();
    // A double is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v->typeId() == QMetaType::Double)
        return static_cast<qint64>(v->toDouble());
    // Any other type goes through QVariant conversion: the text "42" gives 42, while "4.2" or
    // "abc" throws.
    bool ok = false;
    const qint64 result = v->toLongLong(&ok);
    if (!ok)
        throw AppError(QStringLiteral("Column %1 does not hold an integer").arg(column));
    return result;
}

std::optional<double> RowMap::optionalReal(const QString &column) const
{
    const QVariant *v = _present(column);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const double result = v->toDouble(&ok);
    if (!ok)
        throw AppError(QStringLiteral("Column %1 does not hold a number").arg(column));
    return result;
}

std::optional<QString> RowMap::optionalText(const QString &column) const
{
    const QVariant *v = _present(column);
    if (!v)
        return std::nullopt;
    // Any present value becomes text through QVariant, so a qint64 7 reads as "7".
    return v->toString();
}

QString RowMap::text(const QString &column, const QString &whenMissing) const
{
    return optionalText(column).value_or(whenMissing);
}

QVariant toRowValue(const std::optional<QString> &value)
{
    // nullopt becomes an invalid QVariant, which _present treats as null, so the column reads back
    // as missing.
    return value ? QVariant(*value) : QVariant();
}

QVariant toRowValue(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant toRowValue(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant();
}
