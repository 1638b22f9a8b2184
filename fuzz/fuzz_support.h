#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// What every target needs once: a Qt application (image plugins and codecs
// are found through it) and a silent log, so a run measures the code under
// test rather than the terminal.
namespace FuzzSupport {

inline void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void startGui()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(&quietMessages);
    static QGuiApplication app(argc, argv);
}

inline void startCore()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qInstallMessageHandler(&quietMessages);
    static QCoreApplication app(argc, argv);
}

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace FuzzSupport
