// The extension's own page writes its local storage (a service worker has none). Keys and values
// that fit Latin-1 are stored as Latin-1, all others as UTF-16; both kinds are here.
localStorage.setItem("mode", "strict");
localStorage.setItem("greeting", "Gr\u00FC\u00DFe, \u4E16\u754C \uD83D\uDE00");
localStorage.setItem("schl\u00FCssel", "caf\u00E9");
localStorage.setItem("\u043A\u043B\u044E\u0447", "");
document.title = "done";
