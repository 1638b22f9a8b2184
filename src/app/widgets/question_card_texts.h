#pragma once

#include "theme/app_theme.h"
#include "ui/elided_label.h"

#include <QFont>
#include <QPalette>
#include <QString>
#include <QVBoxLayout>

// The text column of a question card, as the configuration screen and the
// photo dialog's analysis segment show it: the label in bold over the prompt
// in grey, each cut at two lines. Chips and results are added below by the
// caller.
inline QVBoxLayout *questionCardTexts(const QString &label, const QString &prompt)
{
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new ElidedLabel(label, 2);
    title->setObjectName(QStringLiteral("questionTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    title->setFont(titleFont);
    texts->addWidget(title);
    auto *promptLabel = new ElidedLabel(prompt, 2);
    promptLabel->setObjectName(QStringLiteral("questionPrompt"));
    promptLabel->setForegroundRole(QPalette::PlaceholderText);
    QPalette promptPalette = promptLabel->palette();
    promptPalette.setColor(QPalette::PlaceholderText, AppTheme::mutedText());
    promptLabel->setPalette(promptPalette);
    texts->addWidget(promptLabel);
    return texts;
}
