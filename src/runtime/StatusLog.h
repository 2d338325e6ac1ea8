#pragma once
// The in-memory status log: never trimmed, never written to disk.
#include <mutex>
#include <string>
#include <vector>

#include "common/DateTime.h"

namespace varolan {

class StatusLog {
  public:
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    // All lines joined by CR LF (the text sent to the server and shown in the window).
    std::string Text() const;

  private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

// CR LF pairs and bare LFs each replaced by one space (status bar and log of error lines).
std::string ReplaceCrLf(const std::string& text);
// "<short date> <long time>: <text>"
std::string FormatStatusLine(TDateTime date, const std::string& text);
// "** <short date> <long time>: <text with its line breaks replaced>"
std::string FormatErrorLine(TDateTime date, const std::string& text);

}  // namespace varolan
