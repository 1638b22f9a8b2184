#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The kinds of answer a question asks for. Stored, sent and compared as their
// texts ("boolean", "enum", "number", "text"); a question keeps any other
// text it was stored with (written by hand into the database), and such a
// question has no type.
enum class AnswerType { Boolean, Enum, Number, Text };

namespace AnswerTypes {

QString text(AnswerType type);
// The type a stored text names; nullopt for any other text.
std::optional<AnswerType> fromText(const QString &text);
// The four texts, in the order the editor offers them.
QStringList texts();

} // namespace AnswerTypes
