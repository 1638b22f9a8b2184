#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// GoogleTest with a Qt application object, so that coroutines, timers,
// sockets and image plugins work in core tests.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
