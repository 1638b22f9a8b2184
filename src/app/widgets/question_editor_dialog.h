#pragma once

#include "dtos/analysis_question_dto.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

#include "services/question_service.h"
class EnumOptionsEditor;
class Notices;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TextArea;
class TextField;

// Writes or changes one analysis question. Stores nothing: "Save" closes the
// dialog with the finished question, which its caller inserts or updates.
class QuestionEditorDialog : public QDialog
{
    Q_OBJECT

public:
    // True when the label (trimmed) already belongs to another question of
    // the same layer and field.
    using LabelCheck = std::function<bool(const QString &label)>;

    static constexpr int kColumnWidth = 600;

    QuestionEditorDialog(std::optional<AnalysisQuestionDto> question, qint64 layerId, QString fieldName,
                         qint64 orderIndex, Notices &notices, QWidget *parent = nullptr);

    void setLabelCheck(LabelCheck check) { _labelTaken = std::move(check); }

    // The check against the stored questions of a layer and field, leaving
    // out the question being edited (id). A failing read counts as free: the
    // save that follows meets the same failure and reports it.
    static LabelCheck storedLabelCheck(QuestionService questions, qint64 layerId, QString fieldName,
                                       std::optional<qint64> id);

    // The finished question after "Save"; nothing before, or after "Cancel".
    const std::optional<AnalysisQuestionDto> &question() const { return _result; }

    TextField *labelField() const { return _labelController; }
    TextArea *promptField() const { return _promptController; }
    QComboBox *typeBox() const { return _typeBox; }
    // Present only while the answer type is "enum".
    EnumOptionsEditor *optionsEditor() const { return _optionsEditor; }
    QPushButton *saveButton() const { return _saveButton; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QString answerType() const { return _answerType; }
    QStringList options() const { return _options; }

    // The answer-type drop-down's items: shown text, stored value.
    static QList<std::pair<QString, QString>> answerTypeItems();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QVBoxLayout *_buildTypeColumn();
    void _buildButtons(QVBoxLayout *layout);
    void _save();
    bool _validate();
    void _setAnswerType(const QString &type);
    void _fitToContent();
    // Moves (and if need be shortens) the dialog so that all of it, its
    // buttons included, is on its screen.
    void _keepOnScreen();

    std::optional<AnalysisQuestionDto> _question;
    qint64 _layerId;
    QString _fieldName;
    qint64 _orderIndex;
    Notices &_notices;
    LabelCheck _labelTaken;
    QString _answerType;
    QStringList _options;
    std::optional<AnalysisQuestionDto> _result;

    QScrollArea *_scroll;
    QWidget *_column;
    TextField *_labelController;
    TextArea *_promptController;
    QComboBox *_typeBox;
    QWidget *_optionsSection;
    QVBoxLayout *_optionsLayout;
    EnumOptionsEditor *_optionsEditor = nullptr;
    QPushButton *_cancelButton;
    QPushButton *_saveButton;
};
