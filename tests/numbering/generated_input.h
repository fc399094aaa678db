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

// Lines cut into pieces: lengths 254 to 2,000 (a few short ones between), ended by CR,
// LF, CR LF or nothing (the line runs on into the next), some a whole number of pieces
// long so the line end comes right after a full piece, some with a line feed as the
// last character of a piece or a carriage return after a line feed.
inline std::string cut_lines(uint32_t seed, int lines) {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::string text(below(300), 'p');  // moves every cut against the 128-byte blocks
    for (int line = 0; line < lines; ++line) {
        const uint32_t kind = below(10);
        uint32_t length = kind < 2 ? 255 * (1 + below(4)) : kind < 3 ? below(40) : 254 + below(1747);
        std::string body;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t pick = below(60);
            body += pick == 0 ? '\n' : pick == 1 ? '\t' : static_cast<char>('a' + (line + i) % 26);
        }
        if (below(8) == 0 && length >= 255) body[254] = '\n';  // a piece ends in a line feed
        if (below(8) == 0 && length > 10) {
            body[length / 2] = '\n';
            body[length / 2 + 1] = '\r';  // the return is data
        }
        text += body;
        const uint32_t end = below(10);
        text += end < 4 ? "\r\n" : end < 6 ? "\r" : end < 8 ? "\n" : "";
    }
    return text + "\r\n";
}

// Text with line feeds only: to the DOS rules one line, cut into 255-character pieces.
inline std::string line_feed_text(uint32_t seed, size_t bytes) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < bytes) {
        const uint32_t length = random() % 120;
        for (uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
        text += '\n';
    }
    return text;
}

// Short lines of every end the line rules know, many to each 64 bytes so that every
// end falls at every offset of the lane's scan: lengths 0 to 5 (now and then 254 to 256,
// where the cut comes), ended by CR LF, CR alone, LF CR (the return is data, and the
// line runs on to the next return), CR with a run of line feeds, LF inside, and near
// the end now and then an end mark.
inline std::string short_lines(uint32_t seed, int lines, bool end_marks = true) {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::string text(below(70), 's');  // moves every end against the 64-byte steps
    text += "\r\n";
    for (int line = 0; line < lines; ++line) {
        const uint32_t kind = below(100);
        const uint32_t length = kind < 2 ? 254 + below(3) : below(6);
        for (uint32_t i = 0; i < length; ++i) text += below(12) == 0 ? '\n' : static_cast<char>('a' + below(26));
        if (kind >= 60 && kind < 70) {
            text += "\r";
        } else if (kind >= 70 && kind < 80) {
            text += "\n\r";
        } else if (kind >= 80 && kind < 85) {
            text += "\r" + std::string(1 + below(70), '\n');
        } else if (kind >= 85 && kind < 88) {
            text += "\n\r\n";
        } else if (end_marks && kind == 99 && line > lines * 9 / 10) {
            text += '\x1A';
        } else {
            text += "\r\n";
        }
    }
    return text;
}

// Lines thick with carriage returns behind line feeds: most are data (`ab LF CR c CR`,
// `LF CR LF` inside), some are first in a line that follows a return and its line
// feeds, so they end it; lines longer than 64 bytes with a data return further on; now
// and then a line cut at 255 characters whose piece ends in
// a line feed, with a return first in the next piece (data), or just after the cut.
inline std::string returns_behind_line_feeds(uint32_t seed, int lines) {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::string text(below(70), 'r');  // moves every return against the 64-byte steps
    text += "\r\n";
    for (int line = 0; line < lines; ++line) {
        const uint32_t kind = below(100);
        if (kind < 3) {
            text += std::string(254, 'c') + "\n\r" + (below(2) == 0 ? "\n" : "d");
        } else if (kind < 5) {
            text += std::string(255, 'c') + "\r";
        } else if (kind < 15) {
            std::string body(60 + below(140), 'e');  // a data return past the first 64 bytes
            body.insert(60 + below(static_cast<uint32_t>(body.size()) - 59), "\n\r");
            text += body;
        } else {
            for (uint32_t part = below(3); part-- > 0;) text += below(3) == 0 ? "\n\r\n" : "a\n\rc";
        }
        const uint32_t end = below(10);
        text += end < 5 ? "\r" : end < 7 ? "\r\n" : end < 9 ? "\r\n\r" : "\r\n\n\r\n";
    }
    return text + "\r\n";
}

inline std::string plain_lines(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x') + "\r\n";
    return text;
}

}  // namespace lane_test
