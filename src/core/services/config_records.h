/*
 * Plain value records for the layers and model settings read from config.json, each compared
 * member by member through its defaulted ==.
 */
#pragma once

#include <QList>
#include <QString>

// A map layer that can be imported, as listed in assets/config.json.
struct LayerConfig
{
    qint64 layerId = 0;
    QString name;
    QString labelField;
    // Kept when a layer entry in config.json has no primaryField.
    QString primaryField = QStringLiteral("geoloomfid");
    QString searchCaption;

    bool operator==(const LayerConfig &other) const = default;
};

struct OpenRouterModelConfig
{
    QString id;
    QString name;
    QString description;

    bool operator==(const OpenRouterModelConfig &other) const = default;
};

struct OpenRouterConfig
{
    QString apiKey;
    QList<OpenRouterModelConfig> models;
    QString defaultModel;

    bool operator==(const OpenRouterConfig &other) const = default;
};
