#pragma once

#include "entities/analysis_question_entity.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>

class QToolButton;
class QVBoxLayout;

// The questions of one layer's photo field in question order, with an
// optional result text per question (the analysis tab's test answers).
class QuestionListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { PromptRole = Qt::UserRole + 1, AnswerTypeRole, OptionsRole, ResultRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // With result texts by question id; questions without one show none.
    void setQuestions(QList<AnalysisQuestionEntity> questions, QHash<qint64, QString> results = {});
    const QList<AnalysisQuestionEntity> &questions() const { return _questions; }
    const AnalysisQuestionEntity &question(int row) const { return _questions.at(row); }
    QString result(int row) const;

private:
    QList<AnalysisQuestionEntity> _questions;
    QHash<qint64, QString> _results;
};

// One question as a card: its number, its label in bold over its prompt in
// grey, its answer type, and the buttons the screen asks for.
class QuestionCard : public QFrame
{
    Q_OBJECT

public:
    enum Part {
        PositionBadge = 0x1, // the number in a round badge
        TypeAsShown = 0x2,   // "Yes/No" rather than the stored "boolean"
        OptionsChip = 0x4,   // "Options: a, b" for a multiple-choice question
        MoveButtons = 0x8,   // up and down
        ResultRow = 0x10,    // "Test Result: …" under a divider, when there is one
    };
    Q_DECLARE_FLAGS(Parts, Part)

    QuestionCard(const QuestionListModel &model, int row, Parts parts, QWidget *parent = nullptr);

    QToolButton *moveUpButton() const { return _up; }
    QToolButton *moveDownButton() const { return _down; }
    QToolButton *editButton() const { return _edit; }
    QToolButton *deleteButton() const { return _remove; }
    // Its buttons in Tab order.
    QList<QWidget *> buttons() const;

signals:
    void editRequested();
    void deleteRequested();
    void moveRequested(int direction);

private:
    QToolButton *_button(const char *name, const QString &icon, const QColor &color, const QString &tip,
                         const QString &accessibleName, int iconSize);
    void _addResult(QVBoxLayout *outer, const QString &text);

    QToolButton *_up = nullptr;
    QToolButton *_down = nullptr;
    QToolButton *_edit = nullptr;
    QToolButton *_remove = nullptr;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(QuestionCard::Parts)

// The cards of a QuestionListModel in a column, rebuilt whenever the model
// changes; each card's requests come out with its row.
class QuestionListView : public QWidget
{
    Q_OBJECT

public:
    QuestionListView(QuestionListModel *model, QuestionCard::Parts parts, QWidget *parent = nullptr);

    QList<QWidget *> cards() const;
    QuestionCard *card(int row) const { return _cards.at(row); }
    qsizetype count() const { return _cards.size(); }
    // Puts the cards' buttons, in list order, after `previous` in the Tab
    // chain; returns the last of them (or `previous`).
    QWidget *chainTabOrder(QWidget *previous) const;
    // Focus to the button with this object name on the card at `row`
    // (clamped to the list), else to that card's edit button. False when
    // the list is empty.
    bool focusButton(const QString &name, int row) const;

signals:
    void editRequested(int row);
    void deleteRequested(int row);
    void moveRequested(int row, int direction);
    // After the cards have been made again.
    void rebuilt();

private:
    void _rebuild();

    QuestionListModel *_model;
    QuestionCard::Parts _parts;
    QVBoxLayout *_layout;
    QList<QuestionCard *> _cards;
};
