#pragma once
// The files the local server serves from the binary, embedded at build time
// (src/bridge/BridgeAssets.cmake).
#include <string>

namespace varolan {

// "/connection-min.js": YUI 2 yahoo, event and connection (minified), joined in that order.
const std::string& ScriptLibrary();
// "/cardmanager.html" before its placeholders are filled.
const std::string& PageTemplate();
// "/loader.gif": a 16x16 animated loading image.
const std::string& LoaderGif();

}  // namespace varolan
