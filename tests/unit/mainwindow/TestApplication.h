#pragma once
// The one QApplication of this test program, made on first use (offscreen, see tests.cmake).
#include <QApplication>

namespace varolan::test {

inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

}  // namespace varolan::test
