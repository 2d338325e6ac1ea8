/*
 * CardModel keeps one card's state and session behind a mutex. transmit runs a command handler
 * under the lock and saves the image when the handler set dirty_. The hook and the counter are
 * read under the lock, but the hook is called after unlocking. The direct-access methods bypass
 * the cipher and access rules, check ranges, and save after every write when an image path is set.
 */
#include "sim/card/CardModel.h"

#include <stdexcept>

#include "sim/card/CardImage.h"

namespace varolan::sim {

CardModel::CardModel(CardState state) : state_(std::move(state)) {
    const std::string problem = state_.validate();
    // Any card built from a factory state or a loaded image has passed validation.
    if (!problem.empty())
        throw std::invalid_argument("bad card state: " + problem);
}

std::unique_ptr<CardModel> CardModel::create(const CardConfig& config) {
    return std::make_unique<CardModel>(makeCardState(config));
}

std::unique_ptr<CardModel> CardModel::open(const std::string& imagePath, bool autoSave) {
    auto card = std::make_unique<CardModel>(loadImage(imagePath));
    // Without autoSave no path is set, so saveLocked never writes.
    if (autoSave)
        card->setImagePath(imagePath);
    return card;
}

Bytes CardModel::atr() {
    return Bytes("\x3B\xB2\x11\x00\x10\x80\x00\x01", 8);
}

Bytes CardModel::transmit(const Bytes& apdu) {
    Bytes response;
    std::shared_ptr<CommandHook> hook;
    uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Reset before each command, so a save follows only changes made by this APDU.
        dirty_ = false;
        response = dispatch(apdu);
        if (dirty_)
            saveLocked();
        count = ++commandCount_;
        // The shared_ptr copy keeps the hook alive even if setCommandHook replaces it while it
        // runs.
        hook = hook_;
    }
    // The hook runs unlocked, so it may call back into the card, for example state(); std::mutex
    // is not recursive.
    if (hook && *hook)
        (*hook)(count, apdu, response);
    return response;
}

void CardModel::powerOff() {
    std::lock_guard lock(mutex_);
    // Both powerOff and reset drop the whole session, selected zone included, and leave the stored
    // state unchanged.
    session_ = Session{};
}

void CardModel::reset() {
    std::lock_guard lock(mutex_);
    session_ = Session{};
}

void CardModel::setImagePath(const std::string& path) {
    std::lock_guard lock(mutex_);
    imagePath_ = path;
}

void CardModel::save(const std::string& path) const {
    // state() copies under the lock, so file writing does not hold up commands.
    CardState copy = state();
    saveImage(copy, path);
}

void CardModel::saveLocked() const {
    // The caller must already hold mutex_; with no path set, this does nothing.
    if (!imagePath_.empty())
        saveImage(state_, imagePath_);
}

namespace {
void checkRange(int address, int length, int limit) {
    // Rejects negative values and any range that ends past the limit; a range ending exactly at
    // the limit is accepted.
    if (address < 0 || length < 0 || address + length > limit) {
        throw std::out_of_range("address range outside the zone");
    }
}
}  // namespace

Bytes CardModel::readZone(int zone, int address, int length) const {
    std::lock_guard lock(mutex_);
    if (zone < 0 || zone >= kUserZoneCount)
        throw std::out_of_range("no such user zone");
    checkRange(address, length, state_.pageSize());
    return state_.zones[zone].substr(address, length);
}

void CardModel::writeZone(int zone, int address, const Bytes& data) {
    std::lock_guard lock(mutex_);
    if (zone < 0 || zone >= kUserZoneCount)
        throw std::out_of_range("no such user zone");
    checkRange(address, static_cast<int>(data.size()), state_.pageSize());
    state_.zones[zone].replace(address, data.size(), data);
    // Saves unconditionally, unlike transmit, because a direct write always changes the zone.
    saveLocked();
}

Bytes CardModel::readConfig(int address, int length) const {
    std::lock_guard lock(mutex_);
    checkRange(address, length, kConfigZoneSize);
    return state_.config.substr(address, length);
}

void CardModel::writeConfig(int address, const Bytes& data) {
    std::lock_guard lock(mutex_);
    checkRange(address, static_cast<int>(data.size()), kConfigZoneSize);
    state_.config.replace(address, data.size(), data);
    saveLocked();
}

CardState CardModel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

CardSize CardModel::size() const {
    std::lock_guard lock(mutex_);
    return state_.size;
}

int CardModel::pageSize() const {
    std::lock_guard lock(mutex_);
    return state_.pageSize();
}

std::string CardModel::serial() const {
    std::lock_guard lock(mutex_);
    return decodeSerial(state_.config.substr(kAddrIdentification, 7));
}

uint8_t CardModel::keySetCounter(int keySet) const {
    std::lock_guard lock(mutex_);
    return state_.configByte(keySetCounterAddr(keySet));
}

uint8_t CardModel::readPasswordCounter(int passwordSet) const {
    std::lock_guard lock(mutex_);
    return state_.configByte(readPasswordCounterAddr(passwordSet));
}

bool CardModel::encryptionOn() const {
    std::lock_guard lock(mutex_);
    return session_.encryption;
}

int CardModel::authenticatedKeySet() const {
    std::lock_guard lock(mutex_);
    return session_.authKeySet;
}

int CardModel::selectedZone() const {
    std::lock_guard lock(mutex_);
    return session_.selectedZone;
}

bool CardModel::writePending() const {
    std::lock_guard lock(mutex_);
    return session_.pending.has_value();
}

void CardModel::setCommandHook(CommandHook hook) {
    std::lock_guard lock(mutex_);
    // An empty function is stored as nullptr, so transmit skips the call.
    hook_ = hook ? std::make_shared<CommandHook>(std::move(hook)) : nullptr;
}

}  // namespace varolan::sim
