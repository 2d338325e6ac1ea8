#pragma once
// The one Qt application object of a test program that needs an event loop (D-Bus signals,
// socket notifiers): made by the first call, gone after the last test.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>

#include "support/SanitizerSlowdown.h"

namespace varolan::test {

QCoreApplication& TestApplication();

// Runs the GUI thread's events until done() holds; false when the time ran out first.
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + timeout * kSanitizerSlowdown;
    QTimer wake;  // bounds each wait for events
    wake.start(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace varolan::test
