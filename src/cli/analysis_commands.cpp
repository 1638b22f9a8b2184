/*
 * Registers three command-line commands: questions, which lists, adds or removes the analysis
 * questions of a layer's photo field; analyze, which asks the model about one photo; and
 * analyze-batch, which works through a layer's photos with several requests at once. Each run
 * function reads its options from the parser, throws CliUsageError on bad input and returns an
 * exit status. The two analysis commands are coroutines that connect Ctrl-C from context.interrupt
 * to cancelling the requests or the batch, and those connections must end before the objects they
 * use go away. Results go to context.out; errors and progress go to context.err.
 */
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/terminal_progress.h"

#include "app_services.h"
#include "base/app_error.h"
#include "dtos/analysis_question_dto.h"
#include "mappers/analysis_question_mapper.h"
#include "platform/logging.h"
#include "services/analysis_service.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/openrouter_service.h"
#include "utils/question_rules.h"

#include <QElapsedTimer>

#include <unistd.h>

namespace {

// --model, else the configured default model.
QString modelOption(CliContext &context, const QCommandLineParser &parser)
{
    // A --model given as an empty string counts as absent, so it falls back to the default instead
    // of sending an empty model id.
    if (parser.isSet(QStringLiteral("model")) && !parser.value(QStringLiteral("model")).isEmpty())
        return parser.value(QStringLiteral("model"));
    const QString model = context.services.config().loadOpenRouterConfig().defaultModel;
    // There is no usable model when neither the option nor the configuration gives one, so this
    // stops with a usage error.
    if (model.isEmpty())
        throw CliUsageError(QStringLiteral("--model is required (no default model is configured)"));
    return model;
}

int listQuestions(CliContext &context, const QCommandLineParser &parser)
{
    const qint64 layerId = requiredIntegerOption(parser, QStringLiteral("layer"));
    const QString field = requiredTextOption(parser, QStringLiteral("field"));
    const QList<AnalysisQuestionDto> questions =
        AnalysisQuestionMapper::toDtoList(context.services.database().getQuestionsForLayerAndField(layerId, field));
    // An empty list is not an error: the message is printed and the exit status is 0.
    if (questions.isEmpty()) {
        context.out << "No questions configured for layer " << layerId << ", field " << field << '\n';
        return 0;
    }
    context.out << "Questions (" << questions.size() << ") for layer " << layerId << ", field " << field << ":\n";
    // Numbering is shown from 1; a question with no id prints id 0.
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const AnalysisQuestionDto &question = questions.at(i);
        context.out << i + 1 << ". " << question.questionLabel << "  [id " << question.id.value_or(0) << ", "
                    << question.answerTypeDisplay() << ", order " << question.orderIndex << "]\n";
        context.out << "   " << question.promptTemplate << '\n';
        // Options are printed only when the question holds them, which addQuestion arranges only
        // for enum questions.
        if (question.enumOptions)
            context.out << "   options: " << question.enumOptions->join(QStringLiteral(", ")) << '\n';
    }
    return 0;
}

int addQuestion(CliContext &context, const QCommandLineParser &parser)
{
    AnalysisQuestionDto question;
    question.layerId = requiredIntegerOption(parser, QStringLiteral("layer"));
    question.fieldName = requiredTextOption(parser, QStringLiteral("field"));
    question.questionLabel = requiredTextOption(parser, QStringLiteral("label"));
    question.promptTemplate = requiredTextOption(parser, QStringLiteral("prompt"));
    question.answerType = requiredTextOption(parser, QStringLiteral("type"));
    // A given but empty --field is rejected here.
    if (question.fieldName.isEmpty())
        throw CliUsageError(QStringLiteral("Please enter a field name"));
    // The type is checked first, so a wrong type gets the list of allowed types before any option
    // is looked at.
    if (!QuestionRules::answerTypes().contains(question.answerType))
        throw CliUsageError(
            QStringLiteral("--type must be one of %1").arg(QuestionRules::answerTypes().join(QStringLiteral(", "))));
    // Enum questions keep the cleaned options, even an empty list, and leave it to
    // QuestionRules::checked to judge them; any other type with an option left after cleaning is a
    // usage error.
    const QStringList options = QuestionRules::cleanOptions(parser.values(QStringLiteral("option")));
    if (question.isEnum())
        question.enumOptions = options;
    else if (!options.isEmpty())
        throw CliUsageError(QStringLiteral("--option is only for --type enum"));

    DatabaseService &database = context.services.database();
    // Added questions go after the ones already there.
    question.orderIndex = database.getQuestionsForLayerAndField(question.layerId, question.fieldName).size();
    question.createdAt = LocalDateTime::now();
    AnalysisQuestionEntity entity;
    try {
        // The editor's rules, with its words.
        entity = QuestionRules::checked(question.toEntity());
    } catch (const AppError &e) {
        // A rule broken in QuestionRules::checked becomes a usage error with the same text, minus
        // its prefix.
        throw CliUsageError(errorTextWithoutPrefix(e));
    }
    qint64 id = 0;
    // Only a duplicate label is handled here, with exit status 1 and nothing changed; other
    // database errors propagate to the caller.
    try {
        id = database.addQuestion(entity);
    } catch (const DuplicateQuestionLabelError &e) {
        // Replacing the other question would orphan its stored answers.
        context.error(errorTextWithoutPrefix(e));
        return 1;
    }
    context.out << "Added question " << id << " (" << AnalysisQuestionMapper::toDto(entity).answerTypeDisplay()
                << ", order " << entity.orderIndex << "): " << entity.questionLabel << '\n';
    return 0;
}

