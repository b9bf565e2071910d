// One QApplication on the offscreen platform for all tests, with the
// metric-compatible font the programs are laid out with everywhere; no display
// is needed, and text is drawn into images exactly as on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "memory.h"

int main(int argc, char** argv) {
    // Test discovery runs this program without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 8));
    MemInit(MEM_NO_LIMIT, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
