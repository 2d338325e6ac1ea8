#pragma once
// The in-memory status log, never written to disk. It keeps its newest lines within a bound
// (a long-running agent, or anything that makes it write many lines, must not grow it without
// end); the lines it drops are counted, and a line in front of the kept ones says how many.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/DateTime.h"

namespace varolan {

struct StatusLogBound {
    size_t lines = 10000;
    size_t bytes = 2 * 1024 * 1024;
};

class StatusLog {
  public:
    explicit StatusLog(StatusLogBound bound = {});

    void Add(const std::string& line);
    // The kept lines, oldest first, after the line about dropped ones when there are any.
    std::vector<std::string> Lines() const;
    // Those lines joined by CR LF (the text sent to the server and shown in the window).
    std::string Text() const;

  private:
    const StatusLogBound FBound;
    mutable std::mutex FLock;
    std::deque<std::string> FLines;
    size_t FBytes = 0;
    size_t FDropped = 0;
};

// The line in front of the kept lines once earlier ones were dropped.
std::string DroppedLinesLine(size_t dropped);
// CR LF pairs and bare LFs each replaced by one space (status bar and log of error lines).
std::string ReplaceCrLf(const std::string& text);
// "<short date> <long time>: <text>"
std::string FormatStatusLine(TDateTime date, const std::string& text);
// "** <short date> <long time>: <text with its line breaks replaced>"
std::string FormatErrorLine(TDateTime date, const std::string& text);

}  // namespace varolan
