#pragma once
// Where the reader's card events go: the card insertion flow. GUI thread.
namespace varolan {

class CardEventSink {
  public:
    virtual ~CardEventSink() = default;
    // 8: the card was inserted; 0: the card was removed; anything else: nothing.
    virtual void CardStatusCallBack(int iStatus) = 0;
};

}  // namespace varolan
