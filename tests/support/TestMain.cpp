// Every suite runs under a QApplication on the offscreen platform, so widget
// code and the main thread's event loop behave as in the application.
#include "foundation/ChildProcess.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As in the application: a child closing a pipe must not end the process.
    scrivlet::ignoreBrokenPipeSignal();
    testing::InitGoogleTest(&argc, argv);
    // Re-executes the binary for death tests: Qt has threads running by now.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
