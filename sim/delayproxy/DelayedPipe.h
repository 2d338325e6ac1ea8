#pragma once
// One direction of a relayed connection: what is read from one socket is written to the other no
// earlier than `delay` after it arrived, in order, so the far side sees a distant peer.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace varolan::sim {

class DelayedPipe {
  public:
    using Clock = std::chrono::steady_clock;

    // firstExtra is added to the first chunk only: the TCP handshake that loopback hides (the
    // client's first bytes cannot leave before the handshake's round trip is over).
    DelayedPipe(int from, int to, Clock::duration delay, Clock::duration firstExtra);
    ~DelayedPipe();
    DelayedPipe(const DelayedPipe&) = delete;
    DelayedPipe& operator=(const DelayedPipe&) = delete;

    // Both threads have ended (end of stream relayed, or an error).
    bool done() const;
    // Ends both threads soon: the caller shuts the sockets down, this wakes the writer.
    void stop();

  private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: end of stream
    };
    void readLoop();
    void writeLoop();

    int from_, to_;
    Clock::duration delay_, firstExtra_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Chunk> queue_;
    bool stopped_ = false;
    bool readDone_ = false, writeDone_ = false;
    std::thread reader_, writer_;
};

}  // namespace varolan::sim
