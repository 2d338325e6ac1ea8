#pragma once
// Renewal scheduling that only counts the calls and answers as told.
#include "autorenew/AutoRenewalScheduling.h"

namespace varolan::test {

class CountingScheduling : public AutoRenewalScheduling {
  public:
    explicit CountingScheduling(int& calls) : FCalls(calls) {}
    bool scheduleAutoRenewal(TVarolanCard&) override {
        ++FCalls;
        return answer;
    }
    bool answer = true;

  private:
    int& FCalls;
};

}  // namespace varolan::test
