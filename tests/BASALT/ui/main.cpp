// The tests share one QGuiApplication on the offscreen platform: no display is
// needed, and text is drawn into images exactly as on screen.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "memory.h"

int main(int argc, char** argv) {
    // Test discovery runs this program without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    MemInit(MEM_NO_LIMIT, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
