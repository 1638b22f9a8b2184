#pragma once

#include "entities/analysis_question_entity.h"
#include "entities/photo_entity.h"
#include "services/config_records.h"
#include "ui/app_context.h"
#include "utils/json_schema_generator.h"

#include <QList>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <optional>

class BusyButton;
class ConfirmDialog;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QuestionEditorDialog;
class QuestionListModel;
class StatePage;
class QuestionListView;

// The "Analysis" segment of the photo dialog: the questions of the photo's
// layer and photo field, edited and reordered in place, and a preview run of
// them on this photo with a chosen model whose answers are never stored.
class AnalysisTabWidget : public QWidget
{
    Q_OBJECT

public:
    // In the order they take precedence.
    enum View { NotLinkedView = 0, LoadingView, ErrorView, EmptyView, QuestionsView };

    AnalysisTabWidget(AppContext context, PhotoEntity photo, QWidget *parent = nullptr);

    // The text shown for a test answer to `question`.
    static QString formatAnswer(const nlohmann::ordered_json &value, const AnalysisQuestionEntity &question);

    View currentView() const;
    bool isLoading() const { return _loading; }
    bool isTesting() const { return _testing; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    const QList<AnalysisQuestionEntity> &questions() const { return _questions; }
    const std::optional<AnswerMap> &testAnswers() const { return _testAnswers; }
    const QList<OpenRouterModelConfig> &availableModels() const { return _models; }
    std::optional<QString> selectedModelId() const { return _selectedModelId; }

    QPushButton *addButton() const { return _addButton; }
    QPushButton *addFirstButton() const { return _addFirstButton; }
    QPushButton *cancelErrorButton() const { return _cancelErrorButton; }
    QPushButton *retryButton() const { return _retryButton; }
    QLabel *errorLabel() const { return _errorLabel; }
    QComboBox *modelBox() const { return _modelBox; }
    BusyButton *testButton() const { return _testButton; }
    QPushButton *clearResultsButton() const { return _clearButton; }
    QLabel *previewLabel() const { return _previewLabel; }
    // One card per question shown, in list order.
    QList<QWidget *> cards() const;
    QToolButton *moveUpButton(int position) const;
    QToolButton *moveDownButton(int position) const;
    QToolButton *editButton(int position) const;
    QToolButton *deleteButton(int position) const;
    // The shown test answer of the card; empty when it shows none.
    QString cardResult(int position) const;

signals:
    void editorOpened(QuestionEditorDialog *dialog);
    void deleteConfirmOpened(ConfirmDialog *dialog);
    // After each load ends, whatever its outcome.
    void loadFinished();
    // After each test run ends, whatever its outcome.
    void testFinished();

private:
    QCoro::Task<> _loadData();
    QCoro::Task<> _addQuestion();
    QCoro::Task<> _editQuestion(AnalysisQuestionEntity question);
    QCoro::Task<> _deleteQuestion(AnalysisQuestionEntity question);
    QCoro::Task<> _moveQuestion(int position, int direction);
    QCoro::Task<> _testQuestions();
    QCoro::Task<std::optional<AnalysisQuestionEntity>> _openEditor(std::optional<AnalysisQuestionEntity> question,
                                                                   qint64 orderIndex);

    QWidget *_buildNoFieldWarning();
    QWidget *_buildLoadingView();
    QWidget *_buildErrorView();
    QWidget *_buildEmptyState();
    QWidget *_buildQuestionsView();
    QFrame *_buildTestBand();
    void _rebuildCards();
    void _fillModelBox();
    void _refresh();
    bool _linked() const;
    bool _isShown() const;
    // Puts focus on `name` of the card at `position` (or the nearest card)
    // when focus was inside the tab.
    void _restoreFocus(const QString &name, int position);

    AppContext _context;
    PhotoEntity _photo;
    QList<AnalysisQuestionEntity> _questions;
    bool _loading = true;
    bool _testing = false;
    std::optional<QString> _errorMessage;
    std::optional<AnswerMap> _testAnswers;
    QList<OpenRouterModelConfig> _models;
    std::optional<QString> _selectedModelId;

    QStackedWidget *_views;
    QPushButton *_addButton = nullptr;
    QPushButton *_addFirstButton = nullptr;
    QPushButton *_cancelErrorButton = nullptr;
    QPushButton *_retryButton = nullptr;
    QLabel *_errorLabel = nullptr;
    StatePage *_emptyPage = nullptr;
    QLabel *_headerDetail = nullptr;
    QComboBox *_modelBox = nullptr;
    BusyButton *_testButton = nullptr;
    QPushButton *_clearButton = nullptr;
    QLabel *_previewLabel = nullptr;
    QuestionListModel *_model = nullptr;
    QuestionListView *_list = nullptr;
};
