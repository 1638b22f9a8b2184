#include "entities/row_map.h"

#include "utils/app_error.h"

void RowMap::set(const QString &column, const QVariant &value)
{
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

bool RowMap::isMissing(const QString &column) const
{
    const QVariant v = value(column);
    return !v.isValid() || v.isNull();
}

qint64 RowMap::integer(const QString &column, qint64 whenMissing) const
{
    return optionalInteger(column).value_or(whenMissing);
}

std::optional<qint64> RowMap::optionalInteger(const QString &column) const
{
    if (isMissing(column))
        return std::nullopt;
    const QVariant v = value(column);
    bool ok = false;
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        return static_cast<qint64>(d);
    }
    const qint64 result = v.toLongLong(&ok);
    if (!ok)
        throw AppError(QStringLiteral("Column %1 does not hold an integer").arg(column));
    return result;
}

std::optional<double> RowMap::optionalReal(const QString &column) const
{
    if (isMissing(column))
        return std::nullopt;
    bool ok = false;
    const double result = value(column).toDouble(&ok);
    if (!ok)
        throw AppError(QStringLiteral("Column %1 does not hold a number").arg(column));
    return result;
}

std::optional<QString> RowMap::optionalText(const QString &column) const
{
    if (isMissing(column))
        return std::nullopt;
    return value(column).toString();
}

QString RowMap::text(const QString &column, const QString &whenMissing) const
{
    return optionalText(column).value_or(whenMissing);
}

QVariant toRowValue(const std::optional<QString> &value)
{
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
