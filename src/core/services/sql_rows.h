/*
 * Builds INSERT OR REPLACE and UPDATE statements from a RowMap, and moves rows between RowMaps and
 * SQLite statements for record types that provide toMap and fromMap. Column names and placeholders
 * come from the same ordered entries that bindRow walks, so the nth placeholder receives the nth
 * entry's value. Reads take each column's name from the statement and turn its SQLite storage
 * class into a QVariant. Writes either run one statement or reuse a prepared statement for a batch
 * inside one transaction, and translated turns SQLiteCpp exceptions into AppError for callers.
 */
#pragma once

#include "base/app_error.h"
#include "entities/row_map.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <optional>
#include <string>

// Rows in and out of SQLite for the database's stores: values are always
// bound, statement failures become AppError.
namespace SqlRows {

inline std::string utf8(const QString &text)
{
    // The explicit length keeps any embedded NUL characters that a C-string conversion would cut
    // off.
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Column names come from the records' own row maps, never from outside input;
// values are always bound.
inline std::string columnList(const RowMap &row)
{
    std::string columns;
    // Walks the entries in the row's order; bindRow walks the same order, which keeps names and
    // placeholders aligned.
    for (const auto &[column, value] : row.entries()) {
        if (!columns.empty())
            columns += ", ";
        columns += utf8(column);
    }
    return columns;
}

inline std::string insertOrReplaceSql(const char *table, const RowMap &row)
{
    std::string placeholders;
    // One placeholder per entry: a row with id and name gives INSERT OR REPLACE INTO t (id, name)
    // VALUES (?, ?).
    for (qsizetype i = 0; i < row.size(); ++i)
        placeholders += i == 0 ? "?" : ", ?";
    return std::string("INSERT OR REPLACE INTO ") + table + " (" + columnList(row) + ") VALUES (" + placeholders + ")";
}

inline std::string updateByIdSql(const char *table, const RowMap &row)
{
    std::string assignments;
    for (const auto &[column, value] : row.entries()) {
        if (!assignments.empty())
            assignments += ", ";
        assignments += utf8(column) + " = ?";
    }
    // The id placeholder comes after all SET placeholders, at index row.size() + 1, where
    // updateById binds it; for {name, size} this gives UPDATE t SET name = ?, size = ? WHERE id =
    // ? with the id at index 3.
    return std::string("UPDATE ") + table + " SET " + assignments + " WHERE id = ?";
}

inline void bindValue(SQLite::Statement &statement, int index, const QVariant &value)
{
    // An invalid or null variant is stored as SQL NULL before its type is looked at.
    if (!value.isValid() || value.isNull()) {
        statement.bind(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Bool and every signed or small integer type are stored as a 64-bit integer; true becomes
        // 1.
        statement.bind(index, static_cast<int64_t>(value.toLongLong()));
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        statement.bind(index, static_cast<int64_t>(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        statement.bind(index, value.toDouble());
        return;
    // Any other type, strings included, is stored as UTF-8 text taken from toString.
    default:
        statement.bind(index, utf8(value.toString()));
        return;
    }
}

inline void bindRow(SQLite::Statement &statement, const RowMap &row)
{
    // SQLite parameter indices start at 1.
    int index = 1;
    for (const auto &[column, value] : row.entries())
        bindValue(statement, index++, value);
}

inline QStringList columnNames(const SQLite::Statement &statement)
{
    QStringList names;
    // Read once per statement, so every row read can reuse the names.
    const int count = statement.getColumnCount();
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(QString::fromUtf8(statement.getColumnName(i)));
    return names;
}

inline RowMap readRow(const SQLite::Statement &statement, const QStringList &names)
{
    RowMap row;
    row.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        const SQLite::Column column = statement.getColumn(i);
        // Text and blob columns both fall to the default branch and are read as UTF-8 text of
        // getBytes length.
        switch (column.getType()) {
        case SQLITE_INTEGER:
            row.append(names[i], QVariant(static_cast<qint64>(column.getInt64())));
            break;
        case SQLITE_FLOAT:
            row.append(names[i], QVariant(column.getDouble()));
            break;
        case SQLITE_NULL:
            row.append(names[i], QVariant());
            break;
        default:
            row.append(names[i], QString::fromUtf8(column.getText(), column.getBytes()));
            break;
        }
    }
    return row;
}

template<typename Record>
QList<Record> readAll(SQLite::Statement &statement)
{
    const QStringList names = columnNames(statement);
    QList<Record> records;
    // Steps until SQLite reports no more rows; an empty result gives an empty list.
    while (statement.executeStep())
        records.append(Record::fromMap(readRow(statement, names)));
    return records;
}

template<typename Record>
std::optional<Record> readFirst(SQLite::Statement &statement)
{
    // Only the first row is read, and the statement is left positioned on it.
    if (!statement.executeStep())
        return std::nullopt;
    return Record::fromMap(readRow(statement, columnNames(statement)));
}

inline qint64 readCount(SQLite::Database &db, const char *sql)
{
    SQLite::Statement statement(db, sql);
    // A query with no row or a NULL result, such as MAX over an empty table, counts as 0.
    if (!statement.executeStep() || statement.isColumnNull(0))
        return 0;
    return statement.getColumn(0).getInt64();
}

// Statement failures reach callers as AppError, whose text the screens show.
template<typename Function>
auto translated(Function &&function) -> decltype(function())
{
    try {
        // Only SQLite::Exception is translated; other exceptions pass through unchanged.
        return function();
    } catch (const SQLite::Exception &error) {
        throw AppError(QString::fromUtf8(error.what()));
    }
}

// Runs one prepared INSERT OR REPLACE per row inside one transaction; the
// statement is prepared once and reused while the column list stays the same.
inline bool sameColumns(const RowMap &row, const QStringList &columns)
{
    // Names must match in the same order, because bound values follow entry order; the same
    // columns in another order need a new statement.
    if (row.size() != columns.size())
        return false;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (row.entries()[i].first != columns[i])
            return false;
    }
    return true;
}

template<typename Record>
void insertOrReplaceAll(SQLite::Database &db, const char *table, const QList<Record> &records)
{
    // The transaction rolls back when an exception leaves this function before the commit, so one
    // failing row undoes the whole batch.
    SQLite::Transaction transaction(db);
    std::unique_ptr<SQLite::Statement> statement;
    QStringList preparedColumns;
    for (const Record &record : records) {
        const RowMap row = record.toMap();
        // A new statement is prepared for the first row and whenever a row's columns differ from
        // the prepared list.
        if (!statement || !sameColumns(row, preparedColumns)) {
            statement = std::make_unique<SQLite::Statement>(db, insertOrReplaceSql(table, row));
            preparedColumns.clear();
            for (const auto &entry : row.entries())
                preparedColumns.append(entry.first);
        } else {
            // A reused statement must be reset after its last exec before it can run again; every
            // parameter is rebound below.
            statement->reset();
        }
        bindRow(*statement, row);
        statement->exec();
    }
    // The prepared statement is released before the commit.
    statement.reset();
    transaction.commit();
}

inline qint64 insertOne(SQLite::Database &db, const char *table, const RowMap &row)
{
    SQLite::Statement statement(db, insertOrReplaceSql(table, row));
    bindRow(statement, row);
    statement.exec();
    // For a replaced row, this is the rowid of the newly inserted row.
    return db.getLastInsertRowid();
}

inline int updateById(SQLite::Database &db, const char *table, const RowMap &row, const std::optional<qint64> &id)
{
    SQLite::Statement statement(db, updateByIdSql(table, row));
    bindRow(statement, row);
    // A record without id matches no row (id = NULL is never true).
    if (id)
        statement.bind(static_cast<int>(row.size()) + 1, static_cast<int64_t>(*id));
    else
        statement.bind(static_cast<int>(row.size()) + 1);
    // Returns the number of changed rows, which is 0 when no row has that id.
    return statement.exec();
}

} // namespace SqlRows
