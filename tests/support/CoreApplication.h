#pragma once
// The one Qt application object of a test program that needs an event loop (D-Bus signals,
// socket notifiers): made by the first call, gone after the last test.
#include <QCoreApplication>

namespace varolan::test {

QCoreApplication& TestApplication();

}  // namespace varolan::test
