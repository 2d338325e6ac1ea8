/*
 * Drains the runtime's message queue for tests. TakeQueuedRecords pops records until TakeFirst
 * yields none, and every other function starts from it, so each call empties the queue.
 * DescribeRecord turns each record variant into a pipe-separated line with flags as 1 or 0. The
 * remaining functions filter or reformat the drained records and drop the kinds they do not cover.
 */
#include "support/QueuedRecords.h"

#include "runtime/RuntimeState.h"

namespace varolan::test {

namespace {
std::string Flag(bool value) {
    return value ? "1" : "0";
}
}  // namespace

std::vector<QueueRecord> TakeQueuedRecords() {
    std::vector<QueueRecord> out;
    // Loops until TakeFirst returns an empty optional.
    while (std::optional<QueueRecord> record = Runtime().messageQueue.TakeFirst())
        out.push_back(std::move(*record));
    return out;
}

std::string DescribeRecord(const QueueRecord& record) {
    if (auto* s = std::get_if<TStatusInfo>(&record))
        return "S|" + s->status + "|" + Flag(s->display) + "|" + Flag(s->log);
    if (auto* e = std::get_if<TErrorInfo>(&record))
        return "E|" + e->error + "|" + Flag(e->popupError) + "|" + Flag(e->raiseServerError) + "|" +
               Flag(e->display) + "|" + Flag(e->log);
    if (auto* t = std::get_if<TShortStatusInfo>(&record))
        return "short|" + t->shortStatus;
    if (auto* a = std::get_if<TAutoRenewInfo>(&record))
        return "renew|" + a->autorenewStatus;
    // A pending soon request wins over the enabled flag: soonMs 50 gives timer|soon whatever
    // enabled is.
    if (auto* p = std::get_if<TPCSCTimerInfo>(&record))
        return p->soonMs > 0 ? "timer|soon" : "timer|" + Flag(p->enabled);
    if (auto* r = std::get_if<TAutoRenewTimerInfo>(&record))
        return "renewtimer|" + Flag(r->enabled) + "|" + std::to_string(r->interval);
    if (auto* u = std::get_if<TUpdateInfo>(&record))
        return "update|" + Flag(u->updateAvailabe) + "|" + u->newVersion + "|" + u->error;
    // Covers any variant alternative not matched above.
    return "?";
}

std::vector<std::string> TakeQueueLines() {
    std::vector<std::string> out;
    for (const QueueRecord& record : TakeQueuedRecords())
        out.push_back(DescribeRecord(record));
    return out;
}

std::vector<std::string> TakeQueuedErrors() {
    std::vector<std::string> out;
    // Records of other kinds are still taken off the queue, so later calls cannot see them.
    for (const QueueRecord& record : TakeQueuedRecords()) {
        if (auto* e = std::get_if<TErrorInfo>(&record))
            out.push_back(e->error);
    }
    return out;
}

std::vector<std::string> TakeQueuedStatus() {
    std::vector<std::string> out;
    for (const QueueRecord& record : TakeQueuedRecords()) {
        if (auto* s = std::get_if<TStatusInfo>(&record))
            out.push_back(s->status);
    }
    return out;
}

std::vector<std::string> DrainMessages() {
    std::vector<std::string> out;
    for (const QueueRecord& record : TakeQueuedRecords()) {
        if (auto* s = std::get_if<TStatusInfo>(&record)) {
            out.push_back("S:" + s->status);
        } else if (auto* e = std::get_if<TErrorInfo>(&record)) {
            // For example, an error with popupError set and raiseServerError clear gives
            // E:text|popup.
            out.push_back("E:" + e->error + (e->popupError ? "|popup" : "") +
                          (e->raiseServerError ? "|raise" : ""));
        } else if (auto* ss = std::get_if<TShortStatusInfo>(&record)) {
            out.push_back("SS:" + ss->shortStatus);
        }
    }
    return out;
}

}  // namespace varolan::test
