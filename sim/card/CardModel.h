#pragma once
// A simulated VarolanCard (CryptoMemory family): configuration zone, sixteen user zones, key sets
// with attempts counters and cryptograms, passwords, and the simulator's cipher. It answers APDUs
// as the card does, wrong ones included. Thread-safe: every public call takes the card's lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Bytes.h"
#include "sim/card/CardFactory.h"
#include "sim/card/CardState.h"

namespace varolan::sim {

// Status words the card answers with.
namespace sw {
inline const Bytes kOk = Bytes("\x90\x00", 2);
inline const Bytes kChecksumNeeded = Bytes("\x62\x00", 2);
inline const Bytes kWrongLength = Bytes("\x67\x00", 2);
inline const Bytes kVerifyFailed = Bytes("\x69\x00", 2);
inline const Bytes kNotAuthenticated = Bytes("\x69\x82", 2);
inline const Bytes kBlocked = Bytes("\x69\x83", 2);
inline const Bytes kConditions = Bytes("\x69\x85", 2);
inline const Bytes kWrongParameters = Bytes("\x6B\x00", 2);
inline const Bytes kUnknownInstruction = Bytes("\x6D\x00", 2);
inline const Bytes kWrongClass = Bytes("\x6E\x00", 2);
}  // namespace sw

class CardModel {
  public:
    // Called after each APDU, outside the card's lock, with the number of APDUs answered so far.
    using CommandHook =
        std::function<void(uint64_t count, const Bytes& apdu, const Bytes& response)>;

    explicit CardModel(CardState state);
    CardModel(const CardModel&) = delete;
    CardModel& operator=(const CardModel&) = delete;

    static std::unique_ptr<CardModel> create(const CardConfig& config);
    // Loads an image file; with autoSave the card writes it back after every change.
    static std::unique_ptr<CardModel> open(const std::string& imagePath, bool autoSave = true);

    static Bytes atr();  // 3B B2 11 00 10 80 00 01
    Bytes transmit(const Bytes& apdu);
    void powerOff();
    void reset();

    // Persistence: with a path set, every command that changes the card saves the image.
    void setImagePath(const std::string& path);
    void save(const std::string& path) const;

    // Direct access for tests and the control interface (no cipher, no access rules). Throw
    // std::out_of_range for addresses outside the zone. Writes save the image when one is set.
    Bytes readZone(int zone, int address, int length) const;
    void writeZone(int zone, int address, const Bytes& data);
    Bytes readConfig(int address, int length) const;
    void writeConfig(int address, const Bytes& data);
    CardState state() const;

    CardSize size() const;
    int pageSize() const;
    std::string serial() const;
    // Attempts counter byte of key set k, read password counter of set p.
    uint8_t keySetCounter(int keySet) const;
    uint8_t readPasswordCounter(int passwordSet) const;

    // Volatile session state, for tests.
    bool encryptionOn() const;
    int authenticatedKeySet() const;  // -1 when none
    int selectedZone() const;         // -1 when none
    bool writePending() const;

    uint64_t commandCount() const { return commandCount_.load(); }
    void setCommandHook(CommandHook hook);

  private:
    struct PendingWrite {
        int zone;
        int address;
        Bytes data;
        Bytes checksum;
    };
    struct Session {
        int selectedZone = -1;
        int authKeySet = -1;       // key set whose stage 1 succeeded
        bool stage2Ready = false;  // stage 1 done, stage 2 may follow
        bool encryption = false;
        Bytes sessionKey;
        uint64_t step = 0;
        std::optional<PendingWrite> pending;
    };

    // Command handlers (CardCommands.cpp); each runs under mutex_ and may set dirty_.
    Bytes dispatch(const Bytes& apdu);
    Bytes readConfigZone(const Bytes& apdu);
    Bytes readUserZone(const Bytes& apdu);
    Bytes writeUserZone(const Bytes& apdu);
    Bytes systemWrite(const Bytes& apdu);
    Bytes verifyCrypto(const Bytes& apdu);
    Bytes verifyPassword(const Bytes& apdu);
    bool zoneAccessible(int zone, bool write) const;
    int zoneKeySet(int zone) const;
    void clearAuthentication();
    void saveLocked() const;

    mutable std::mutex mutex_;
    CardState state_;
    Session session_;
    bool dirty_ = false;
    std::string imagePath_;
    std::atomic<uint64_t> commandCount_{0};
    std::shared_ptr<CommandHook> hook_;
};

}  // namespace varolan::sim
