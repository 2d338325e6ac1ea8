#include "support/CoreApplication.h"

#include <gtest/gtest.h>

namespace varolan::test {

namespace {

QCoreApplication* gApplication = nullptr;

// Gone after the last test, not at exit, where Qt's own statics are already destroyed.
class ApplicationEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete gApplication;
        gApplication = nullptr;
    }
};
::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

QCoreApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!gApplication)
        gApplication = new QCoreApplication(argc, argv);
    return *gApplication;
}

}  // namespace varolan::test
