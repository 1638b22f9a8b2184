#pragma once

#include "dtos/analysis_question_dto.h"
#include "services/api_service.h"
#include "services/config_records.h"
#include "ui/app_context.h"

#include <QList>
#include <QWidget>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ConfirmDialog;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QuestionListModel;
class QuestionListView;
class QVBoxLayout;
class QuestionEditorDialog;

// The analysis questions of one layer and one of its photo fields: pick the
// pair, then add, edit and delete its questions. The photo fields come from
// the GIS service through a client of the screen's own.
class QuestionConfigScreen : public QWidget
{
    Q_OBJECT

public:
    explicit QuestionConfigScreen(AppContext context, QWidget *parent = nullptr);
    ~QuestionConfigScreen() override;

    // Replaces the screen's GIS client with one under these limits.
    void setApiLimits(ApiLimits limits);

    bool isLoading() const { return _loading; }
    const QList<LayerConfig> &layers() const { return _layers; }
    std::optional<QString> selectedField() const { return _selectedField; }
    const QStringList &fieldNames() const { return _fieldNames; }
    const QList<AnalysisQuestionDto> &questions() const { return _questions; }

    QComboBox *layerBox() const { return _layerBox; }
    QComboBox *fieldBox() const { return _fieldBox; }
    QPushButton *addButton() const { return _addButton; }
    QLabel *countLabel() const { return _countLabel; }
    // One card per question shown, in list order.
    QList<QWidget *> cards() const;
    QToolButton *editButton(int position) const;
    QToolButton *deleteButton(int position) const;

signals:
    void editorOpened(QuestionEditorDialog *dialog);
    void deleteConfirmOpened(ConfirmDialog *dialog);
    // After each load of layers, fields or questions ends, whatever its outcome.
    void loadFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QFrame *_buildSelectionCard();
    QWidget *_buildEmptyPage();
    QCoro::Task<> _loadLayers();
    QCoro::Task<> _loadAvailableFields();
    QCoro::Task<> _loadQuestions();
    QCoro::Task<> _addQuestion();
    QCoro::Task<> _editQuestion(AnalysisQuestionDto question);
    QCoro::Task<> _saveQuestion(AnalysisQuestionDto question);
    QCoro::Task<> _deleteQuestion(AnalysisQuestionDto question);
    QCoro::Task<std::optional<AnalysisQuestionDto>> _openEditor(std::optional<AnalysisQuestionDto> question,
                                                                qint64 orderIndex);
    // Where focus goes once a dialog the screen opened has closed.
    std::function<void()> _focusReturn();
    void _chooseLayer(int index);
    void _chooseField(int index);
    void _fillFieldBox();
    void _rebuildCards();
    void _refresh();
    bool _isShown() const;

    AppContext _context;
    // Limits for the GIS client of a field list; the session's when unset.
    std::optional<ApiLimits> _apiLimits;
    QList<LayerConfig> _layers;
    std::optional<LayerConfig> _selectedLayer;
    std::optional<QString> _selectedField;
    QStringList _fieldNames;
    QList<std::pair<QString, QString>> _fieldCaptions;
    QList<AnalysisQuestionDto> _questions;
    bool _loading = false;

    QComboBox *_layerBox;
    QComboBox *_fieldBox;
    QLabel *_countLabel;
    QPushButton *_addButton;
    QStackedWidget *_body;
    QuestionListModel *_model;
    QuestionListView *_list;
};
