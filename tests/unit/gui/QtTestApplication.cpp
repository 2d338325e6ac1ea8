/*
 * Owns the single QApplication of the test program: Application() creates it on first call, and
 * the registered gtest environment calls it before the first test and deletes it after the last.
 */
#include "unit/gui/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace varolan::test {

namespace {
QApplication* gApplication = nullptr;

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { Application(); }
    void TearDown() override {
        delete gApplication;
        gApplication = nullptr;
    }
};

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

QApplication& Application() {
    // QApplication keeps references to argc and argv for its whole life, so they are statics
    // rather than locals.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!gApplication)
        gApplication = new QApplication(argc, argv);
    return *gApplication;
}

}  // namespace varolan::test
