// varolan-campaign-cardfiles: what a card image really holds, read with the tests' own decoder
// of the card's directory and chains (not the agent's): one line per file in use,
// "<index> <type> <payload hex>", or "unreadable" when the directory cannot be read.
#include <iostream>

#include "common/ByteConv.h"
#include "sim/card/CardModel.h"
#include "support/CardImageFiles.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: varolan-campaign-cardfiles card.img\n";
        return 2;
    }
    try {
        const auto card = varolan::sim::CardModel::open(argv[1], false);
        for (const auto& [index, file] : varolan::test::ReadAllFiles(*card))
            std::cout << index << ' ' << file.first << ' ' << varolan::BytesToHex(file.second)
                      << '\n';
    } catch (const std::exception& e) {
        std::cout << "unreadable " << e.what() << '\n';
        return 1;
    }
    return 0;
}
