#pragma once

#include "entities/analysis_question_entity.h"

#include <QList>
#include <QString>

#include <optional>

class DatabaseService;

// The analysis questions of one layer's photo field, as the configuration
// screen and a photo's analysis tab work on them: list, add or edit, delete,
// move, and the check that a label is free. Throws what the database throws.
class QuestionService
{
public:
    explicit QuestionService(DatabaseService &database);

    // In question order.
    QList<AnalysisQuestionEntity> questions(qint64 layerId, const QString &fieldName);
    // A question with an id is updated; one without is added, and a label
    // its field already has is refused (DuplicateQuestionLabelError): a
    // replaced question would get a new id and orphan its stored answers.
    void save(const AnalysisQuestionEntity &question);
    void remove(qint64 id);
    // The two questions trade their order indexes; no other is renumbered.
    void swapOrder(const AnalysisQuestionEntity &first, const AnalysisQuestionEntity &second);
    // Whether another question of the field has this label (as stored); the
    // question with id exceptId does not count.
    bool labelTaken(qint64 layerId, const QString &fieldName, const QString &label, std::optional<qint64> exceptId);

private:
    DatabaseService *_database;
};
