// Line reading against a byte-at-a-time model of the line rules, on inputs built to
// put carriage returns, line feeds, end marks and 255-character cuts at and around
// every 128-byte block boundary. The model also counts the DOS reads it needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "support/sim_run.h"
#include "support/test_support.h"

namespace {

using test_support::record;
using test_support::SimRun;

constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';
constexpr char end_mark = '\x1A';

// The input file as the model reads it: 128-byte blocks, refilled only when a byte
// past the block is wanted, with the end mark written after a short block.
class ModelInput {
public:
    explicit ModelInput(const std::string& file) : file_(file) { refill(); }

    int take() {
        if (position_ == 128) refill();
        const char byte = block_[position_];
        if (byte == end_mark) return -1;
        ++position_;
        return static_cast<unsigned char>(byte);
    }
    void put_back() { --position_; }
    bool at_end() const {
        if (position_ < 128) return block_[position_] == end_mark;
        return taken_ >= file_.size();
    }
    int reads() const { return reads_; }

private:
    void refill() {
        const size_t count = std::min<size_t>(128, file_.size() - taken_);
        std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(taken_), count, block_.begin());
        if (count < 128) block_[count] = end_mark;
        taken_ += count;
        position_ = 0;
        ++reads_;
    }

    const std::string& file_;
    std::string block_ = std::string(128, '\0');
    size_t taken_ = 0;
    size_t position_ = 0;
    int reads_ = 0;
};

struct ModelResult {
    std::string output;
    int reads = 0;
};

// What the run writes for `file`: every piece read_line returns, numbered.
ModelResult model_run(const std::string& file) {
    ModelInput input(file);
    std::string output;
    uint32_t count = 0;
    bool carried_line_feed = false;
    while (!input.at_end()) {
        std::string line;
        bool last_was_line_feed = carried_line_feed;
        carried_line_feed = false;
        for (;;) {
            const int byte = input.take();
            if (byte == -1) break;
            if (byte == carriage_return && !last_was_line_feed) {
                int next = 0;
                while ((next = input.take()) == line_feed) {
                }
                if (next != -1) input.put_back();
                break;
            }
            line += static_cast<char>(byte);
            last_was_line_feed = byte == line_feed;
            if (line.size() == 255) {
                const int next = input.take();
                if (next == carriage_return && !last_was_line_feed) {
                    int after = 0;
                    while ((after = input.take()) == line_feed) {
                    }
                    if (after != -1) input.put_back();
                } else if (next != -1) {
                    input.put_back();
                    carried_line_feed = last_was_line_feed;
                }
                break;
            }
        }
        output += record(++count, line);
    }
    return {output, input.reads()};
}

int dos_reads(const SimRun& sim) {
    const auto& calls = const_cast<SimRun&>(sim).machine.disk().calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const pc::sim::DosCallRecord& call) {
        return call.function == pc::sim::DosFunction::read;
    }));
}

void expect_like_the_model(const std::string& file) {
    SimRun sim;
    sim.machine.disk().add_file("IN.TXT", file);
    ASSERT_EQ(sim.run(" IN.TXT"), 0);
    const ModelResult model = model_run(file);
    EXPECT_EQ(sim.output(), model.output);
    EXPECT_EQ(dos_reads(sim), model.reads);
}

// Stop bytes placed at each offset around the first block boundaries, after runs of
// plain text of every length that matters.
TEST(ReadLine, StopBytesAtEveryOffsetAroundBlockEnds) {
    const std::string stops[] = {"\r", "\r\n", "\r\n\n\n", "\n\r", "\x1A", "\n", "\r\r\n"};
    for (size_t offset = 120; offset <= 260; ++offset) {
        for (const std::string& stop : stops) {
            const std::string file = std::string(offset, 'a') + stop + "tail\r\n" + std::string(offset % 7, 'b');
            SCOPED_TRACE(testing::Message() << "offset " << offset << " stop " << testing::PrintToString(stop));
            expect_like_the_model(file);
        }
    }
}

// Long lines whose 255-character cut lands on a line end, a line feed before a
// carriage return, an end mark or a block boundary.
TEST(ReadLine, CutsAtTwoHundredFiftyFiveCharacters) {
    const std::string tails[] = {"", "\r\n", "\r", "\n\r", "\n\rq\r", "\x1A", "\r\x1A", "\n", "\n\n\r\n"};
    for (size_t length : {253, 254, 255, 256, 383, 384, 509, 510, 511, 765}) {
        for (const std::string& tail : tails) {
            for (size_t lead : {0, 1, 2, 127}) {
                const std::string file = std::string(lead, 'x') + "\r\n" + std::string(length, 'y') + tail + "z";
                SCOPED_TRACE(testing::Message() << "length " << length << " lead " << lead);
                expect_like_the_model(file);
            }
        }
    }
}

// Seeded random files over a small alphabet, dense in stop bytes and long plain runs.
TEST(ReadLine, RandomFilesReadLikeTheModel) {
    std::mt19937 random(20240611);
    const std::string alphabet = "ab\r\n";
    for (int round = 0; round < 400; ++round) {
        std::string file;
        const size_t length = random() % 1500;
        while (file.size() < length) {
            const uint32_t pick = random() % 100;
            if (pick < 8) {
                file += std::string(random() % 300, 'p');  // long plain runs
            } else if (pick == 8 && random() % 4 == 0) {
                file += end_mark;
            } else {
                file += alphabet[random() % alphabet.size()];
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expect_like_the_model(file);
        if (HasFailure()) return;
    }
}

}  // namespace