int removeQuestion(CliContext &context, const QCommandLineParser &parser)
{
    const qint64 id = requiredIntegerOption(parser, QStringLiteral("id"));
    // Zero rows deleted means no question has that id.
    if (context.services.database().deleteQuestion(id) == 0) {
        context.error(QStringLiteral("No question with id %1").arg(id));
        return CliStatus::kFailure;
    }
    context.out << "Removed question " << id << '\n';
    return 0;
}

QCoro::Task<int> runQuestions(CliContext &context, const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    // Only with exactly two positional arguments is the second one taken as the action; any other
    // count falls through to the usage error.
    const QString action = arguments.size() == 2 ? arguments.at(1) : QString();
    if (action == QLatin1String("list"))
        co_return listQuestions(context, parser);
    if (action == QLatin1String("add"))
        co_return addQuestion(context, parser);
    if (action == QLatin1String("remove"))
        co_return removeQuestion(context, parser);
    throw CliUsageError(
        QStringLiteral("Usage: vistaline-cli questions list|add|remove [options] (see questions --help)"));
}

QCoro::Task<int> runAnalyze(CliContext &context, const QCommandLineParser &parser)
{
    const qint64 attachmentId = requiredIntegerOption(parser, QStringLiteral("photo"));
    const QString model = modelOption(context, parser);
    const bool preview = parser.isSet(QStringLiteral("preview"));
    AppServices &services = context.services;
    DatabaseService &database = services.database();

    // Labels by question id, for printing the answers.
    QList<std::pair<qint64, QString>> labels;
    // Labels come from the questions of the photo's layer and field; a missing photo or one
    // without a description leaves the list empty.
    if (const auto photo = database.getPhoto(attachmentId); photo && photo->description) {
        for (const AnalysisQuestionEntity &question :
             database.getQuestionsForLayerAndField(photo->layerId, *photo->description))
            labels.append({question.id.value_or(0), question.questionLabel});
    }
    // Unknown ids print as "Question N".
    const auto labelOf = [&](qint64 questionId) {
        for (const auto &[id, label] : labels) {
            if (id == questionId)
                return label;
        }
        return QStringLiteral("Question %1").arg(questionId);
    };

    // Ctrl-C ends the request or the pause under way at once.
    context.interrupt.setCancellable(true);
    // The guard lives in this coroutine's frame: when it is destroyed at the end, the connection
    // goes with it, so a later Ctrl-C no longer cancels requests on this command's behalf.
    QObject guard;
    QObject::connect(&context.interrupt, &CliInterrupt::interrupted, &guard,
                     [&services](int) { services.openRouter().cancel(); });

    AnswerMap answers;
    // A preview returns its answers directly; a stored run returns nothing, so its answers are
    // read back from the database.
    if (preview) {
        answers = co_await services.analysis().testPhotoAnalysis(attachmentId, model);
    } else {
        co_await services.analysis().analyzeSinglePhoto(attachmentId, model);
        // Every analysis adds rows: per question, the newest row is this run's.
        const QList<AnalysisResultEntity> results = database.getResultsForPhoto(attachmentId);
        // Only questions in labels are read back, so when labels is empty no answers are printed
        // and the count is 0.
        for (const auto &[questionId, label] : labels) {
            const AnalysisResultEntity *newest = nullptr;
            for (const AnalysisResultEntity &result : results) {
                // The highest id is the newest row: with rows 4 and 9 for one question, the answer
                // of row 9 is printed.
                if (result.questionId == questionId && (!newest || result.id > newest->id))
                    newest = &result;
            }
            if (newest)
                answers.append(std::make_pair(questionId, newest->answer));
        }
    }
    for (const auto &[questionId, answer] : answers)
        context.out << Logging::printable(labelOf(questionId)) << ": " << Logging::printable(answerText(answer))
                    << '\n';
    if (preview)
        context.out << "Preview only: " << answers.size() << " answers, nothing stored\n";
    else
        context.out << "Stored " << answers.size() << " answers for photo " << attachmentId << '\n';
    co_return 0;
}

