// The entry of every GUI test binary: one QApplication for the whole run,
// on the headless platform unless the caller chose another one.
#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/look/qt_language.hpp"

// The system's font configuration library keeps caches for the life of the
// process on purpose; the leak checker must not count them against us.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:FcPatternObjectInsertElt\n"
           "leak:libdbus\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    quorvane::qt_language::keep_c_numbers();
    return RUN_ALL_TESTS();
}
