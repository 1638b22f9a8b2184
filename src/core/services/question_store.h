#pragma once

#include "entities/analysis_question_entity.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace SQLite {
class Database;
}

// The question rows of the database, over its one connection; DatabaseService
// hands its calls of this table here.
class QuestionStore
{
public:
    explicit QuestionStore(SQLite::Database &db)
        : _db(db)
    {
    }

    // Insert or replace on (layer, field, label), as the stored data has
    // always been written. New questions from users go through addQuestion.
    qint64 insertQuestion(const AnalysisQuestionEntity &question);
    // Inserts a new question and returns its id. A label that its layer and
    // field already have is refused with DuplicateQuestionLabelError and
    // nothing is stored, so the existing question keeps its id and answers.
    qint64 addQuestion(const AnalysisQuestionEntity &question);
    // Whether another question of the layer and field has this label
    // (exactly, as stored); the question with id exceptId does not count.
    bool questionLabelExists(qint64 layerId, const QString &fieldName, const QString &label,
                             std::optional<qint64> exceptId = std::nullopt);
    int updateQuestion(const AnalysisQuestionEntity &question);
    int deleteQuestion(qint64 id);
    QList<AnalysisQuestionEntity> getQuestionsForLayerAndField(qint64 layerId, const QString &fieldName);
    QList<AnalysisQuestionEntity> getAllQuestions();
    qint64 getAnalysisQuestionCount();

private:
    SQLite::Database &_db;
};