QCoro::Task<int> runAnalyzeBatch(CliContext &context, const QCommandLineParser &parser)
{
    const qint64 layerId = requiredIntegerOption(parser, QStringLiteral("layer"));
    // An absent --field means every field of the layer; a --field given as an empty string is
    // passed on as an empty name.
    const std::optional<QString> field = parser.isSet(QStringLiteral("field"))
                                             ? std::optional<QString>(parser.value(QStringLiteral("field")))
                                             : std::nullopt;
    const bool onlyUnanalyzed = !parser.isSet(QStringLiteral("all"));
    // The range is checked before the cast to int at the analyzeBatch call, so the cast cannot
    // truncate.
    const qint64 parallel = optionalIntegerOption(parser, QStringLiteral("parallel")).value_or(1);
    if (parallel < 1 || parallel > AnalysisService::kMaxParallelRequests)
        throw CliUsageError(
            QStringLiteral("--parallel must be a number from 1 to %1").arg(AnalysisService::kMaxParallelRequests));
    const QString model = modelOption(context, parser);
    AnalysisService &analysis = context.services.analysis();

    // Progress is not a result: it goes to standard error, like log lines.
    TerminalProgress progress(context.err, ::isatty(STDERR_FILENO) == 1);
    // --quiet hides progress only; results and errors are still written.
    const auto showProgress = [&](double fraction, const QString &message) {
        if (!context.quiet)
            progress.update(fraction, message);
    };
    qint64 shownCurrent = 0;
    qint64 shownTotal = 0;
    // The lambda reads shownCurrent and shownTotal when it is called, so it always shows the
    // latest counts.
    const auto barText = [&] { return QStringLiteral("%1 of %2 photos").arg(shownCurrent).arg(shownTotal); };

    AnalysisBatchRun run;
    // The handler shows the last fraction, or -1 while no total is known, then cancels the run.
    // The connection is kept so it can be cut after the batch, because context.interrupt outlives
    // run and the locals this lambda refers to.
    const QMetaObject::Connection onInterrupt =
        QObject::connect(&context.interrupt, &CliInterrupt::interrupted, &context.interrupt, [&](int) {
            showProgress(shownTotal > 0 ? double(shownCurrent) / double(shownTotal) : -1,
                         QStringLiteral("Cancelling (Ctrl-C again stops at once)..."));
            run.cancel();
        });

    // Cancelling is allowed only once the handler above is connected.
    context.interrupt.setCancellable(true);
    // Told once Ctrl-C cancels gracefully.
    showProgress(-1, QStringLiteral("Starting analysis..."));
    QElapsedTimer clock;
    clock.start();
    AnalysisBatchOutcome outcome;
    QString failure;
    // Tied to run, so the connection ends when run is destroyed.
    QObject::connect(&run, &WorkRun::progressChanged, &run, [&] {
        shownCurrent = run.lastProgress().current;
        shownTotal = run.lastProgress().total;
        showProgress(shownTotal > 0 ? run.progress() : -1, barText());
    });
    try {
        // Errors thrown by starting the task or while awaiting it are both caught and kept as
        // text.
        auto running = analysis.analyzeBatch(field, layerId, model, run, onlyUnanalyzed, static_cast<int>(parallel));
        outcome = co_await std::move(running);
    } catch (const std::exception &e) {
        failure = errorTextWithoutPrefix(e);
    }
    // Cut before anything else, so a Ctrl-C from here on no longer reaches run.
    QObject::disconnect(onInterrupt);
    progress.finish();

    // isNull tells "no failure" apart from a failure whose text is empty. A failure after Ctrl-C
    // exits as interrupted rather than failed.
    if (!failure.isNull()) {
        context.error(QStringLiteral("Analysis failed: ") + failure);
        co_return context.interrupt.wasInterrupted() ? CliStatus::kInterrupted : CliStatus::kFailure;
    }
    const AnalysisBatchEntity &batch = outcome.batch;
    // Uses the batch's own duration, else this command's clock. Whole seconds are printed:
    // 2,500,000 µs prints as 2.
    const qint64 micros = batch.durationMicroseconds().value_or(clock.nsecsElapsed() / 1000);
    context.out << "Batch " << batch.status << ": " << batch.photosAnalyzed << " photos analyzed";
    // The trailing comma sets off the count of failures before " in".
    if (outcome.photosFailed > 0)
        context.out << ", " << outcome.photosFailed << " failed,";
    context.out << " in " << micros / 1000000 << " seconds\n";
    if (outcome.photosSkipped > 0)
        context.out << outcome.skippedText() << '\n';
    if (batch.status == QLatin1String("cancelled"))
        context.out << outcome.stoppedText() << '\n';
    // Standard output is flushed before the errors go to standard error, so on a shared terminal
    // they come out after the summary.
    context.out.flush();
    if (outcome.photosFailed > 0) {
        // Singular or plural by count: 1 gives "1 photo could not be analyzed".
        context.error(QStringLiteral("%1 %2 could not be analyzed; first errors:")
                          .arg(outcome.photosFailed)
                          .arg(outcome.photosFailed == 1 ? QStringLiteral("photo") : QStringLiteral("photos")));
        for (const QString &error : std::as_const(outcome.errors))
            context.err << "  " << Logging::printable(error) << '\n';
        context.err.flush();
    }
    // A cancelled batch exits as interrupted, even when some photos also failed.
    if (batch.status == QLatin1String("cancelled"))
        co_return CliStatus::kInterrupted;
    co_return outcome.photosFailed > 0 ? CliStatus::kFailure : CliStatus::kSuccess;
}

} // namespace

