/*
 * Writes a CardState as a line-based text image and reads it back. The header holds the magic and
 * version, and then each line is a key, an optional index and a hex value, ending with an "end"
 * line. Parsing requires every expected line exactly once and then runs CardState::validate.
 * Saving writes a temporary file and renames it over the image, and loading reads the whole file
 * and hands it to parseImage.
 */
#include "sim/card/CardImage.h"

#include "sim/card/Hex.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace varolan::sim {
namespace {

std::string hex(const Bytes& b) {
    return toHex(b);
}

Bytes unhex(const std::string& text, const std::string& what) {
    if (text.find(' ') != std::string::npos)
        throw ImageError(what + ": not hexadecimal");
    try {
        return fromHex(text);
    } catch (const std::invalid_argument& e) {
        throw ImageError(what + ": " + e.what());
    }
}

int parseIndex(const std::string& text, int limit, const std::string& what) {
    // Accepts one or two decimal digits only, so signs and negative numbers are impossible and
    // only the upper limit needs checking.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != text.npos) {
        throw ImageError(what + ": bad index " + text);
    }
    const int i = std::stoi(text);
    if (i >= limit)
        throw ImageError(what + ": index out of range " + text);
    return i;
}

}  // namespace

std::string formatImage(const CardState& s) {
    std::ostringstream out;
    out << kImageMagic << ' ' << kImageVersion << '\n';
    out << "size " << sizeName(s.size) << '\n';
    out << "config " << hex(s.config) << '\n';
    for (int k = 0; k < kKeySetCount; ++k) {
        out << "key-secret " << k << ' ' << hex(s.keySecrets[k]) << '\n';
    }
    for (int p = 0; p < kPasswordSetCount; ++p) {
        out << "write-password " << p << ' ' << hex(s.writePasswords[p]) << '\n';
        out << "read-password " << p << ' ' << hex(s.readPasswords[p]) << '\n';
    }
    for (int z = 0; z < kUserZoneCount; ++z) {
        out << "zone " << z << ' ' << hex(s.zones[z]) << '\n';
    }
    out << "end\n";
    return out.str();
}

CardState parseImage(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line))
        throw ImageError("empty image");
    std::istringstream head(line);
    std::string magic;
    int version = 0;
    // A header that fails to parse leaves version at 0, which differs from kImageVersion.
    head >> magic >> version;
    if (magic != kImageMagic)
        throw ImageError("not a card image");
    if (version != kImageVersion) {
        throw ImageError("unsupported image version " + std::to_string(version));
    }
    CardState s;
    // Counts each distinct line, keyed by name plus index, for example "zone 3"; size and config
    // have no index.
    std::map<std::string, int> seen;
    bool ended = false;
    while (std::getline(in, line)) {
        // Blank and '#' lines are skipped, and nothing after "end" is read.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string key, a, b;
        fields >> key >> a >> b;
        if (key == "end") {
            ended = true;
            break;
        }
        if (key == "size") {
            if (!parseCardSize(a, s.size))
                throw ImageError("bad size " + a);
        } else if (key == "config") {
            s.config = unhex(a, "config");
        } else if (key == "key-secret") {
            s.keySecrets[parseIndex(a, kKeySetCount, key)] = unhex(b, key);
        } else if (key == "write-password") {
            s.writePasswords[parseIndex(a, kPasswordSetCount, key)] = unhex(b, key);
        } else if (key == "read-password") {
            s.readPasswords[parseIndex(a, kPasswordSetCount, key)] = unhex(b, key);
        } else if (key == "zone") {
            s.zones[parseIndex(a, kUserZoneCount, key)] = unhex(b, key);
        } else {
            throw ImageError("unknown line: " + key);
        }
        ++seen[key + (key == "size" || key == "config" ? "" : " " + a)];
    }
    if (!ended)
        throw ImageError("image is cut short (no end line)");
    // 2 for size and config, plus one line per key set, two per password set and one per zone.
    const size_t expected = 2 + kKeySetCount + 2 * kPasswordSetCount + kUserZoneCount;
    if (seen.size() != expected)
        throw ImageError("image lacks lines or repeats them");
    // A matching count can still hide a repeat that stands in for a missing line, so each count
    // must also be exactly 1.
    for (const auto& [k, n] : seen) {
        if (n != 1)
            throw ImageError("repeated line: " + k);
    }
    // Lengths and contents are checked here, after every line has been read.
    const std::string problem = s.validate();
    if (!problem.empty())
        throw ImageError(problem);
    return s;
}

void saveImage(const CardState& state, const std::string& path) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << formatImage(state);
        out.flush();
        if (!out)
            throw ImageError("cannot write " + tmp);
    }
    // If the rename fails, the old image stays as it was and the temporary file is removed.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw ImageError("cannot replace " + path);
    }
}

CardState loadImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ImageError("cannot open " + path);
    std::ostringstream text;
    // Reads the whole file at once; all format errors come from parseImage.
    text << in.rdbuf();
    return parseImage(text.str());
}

}  // namespace varolan::sim
