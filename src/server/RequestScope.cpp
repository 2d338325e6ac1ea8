/*
 * A per-thread stack: each scope links to the previous innermost one through FOuter and restores
 * it on destruction, so scopes must end in reverse order.
 */
#include "server/RequestScope.h"

namespace varolan {

namespace {

thread_local RequestScope* tInnermost = nullptr;

}  // namespace

RequestScope::RequestScope(std::function<bool()> stillWanted)
    : FOuter(tInnermost), FStillWanted(std::move(stillWanted)) {
    tInnermost = this;
}

RequestScope::~RequestScope() {
    tInnermost = FOuter;
}

std::function<bool()> RequestScope::Current() {
    return tInnermost ? tInnermost->FStillWanted : std::function<bool()>();
}

}  // namespace varolan
