// The model's reply: the OpenRouter body decoded to the answer object, and
// the answers mapped back to one question of each answer type.
#include "fuzz_support.h"

#include "base/app_error.h"
#include "services/openrouter_service.h"
#include "utils/json_schema_generator.h"

#include <nlohmann/json.hpp>

namespace {

QList<AnalysisQuestionEntity> questions()
{
    QList<AnalysisQuestionEntity> list;
    qint64 id = 1;
    for (const char *type : {"boolean", "enum", "number", "text"}) {
        AnalysisQuestionEntity question;
        question.id = id;
        question.layerId = 7;
        question.fieldName = QStringLiteral("photo");
        question.questionLabel = QStringLiteral("Question %1").arg(id);
        question.promptTemplate = QStringLiteral("Prompt %1").arg(id);
        question.answerType = QString::fromLatin1(type);
        if (question.isEnum())
            question.enumOptions = QStringList{QStringLiteral("good"), QStringLiteral("bad")};
        question.orderIndex = id;
        list.append(question);
        ++id;
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QList<AnalysisQuestionEntity> asked = questions();
    // Malformed replies are refused with an AppError; any other exception is
    // a fault of the reader and ends the run. The reply body as the service
    // would hand it over...
    try {
        const nlohmann::ordered_json answer =
            OpenRouterService::parseAnalysisReply(QString::fromUtf8(FuzzSupport::bytesOf(data, size)));
        JsonSchemaGenerator::parseResponse(answer, asked);
    } catch (const AppError &) {
    }
    // ...and the same bytes as the answer object itself.
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (!json.is_discarded()) {
        try {
            JsonSchemaGenerator::parseResponse(json, asked);
        } catch (const AppError &) {
        }
    }
    return 0;
}
