/*
 * Runs the SQL of the analysis_questions table on the shared connection, each statement inside
 * translated. insertQuestion and updateQuestion go through SqlRows helpers with the entity's toMap
 * row. addQuestion builds its own INSERT so that it can turn a unique-constraint failure into
 * DuplicateQuestionLabelError. The reads return questions ordered by order_index.
 */
#include "services/question_store.h"

#include "platform/logging.h"
#include "services/sql_rows.h"
#include "utils/question_rules.h"

#include <SQLiteCpp/SQLiteCpp.h>

using namespace SqlRows;

qint64 QuestionStore::insertQuestion(const AnalysisQuestionEntity &question)
{
    return translated([&] { return insertOne(_db, "analysis_questions", question.toMap()); });
}

qint64 QuestionStore::addQuestion(const AnalysisQuestionEntity &question)
{
    return translated([&] {
        const RowMap row = question.toMap();
        std::string placeholders;
        // This makes one placeholder per column of the row map, so three columns give "?, ?, ?",
        // matching columnList and bindRow.
        for (qsizetype i = 0; i < row.size(); ++i)
            placeholders += i == 0 ? "?" : ", ?";
        SQLite::Statement statement(_db, "INSERT INTO analysis_questions (" + columnList(row) + ") VALUES ("
                                             + placeholders + ")");
        bindRow(statement, row);
        try {
            statement.exec();
        } catch (const SQLite::Exception &error) {
            // Only the unique-constraint code becomes DuplicateQuestionLabelError; any other
            // SQLite error is rethrown unchanged.
            if (error.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE)
                throw DuplicateQuestionLabelError();
            throw;
        }
        // getLastInsertRowid is read on the same connection right after exec, so it is this
        // insert's id.
        return static_cast<qint64>(_db.getLastInsertRowid());
    });
}

bool QuestionStore::questionLabelExists(qint64 layerId, const QString &fieldName, const QString &label,
                                        std::optional<qint64> exceptId)
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT COUNT(*) FROM analysis_questions WHERE layer_id = ?"
                                         " AND field_name = ? AND question_label = ? AND id IS NOT ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, utf8(fieldName));
        statement.bind(3, utf8(label));
        if (exceptId)
            statement.bind(4, static_cast<int64_t>(*exceptId));
        else
            statement.bind(4);
        // COUNT(*) always yields exactly one row, so the step's result is not checked.
        statement.executeStep();
        return statement.getColumn(0).getInt64() > 0;
    });
}

int QuestionStore::updateQuestion(const AnalysisQuestionEntity &question)
{
    // question.id is passed whether or not it is set; QuestionService calls this only for a
    // question that has an id.
    return translated([&] { return updateById(_db, "analysis_questions", question.toMap(), question.id); });
}

int QuestionStore::deleteQuestion(qint64 id)
{
    return translated([&] {
        SQLite::Statement statement(_db, "DELETE FROM analysis_questions WHERE id = ?");
        statement.bind(1, static_cast<int64_t>(id));
        // Returns the number of rows removed, 0 for an unknown id.
        return statement.exec();
    });
}

QList<AnalysisQuestionEntity> QuestionStore::getQuestionsForLayerAndField(qint64 layerId, const QString &fieldName)
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT * FROM analysis_questions WHERE layer_id = ? AND field_name = ?"
                                         " ORDER BY order_index ASC");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, utf8(fieldName));
        return readAll<AnalysisQuestionEntity>(statement);
    });
}

QList<AnalysisQuestionEntity> QuestionStore::getAllQuestions()
{
    return translated([&] {
        SQLite::Statement statement(
            _db, "SELECT * FROM analysis_questions ORDER BY layer_id ASC, field_name ASC, order_index ASC");
        return readAll<AnalysisQuestionEntity>(statement);
    });
}

qint64 QuestionStore::getAnalysisQuestionCount()
{
    return translated([&] { return readCount(_db, "SELECT COUNT(*) FROM analysis_questions"); });
}
