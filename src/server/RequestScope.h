#pragma once
// Whom the server requests made on this thread are for, while the scope lives: a card (its
// requests are abandoned when it goes), or nobody in particular. The web client asks the
// innermost scope before every try and while its Failed Connection dialog waits, together with
// the stop request of the shut-down: that is the one "still wanted" check of every request.
//
// Scopes nest on one thread: a removal that runs inside a waiting flow's dialog opens its own
// scope for the reports it must send because its card went.
#include <functional>

namespace varolan {

class RequestScope {
  public:
    // stillWanted: false once the requests are no longer wanted; none: always wanted.
    explicit RequestScope(std::function<bool()> stillWanted);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    // The innermost scope's check on this thread (none when there is no scope or it has none).
    static std::function<bool()> Current();

  private:
    RequestScope* FOuter;
    std::function<bool()> FStillWanted;
};

}  // namespace varolan
