/*
 * Passes the question screens' calls on to DatabaseService and adds two choices of its own. save
 * picks update or add by whether the question has an id. swapOrder writes two updates that
 * exchange order indexes.
 */
#include "services/question_service.h"

#include "services/database_service.h"

QuestionService::QuestionService(DatabaseService &database)
    : _database(&database)
{
}

QList<AnalysisQuestionEntity> QuestionService::questions(qint64 layerId, const QString &fieldName)
{
    return _database->getQuestionsForLayerAndField(layerId, fieldName);
}

void QuestionService::save(const AnalysisQuestionEntity &question)
{
    // An id makes this an update of that row; without one the question is added, and a taken label
    // throws there.
    if (question.id)
        _database->updateQuestion(question);
    else
        _database->addQuestion(question);
}

void QuestionService::remove(qint64 id)
{
    _database->deleteQuestion(id);
}

void QuestionService::swapOrder(const AnalysisQuestionEntity &first, const AnalysisQuestionEntity &second)
{
    // Both copies are built from the arguments' values rather than re-read, so the second update
    // still uses first's original index. The two updates are separate calls, with no transaction
    // around them here.
    _database->updateQuestion(first.copyWith(second.orderIndex));
    _database->updateQuestion(second.copyWith(first.orderIndex));
}

bool QuestionService::labelTaken(qint64 layerId, const QString &fieldName, const QString &label,
                                 std::optional<qint64> exceptId)
{
    return _database->questionLabelExists(layerId, fieldName, label, exceptId);
}
