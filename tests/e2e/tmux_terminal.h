#pragma once
// A real terminal for the real binary: a detached tmux session on a socket of its own,
// running a shell script, whose screen, cursor and received bytes the test can read
// and whose keyboard and size it can work while the script runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "support/wait_until.h"

namespace test_support {

inline bool tmux_available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

inline std::string command_output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How long a change may take to show on a tmux screen on a loaded machine.
inline constexpr std::chrono::seconds screen_limit{20};

// One terminal of the given size running a shell script; the script's last step
// sets the pane's title and then waits, so the screen can be read as the run left it:
// tmux takes the bytes in order, so once the title is set it has drawn all before.
class Terminal {
public:
    Terminal(const ScratchDir& dir, int rows, int columns, std::string term = "screen")
        : dir_(dir), socket_("numlines-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
          rows_(rows), columns_(columns), term_(std::move(term)) {}
    ~Terminal() { std::system((tmux() + " kill-server >/dev/null 2>&1").c_str()); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Runs the script inside the terminal and waits until it has ended.
    void run(const std::string& script, bool log_bytes = false) {
        start(script, log_bytes);
        wait_until_done();
    }
    // Starts the script and comes back at once.
    void start(const std::string& script, bool log_bytes = false) {
        write_bytes(dir_ / "script.sh", "cd " + quoted(dir_.path().string()) + "\n" + script +
                                            "\nprintf '\\033]2;%s\\033\\\\' " + done_title + "\nsleep 600\n");
        // The logging starts before the script does: the script waits for it.
        const std::string start = tmux() + " -f /dev/null new-session -d -x " + std::to_string(columns_) + " -y " +
                                  std::to_string(rows_) + " '" + (log_bytes ? wait_step("logging") + "; " : "") +
                                  "env -i PATH=/usr/bin:/bin TERM=" + term_ + " LANG=C.UTF-8 bash --norc --noprofile " +
                                  quoted((dir_ / "script.sh").string()) + "'";
        ASSERT_EQ(std::system(start.c_str()), 0);
        if (log_bytes) {
            const std::string pipe = tmux() + " pipe-pane -o " + quoted("cat > " + quoted((dir_ / "bytes").string()));
            ASSERT_EQ(std::system(pipe.c_str()), 0);
            signal_step("logging");
        }
    }
    void wait_until_done() {
        ASSERT_TRUE(wait_until([this] { return format("#{pane_title}") == done_title; }, std::chrono::seconds(60),
                               "the script's end"))
            << screen_text();
    }
    // A script step that waits until the test calls signal_step with the same name.
    std::string wait_step(const std::string& name) const { return tmux() + " wait-for " + name; }
    void signal_step(const std::string& name) const {
        ASSERT_EQ(std::system((tmux() + " wait-for -S " + name).c_str()), 0);
    }
    // Keys as tmux names them: "C-z", "Enter", or plain text.
    void send_keys(const std::string& keys) const {
        std::system((tmux() + " send-keys " + keys + " >/dev/null 2>&1").c_str());
    }
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        std::system((tmux() + " resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                     " >/dev/null 2>&1")
                        .c_str());
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> lines;
        std::string text = screen_text();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        lines.resize(static_cast<size_t>(rows_));
        return lines;
    }
    std::string row(int number) const { return rows().at(static_cast<size_t>(number - 1)); }  // 1-based
    // The terminal's cursor, 1-based, and whether it shows.
    int cursor_row() const { return std::stoi(format("#{cursor_y}")) + 1; }
    int cursor_column() const { return std::stoi(format("#{cursor_x}")) + 1; }
    bool cursor_shows() const { return format("#{cursor_flag}") == "1"; }
    // The scroll region's top and bottom rows, 0-based: "0 24" on 25 rows when none is set.
    std::string scroll_region() const { return format("#{scroll_region_upper} #{scroll_region_lower}"); }
    // The process the script's shell runs in the foreground; 0 while there is none.
    pid_t foreground_process() const {
        const std::string shell = format("#{pane_pid}");
        const std::string children = read_bytes("/proc/" + shell + "/task/" + shell + "/children");
        return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
    }
    // The terminal device the script's programs write to.
    std::string tty() const { return format("#{pane_tty}"); }
    // What the logging has taken in so far.
    std::string bytes_so_far() const { return read_bytes(dir_ / "bytes"); }
    // What the script's terminal received, up to the title its last step set; the
    // logging may lag behind the screen, so this waits until it has the title too.
    std::string bytes_received() const {
        const std::string title = "\x1b]2;" + std::string(done_title);
        std::string bytes;
        EXPECT_TRUE(wait_until(
            [&] {
                bytes = read_bytes(dir_ / "bytes");
                return bytes.find(title) != std::string::npos;
            },
            screen_limit, "the script's last step in the log"));
        return bytes.substr(0, bytes.find(title));
    }
    std::string screen_text() const { return command_output(tmux() + " capture-pane -p"); }

private:
    std::string tmux() const { return "tmux -L " + socket_; }
    static constexpr const char* done_title = "numlines-script-done";
    std::string format(const std::string& format_text) const {
        std::string text = command_output(tmux() + " display-message -p " + quoted(format_text));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    const ScratchDir& dir_;
    std::string socket_;
    int rows_, columns_;
    std::string term_;
    static inline int count_ = 0;
};

}  // namespace test_support
