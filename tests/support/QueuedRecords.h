#pragma once
// Reading what code under test posted to the message queue: every record taken, oldest first,
// flattened to one line of text so that tests compare plain strings.
#include <string>
#include <vector>

#include "runtime/MessageQueue.h"

namespace varolan::test {

// Every queued record, oldest first; the queue is empty afterwards.
std::vector<QueueRecord> TakeQueuedRecords();

// One record as text:
//   status "S|text|d|l", error "E|text|p|r|d|l" (flags 1/0: display, log, popup, raise),
//   short status "short|text", auto-renew text "renew|text", reader timer "timer|1",
//   renewal timer "renewtimer|1|ms", update "update|...", anything else "?".
std::string DescribeRecord(const QueueRecord& record);

// Every queued record, described.
std::vector<std::string> TakeQueueLines();

// The text of every queued record of one kind, oldest first; other records are dropped.
std::vector<std::string> TakeQueuedErrors();
std::vector<std::string> TakeQueuedStatus();

// Messages as the card and server tests compare them: "S:status", "E:error[|popup][|raise]",
// "SS:short status"; other records are dropped.
std::vector<std::string> DrainMessages();

}  // namespace varolan::test
