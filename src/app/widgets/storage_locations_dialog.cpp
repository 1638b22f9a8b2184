#include "widgets/storage_locations_dialog.h"

#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/notices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 500;

QLabel *pathLabel(const QString &path, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(path, parent);
    label->setObjectName(name);
    label->setProperty("role", "path");
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QToolButton *copyButton(const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(Icons::icon(QStringLiteral("content_copy"), AppTheme::brandBlue()));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

StorageLocationsDialog::StorageLocationsDialog(const QString &databasePath, const QString &photosPath,
                                               Notices &notices, QWidget *parent)
    : QDialog(parent)
    , _notices(notices)
    , _databasePath(pathLabel(databasePath, QStringLiteral("databasePath"), this))
    , _photosPath(pathLabel(photosPath, QStringLiteral("photosPath"), this))
    , _copyDatabase(copyButton(tr("Copy database path"), QStringLiteral("copyDatabasePath"), this))
    , _copyPhotos(copyButton(tr("Copy photo storage path"), QStringLiteral("copyPhotosPath"), this))
{
    setObjectName(QStringLiteral("storageLocationsDialog"));
    setWindowTitle(tr("Storage Locations"));
    setModal(true);
    setFixedWidth(kWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);

    auto *title = new QLabel(tr("Storage Locations"), this);
    title->setProperty("role", "dialogTitle");
    layout->addWidget(title);
    layout->addSpacing(6);

    const auto addSection = [&](const QString &heading, QLabel *path, QToolButton *copy) {
        auto *label = new QLabel(heading, this);
        label->setProperty("role", "heading");
        layout->addWidget(label);
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(path, 1);
        row->addWidget(copy, 0, Qt::AlignVCenter);
        layout->addLayout(row);
        layout->addSpacing(8);
    };
    addSection(tr("Database"), _databasePath, _copyDatabase);
    addSection(tr("Photos"), _photosPath, _copyPhotos);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setProperty("variant", "text");
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(_copyDatabase, &QToolButton::clicked, this,
            [this, databasePath] { _copy(databasePath, QStringLiteral("Database path copied to clipboard")); });
    connect(_copyPhotos, &QToolButton::clicked, this,
            [this, photosPath] { _copy(photosPath, QStringLiteral("Photo storage path copied to clipboard")); });
}

void StorageLocationsDialog::_copy(const QString &text, const QString &notice)
{
    QGuiApplication::clipboard()->setText(text);
    _notices.show(notice, Notices::Kind::Plain, kCopiedNoticeMs);
}
