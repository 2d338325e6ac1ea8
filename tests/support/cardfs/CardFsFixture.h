#pragma once
// The card test fixture with a card that can be pulled in the middle of an operation and put
// back with its zones intact, and helpers for the file-system tests.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardfs/TFat.h"
#include "support/CardImageFiles.h"
#include "support/RandomBytes.h"
#include "support/card/CardFixture.h"

namespace varolan::test {

// A card model in the fake reader that can be pulled after a number of commands: the command
// at which it is pulled either reaches the card (its answer is lost) or does not, and every
// command after it gets no answer, as from a card that is gone. The card loses power at once.
class PullableCard : public FakeCard {
  public:
    explicit PullableCard(std::shared_ptr<sim::CardModel> model) : FModel(std::move(model)) {}
    Bytes atr() const override { return sim::CardModel::atr(); }
    Bytes transmit(const Bytes& apdu) override;
    void powerOff() override { FModel->powerOff(); }
    void reset() override { FModel->reset(); }

    // Pulled at the (after + 1)-th command from now; executed: whether that command is made.
    void ArmPull(int after, bool executed);
    void Disarm();
    bool Pulled() const;
    void PutBack();
    // Commands sent to the card so far (those after a pull included).
    int Commands() const;
    // Runs after each command the card answered, with the count of commands so far (set it
    // while no command is in flight).
    std::function<void(int commands)> afterCommand;
    sim::CardModel& model() { return *FModel; }

  private:
    mutable std::mutex FLock;
    std::shared_ptr<sim::CardModel> FModel;
    int FRemaining = -1;
    bool FExecuteLast = false;
    bool FPulled = false;
    int FCommands = 0;
};

class CardFsTest : public CardTest {
  protected:
    // A card of that size behind a pullable wrapper, inserted and with the caches reset.
    void InsertPullable(sim::CardSize size = sim::CardSize::k16K);
    // The card is taken out and put back (same zones), as a fresh insertion: new card object,
    // no directory, no cached zone, page size or authentication.
    void Reinsert();
    sim::CardModel& image() { return pullable->model(); }
    std::shared_ptr<TFat> fat() { return card->cardFat().get(); }
    // Statuses ("S:") and errors ("E:") since the last drain.
    std::vector<std::string> Messages() { return DrainMessages(); }

    std::shared_ptr<PullableCard> pullable;
};

}  // namespace varolan::test
