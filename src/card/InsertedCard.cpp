/*
 * Keeps the inserted card's service session as an immutable CardServiceSession behind a Guarded
 * pointer. Each accessor copies the pointer once and reads that copy, so a concurrent
 * ReplaceSession never changes fields under a reader.
 */
#include "card/InsertedCard.h"

#include "card/TVarolanCard.h"
#include "server/TAuthInfo.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"

namespace varolan {

InsertedCard::InsertedCard(std::shared_ptr<TVarolanCard> card, CardGeneration generation)
    : card(std::move(card)), generation(generation) {}

InsertedCard::~InsertedCard() = default;

std::shared_ptr<TCardSession> InsertedCard::session() const {
    std::shared_ptr<const CardServiceSession> current = service.get();
    return current ? current->session : nullptr;
}

std::shared_ptr<TCardInfo> InsertedCard::cardInfo() const {
    std::shared_ptr<const CardServiceSession> current = service.get();
    return current ? current->cardInfo : nullptr;
}

std::string InsertedCard::sessionID() const {
    std::shared_ptr<TCardSession> current = session();
    return current ? current->sessionID : std::string();
}

void InsertedCard::ReplaceSession(std::shared_ptr<TCardSession> session,
                                  const std::string& serverURL) {
    service.with([&](std::shared_ptr<const CardServiceSession>& current) {
        if (!session) {
            current = nullptr;
            return;
        }
        // A fresh object is published rather than the current one being edited, because readers
        // may still hold the old snapshot. Only the card information is carried over from it.
        auto next = std::make_shared<CardServiceSession>();
        next->session = std::move(session);
        next->serverURL = serverURL;
        next->cardInfo = current ? current->cardInfo : nullptr;
        current = std::move(next);
    });
}

}  // namespace varolan
