// read_line and at_end_of_file over arbitrary file bytes, through the whole run on the
// in-memory machine. The records must be what the plain line rules give, with every
// line cut into pieces of at most 255 characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/sim_run.h"

namespace {

constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';
constexpr char end_mark = '\x1A';
constexpr size_t piece_length = 255;

// The lines of a DOS text file with no length limit: a carriage return ends a line
// unless it follows a stored line feed, the line feeds after it are dropped, and the
// end mark or the end of the bytes ends the data.
std::vector<std::string> model_lines(std::string_view bytes) {
    const std::string_view data = bytes.substr(0, bytes.find(end_mark));
    std::vector<std::string> lines;
    size_t next = 0;
    while (next < data.size()) {
        std::string line;
        while (next < data.size()) {
            const char byte = data[next++];
            if (byte == carriage_return && (line.empty() || line.back() != line_feed)) {
                while (next < data.size() && data[next] == line_feed) ++next;
                break;
            }
            line += byte;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// One record per piece: an empty line is one empty record, a longer one is cut after
// every 255th character and a line end right behind a full piece adds nothing.
std::string model_output(std::string_view bytes) {
    std::string output;
    uint32_t number = 0;
    const auto add_record = [&](std::string_view piece) {
        std::string digits = std::to_string(++number);
        if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
        output += digits;
        output += '\t';
        output += piece;
        output += "\r\n";
    };
    for (const std::string& line : model_lines(bytes)) {
        if (line.empty()) add_record(line);
        for (size_t start = 0; start < line.size(); start += piece_length) {
            add_record(std::string_view(line).substr(start, piece_length));
        }
    }
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    test_support::SimRun run;
    run.machine.disk().add_file("INPUT.TXT", bytes);
    const int status = run.run(" INPUT.TXT");
    if (status != 0) std::abort();
    if (run.output() != model_output(bytes)) std::abort();
    return 0;
}
