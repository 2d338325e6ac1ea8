#pragma once
// The smart card part of the diagnosis: the service (pcscd), each reader and the card. Only
// status calls are made (no connection, no command to a card), so a running agent and its card
// session are not disturbed.
#include <string>
#include <vector>

#include "app/diagnosis/DiagnosisReport.h"
#include "reader/PcscApi.h"

namespace varolan {

struct SmartCardCheckInputs {
    PcscApi& api;
    std::string selectedReader;  // the settings' SelectedReader; empty: any reader
    // pcsc-lite's socket (PCSCLITE_CSOCK_NAME, else /run/pcscd/pcscd.comm) and daemon.
    std::string socketPath;
    std::string daemonPath = "/usr/sbin/pcscd";
};

// The socket pcsc-lite's client library connects to, from the environment as the library reads it.
std::string PcscSocketPath();

// Keys and codes:
//   "smartcard-service": ok, not-running, version-mismatch, policy-refused, error
//   "readers":           ok, no-reader, error, skipped (no service)
//   "reader" (one per reader): ok, held-exclusively, unavailable
//   "selected-reader" (only when one is configured): ok, selected-reader-missing
//   "card":              ok, no-card, not-varolancard, skipped
std::vector<DiagnosisCheck> CheckSmartCard(const SmartCardCheckInputs& inputs);

// True for the VarolanCard's ATR (it begins 3B B2 11).
bool IsVarolanCardAtr(const std::string& atr);

}  // namespace varolan