void registerAnalysisCommands(CliRegistry &registry)
{
    // Each command gives its name, usage line, description, a function that adds its options to
    // the parser, and its run function.
    registry.append(CliCommand{
        QStringLiteral("questions"),
        QStringLiteral("questions list|add|remove --layer ID --field F [--label L --prompt P --type T [--option O …]] "
                       "[--id N]"),
        QStringLiteral("List, add (--label, --prompt, --type boolean|enum|number|text, --option per enum option) or "
                       "remove (--id) the analysis questions of a layer's photo field"),
        [](QCommandLineParser &parser) {
            parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list, add or remove"));
            parser.addOptions({
                {QStringLiteral("layer"), QStringLiteral("the layer id"), QStringLiteral("ID")},
                {QStringLiteral("field"), QStringLiteral("the photo field name, exactly as photos name it"),
                 QStringLiteral("F")},
                {QStringLiteral("label"), QStringLiteral("the question's label (add)"), QStringLiteral("L")},
                {QStringLiteral("prompt"), QStringLiteral("what the model should look at (add)"), QStringLiteral("P")},
                {QStringLiteral("type"), QStringLiteral("boolean, enum, number or text (add)"), QStringLiteral("T")},
                {QStringLiteral("option"), QStringLiteral("one allowed answer of an enum question; repeat (add)"),
                 QStringLiteral("O")},
                {QStringLiteral("id"), QStringLiteral("the question's id (remove)"), QStringLiteral("N")},
            });
        },
        &runQuestions,
    });
    // analyze needs --photo; --model is resolved by modelOption.
    registry.append(CliCommand{
        QStringLiteral("analyze"),
        QStringLiteral("analyze --photo ID [--model M] [--preview]"),
        QStringLiteral("Ask the model the questions of one photo and print the answers; --preview stores nothing"),
        [](QCommandLineParser &parser) {
            parser.addOptions({
                {QStringLiteral("photo"), QStringLiteral("the photo's attachment id"), QStringLiteral("ID")},
                {QStringLiteral("model"), QStringLiteral("the model id (default: the configured default model)"),
                 QStringLiteral("M")},
                {QStringLiteral("preview"), QStringLiteral("print the answers without storing them")},
            });
        },
        &runAnalyze,
    });
    // --parallel's help text states the same upper limit that runAnalyzeBatch checks.
    registry.append(CliCommand{
        QStringLiteral("analyze-batch"),
        QStringLiteral("analyze-batch --layer ID [--field F] [--all] [--model M] [--parallel N]"),
        QStringLiteral("Analyse the photos of a layer (of one photo field with --field) that have no answers yet, or "
                       "all of them with --all, up to N at once; Ctrl-C ends the requests under way and stops; exits "
                       "1 when any photo failed"),
        [](QCommandLineParser &parser) {
            parser.addOptions({
                {QStringLiteral("layer"), QStringLiteral("the layer id"), QStringLiteral("ID")},
                {QStringLiteral("field"), QStringLiteral("only photos of this photo field (exact name)"),
                 QStringLiteral("F")},
                {QStringLiteral("all"), QStringLiteral("also photos that already have answers")},
                {QStringLiteral("parallel"),
                 QStringLiteral("photos analysed at once, 1 to %1 (default 1)")
                     .arg(AnalysisService::kMaxParallelRequests),
                 QStringLiteral("N")},
                {QStringLiteral("model"), QStringLiteral("the model id (default: the configured default model)"),
                 QStringLiteral("M")},
            });
        },
        &runAnalyzeBatch,
    });
}
