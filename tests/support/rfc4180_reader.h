#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A strict RFC 4180 reader for checking written CSV: records end in CRLF
// (the last one too), a field is either bare (no comma, quote, CR or LF) or
// wholly quoted with inner quotes doubled. Anything else throws, so a
// writer that quotes too little or ends lines with a bare LF fails here.
inline QList<QStringList> readRfc4180(const QByteArray &bytes)
{
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    auto fail = [&](const char *what) {
        throw std::runtime_error(std::string(what) + " at byte " + std::to_string(i));
    };
    if (n == 0)
        return records;
    while (i < n) {
        field.clear();
        if (bytes[i] == '"') {
            ++i;
            while (true) {
                if (i >= n)
                    fail("unterminated quoted field");
                if (bytes[i] == '"') {
                    if (i + 1 < n && bytes[i + 1] == '"') {
                        field.append('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.append(bytes[i++]);
            }
        } else {
            while (i < n && bytes[i] != ',' && bytes[i] != '\r' && bytes[i] != '\n') {
                if (bytes[i] == '"')
                    fail("quote inside a bare field");
                field.append(bytes[i++]);
            }
        }
        record.append(QString::fromUtf8(field));
        if (i < n && bytes[i] == ',') {
            ++i;
            continue;
        }
        if (i + 1 < n && bytes[i] == '\r' && bytes[i + 1] == '\n') {
            i += 2;
            records.append(record);
            record.clear();
            continue;
        }
        fail("expected a comma or CRLF");
    }
    if (!record.isEmpty())
        fail("last record without CRLF");
    return records;
}
