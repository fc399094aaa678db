#pragma once
// Inputs for holding the bulk lane against the per-line run.

#include <cstdint>
#include <random>
#include <string>

namespace lane_test {

// Lines of every kind the per-line run meets, mostly ordinary ones so the lane runs:
// lengths 0 to 600, CR, LF, CR LF and line-feed runs as ends, line feeds and bytes
// 80h-FFh inside, a carriage return after a line feed, and near the end now and then
// an end mark.
inline std::string generated_input(uint32_t seed, int lines, bool end_marks = true) {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::string text(below(140), 'a');  // moves every edge against the 128-byte blocks
    text += "\r\n";
    for (int line = 0; line < lines; ++line) {
        const uint32_t kind = below(100);
        uint32_t length = below(61);
        if (kind < 4) length = 200 + below(401);
        std::string body;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t pick = below(40);
            body += pick == 0 ? '\n' : pick == 1 ? static_cast<char>(0x80 + below(128)) : pick == 2 ? '\t'
                                                                                              : static_cast<char>('a' + below(26));
        }
        text += body;
        // Most lines end in CR LF: the last branch.
        if (kind >= 70 && kind < 80) {
            text += "\r";
        } else if (kind >= 80 && kind < 88) {
            text += "\r" + std::string(1 + below(300), '\n');
        } else if (kind >= 88 && kind < 93) {
            text += "\n\r";  // the return is data after a line feed
        } else if (kind >= 93 && kind < 97) {
            text += "\n";
        } else if (end_marks && kind == 99 && line > lines * 9 / 10) {
            text += '\x1A';
        } else {
            text += "\r\n";
        }
    }
    return text;
}

inline std::string plain_lines(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x') + "\r\n";
    return text;
}

}  // namespace lane_test
