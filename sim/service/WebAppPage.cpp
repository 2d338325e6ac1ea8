/*
 * Fills a fixed HTML template with one card session's values to make the page the agent opens.
 * WebAppPage copies the template, then passes each of four values through Only and writes the
 * result at every occurrence of its placeholder with ReplaceAll. The template's script asks the
 * agent its questions by loading images from the bridge address, and uses the control address to
 * queue transactions and to read the service's copy of the card's files.
 */
#include "sim/service/WebAppPage.h"

#include <cctype>

namespace varolan::sim {

namespace {

// The page drives the agent as the service's own page does: it shows the agent's status page in
// a frame, and asks its yes/no questions by loading images from the agent (loaded: yes; failed:
// no), never by fetch: a transaction by queueing it with the service and then the
// "CardTransactionBit" action with the session's SID, and "CardReadyBit" until the agent has
// run it.
const char* const kTemplate = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lockbox service</title>
<style>
body { font-family: sans-serif; margin: 2em; max-width: 46em; }
#statusframe { width: 100%; height: 4em; border: 1px solid #999; }
fieldset { margin: 1em 0; }
button { margin: .2em; }
</style></head>
<body>
<h1>Lockbox service</h1>
<p>Card <b id="card">%CARD_SN%</b>, session <code id="sid">%SID%</code></p>
<p>VarolanCard Utility Status:</p>
<iframe id="statusframe" src="%BRIDGE%/cardmanager.html?SID=%SID%"></iframe>
<fieldset><legend>Card files</legend>
<label>File type <input id="type" type="number" min="1" max="254" value="1" size="4"></label>
<label>Text <input id="text" value="Hello from the lockbox service" size="32"></label><br>
<button id="write" onclick="writeFile()">Write file</button>
<button id="read" onclick="readFiles()">Read files of this type</button>
<button id="delete" onclick="deleteFiles()">Delete files of this type</button>
<button id="dump" onclick="dumpCard()">Dump card</button>
</fieldset>
<fieldset><legend>This computer</legend>
<button id="enrol" onclick="enrol()">Enrol this computer for renewal</button>
<button id="sendlog" onclick="sendLog()">Send status log</button>
</fieldset>
<p>The service's copy of the card's files: <span id="files">-</span></p>
<ol id="log"></ol>
<script>
const bridge = "%BRIDGE%", control = "%CONTROL%", sid = "%SID%", cardSN = "%CARD_SN%";
let busy = false;

function log(text) {
  const item = document.createElement("li");
  item.textContent = text;
  document.getElementById("log").appendChild(item);
}

// One question to the agent: its answer is an image (yes) or a refusal (no).
function probe(query) {
  return new Promise(resolve => {
    const image = new Image();
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = bridge + "/?" + query + "&nocache=" + Date.now() + Math.random();
  });
}

function agent(action, extra) {
  return probe("Action=" + action + "&Type=Submit&SID=" + sid + (extra || ""));
}

async function showFiles() {
  try {
    const state = await (await fetch(control + "/_sim/state")).json();
    const copy = (state.cardFiles || {})[cardSN];
    document.getElementById("files").textContent = !copy ? "-" :
      (copy.files.length ? copy.files.map(f => "type " + f.type + " (" + f.hex.length / 2 +
        " bytes)").join(", ") : "none") + (copy.certain ? "" : " (not known for sure)");
  } catch (e) {
    document.getElementById("files").textContent = "-";
  }
}

async function untilReady() {
  for (let i = 0; i < 600; ++i) {
    if (await probe("Action=CardReadyBit&Type=View")) return true;
    await new Promise(r => setTimeout(r, 250));
  }
  return false;
}

// Queues a transaction with the service, then has the agent run it.
async function run(name, records, files) {
  if (busy) return;
  busy = true;
  try {
    let id;
    try {
      const reply = await fetch(control + "/_sim/transaction", {method: "POST",
        body: JSON.stringify({cardSN: cardSN, records: records, files: files || []})});
      if (!reply.ok) throw new Error(await reply.text());
      id = await reply.text();
    } catch (e) {
      log(name + ": the service could not queue it (" + e.message + ").");
      return;
    }
    await start(name, "&TransactionID=" + encodeURIComponent(id), id);
  } finally {
    busy = false;
  }
}

async function start(name, extra, id) {
  if (!await agent("CardTransactionBit", extra)) {
    log(name + ": the agent refused to start it.");
    return;
  }
  const done = await untilReady();
  await showFiles();
  log(name + (id ? " (" + id + ")" : "") + ": " + (done ? "done" : "still running") + ".");
}

function type() { return String(parseInt(document.getElementById("type").value, 10) || 1); }
function hex(text) {
  return Array.from(new TextEncoder().encode(text),
                    b => b.toString(16).padStart(2, "0")).join("").toUpperCase();
}

function writeFile() {
  return run("Write file", [["PF", "Writing file..."]], [{type: Number(type()), index: -1,
    message: "Writing file...", hex: hex(document.getElementById("text").value)}]);
}
function readFiles() { return run("Read files", [["GT", type(), "Reading files..."]]); }
function deleteFiles() { return run("Delete files", [["DT", type(), "Deleting files..."]]); }
function dumpCard() { return run("Dump card", [["SD", "Sending card dump..."]]); }

// The service answers an enrolment with a transaction that writes the renewal settings.
async function enrol() {
  if (busy) return;
  busy = true;
  try {
    if (!await agent("SendARKeyBit", "")) {
      log("Enrol: the agent could not send the keys.");
      return;
    }
    await start("Enrol", "", "");
  } finally {
    busy = false;
  }
}

async function sendLog() {
  log("Send status log: " + (await agent("SendLogsBit", "") ? "sent" : "failed") + ".");
}

showFiles();
</script>
</body></html>
)page";

std::string Only(const std::string& text, const char* extra) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) ||
            std::string(extra).find(c) != std::string::npos)
            out += c;
    }
    // Empty when text has no kept character, so a placeholder can end up replaced by nothing.
    return out;
}

// Replaces every occurrence of from, left to right. Each search resumes just past the text just
// inserted, so a replacement that itself contains from is not scanned again: replacing "%SID%"
// with "x%SID%" in "%SID%%SID%" gives "x%SID%x%SID%".
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// No extra list holds '%', so no filtered value can contain a placeholder, and the four
// replacements give the same page in any order.
std::string WebAppPage(const WebAppPageValues& values) {
    std::string page = kTemplate;
    // The serial number keeps only letters and digits. It fills the heading and the script's
    // cardSN, which showFiles uses to pick this card from the service's state.
    ReplaceAll(page, "%CARD_SN%", Only(values.cardSN, ""));
    // The session identifier also keeps '-' and '_'. It fills the heading, the status frame's
    // query and the SID that each agent action sends.
    ReplaceAll(page, "%SID%", Only(values.sessionID, "-_"));
    ReplaceAll(page, "%BRIDGE%", Only(values.bridgeURL, ":/.-"));
    // The control address gets the same filter; the page builds its /_sim/transaction and
    // /_sim/state fetches on it.
    ReplaceAll(page, "%CONTROL%", Only(values.controlURL, ":/.-"));
    return page;
}

}  // namespace varolan::sim
