#include "pc/host/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <ratio>
#include <string_view>
#include <system_error>

#include "pc/host/dos/host_environment.h"
#include "pc/host/process/host_signals.h"
#include "pc/host/process/own_descriptors.h"
#include "pc/host/process/standard_error.h"
#include "pc/host/process/threads.h"

namespace pc::host {

namespace {

constexpr uint8_t break_scan_code = 0x46;
constexpr uint8_t key_release = 0x80;
constexpr uint8_t ctrl_flag = 0x04;

// The BIOS clock: 1,193,180 / 65,536 ticks a second. Counted from microseconds, which
// keeps the conversion inside 64 bits for years of host uptime.
using BiosTick = std::chrono::duration<int64_t, std::ratio<65536, 1193180>>;
using std::chrono::microseconds;

microseconds monotonic_now() {
    return std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Set on the delivery thread: it rereads the descriptors to poll by itself.
thread_local bool on_delivery_thread = false;

}  // namespace

HostMachine::SerialWires HostMachine::make_serial_wires(const std::vector<std::string>& environment) {
    SerialWires wires;
    for (size_t i = 0; i < wires.size(); ++i) {
        const int index = static_cast<int>(i);
        std::string path = serial_device_path(index, environment_value(environment, serial_device_variables[i]));
        if (serial_device_accessible(path)) wires[i] = std::make_unique<HostSerialWire>(std::move(path));
    }
    return wires;
}

HostMachine::HostMachine(const std::string& command_tail, const std::vector<std::string>& environment)
    : Machine(dos_room_, bios_, bus_, processor_),
      serial_wires_(make_serial_wires(environment)),
      serial_(serial_wires_[0].get(), serial_wires_[1].get()) {
    if (::pipe2(request_pipe_.data(), O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "the wake-up pipe");
    }
    try {
        for (const int end : request_pipe_) note_own_descriptor(end, "the wake-up pipe");
    } catch (const std::system_error&) {
        for (const int end : request_pipe_) {
            forget_own_descriptor(end);
            ::close(end);
        }
        throw;
    }
    // A signal handler must never wait on a full pipe.
    ::fcntl(request_pipe_[1], F_SETFL, O_NONBLOCK);
    // Every handler is in place before the terminal is touched: a signal from here on
    // is a Ctrl+Break that comes before the system takes the key, or a fatal end that
    // gives the terminal back as it was.
    route_signals({request_pipe_[1], static_cast<uint8_t>(InterruptRequest::ctrl_break)},
                  {end_after_fatal_signal, this});
    screen_ = HostScreen::open(video_, environment);
    // The speaker switched on is the console's beep: the terminal's bell.
    keyboard_ports_.set_beep([this] { screen_->bell(); });
    video_.set_observer(screen_.get());
    show_on_fatal_signal(*screen_, video_);
    dos_.set_wait_listener(this);
    screen_->set_before_refresh([this] { flush_files_for_readers(); });
    screen_->start();

    dos_room_.set_command_tail(command_tail);
    dos_room_.set_environment(environment);
    bus_.exchange_vector(vector::keyboard, &bios_keyboard_);
    for (const uint16_t offset : {bios_data::com1_base, bios_data::com2_base}) {
        const uint16_t base = serial_.port_base(offset == bios_data::com1_base ? 0 : 1);
        bios_data_[offset].store(static_cast<uint8_t>(base));
        bios_data_[offset + 1].store(static_cast<uint8_t>(base >> 8));
    }
    serial_.set_interrupt_due([this](uint8_t) { bus_.deliver_due_interrupts(); });

    // Output held by Ctrl+S keeps a terminal's screen waiting for as long as it lasts,
    // and only the break's delivery cuts that wait short.
    if (screen_->waits_on_terminal()) {
        if (const std::error_code failure = start_delivery()) throw std::system_error(failure, "the interrupt thread");
    }
    // From here on a break the run hears of may start the thread: the machine it
    // enters is whole.
    hear_breaks_by({start_delivery_for_break, this});
}

HostMachine::~HostMachine() {
    hear_breaks_by({nullptr, nullptr});
    bool started = false;
    {
        const std::lock_guard<std::mutex> lock(delivery_start_mutex_);
        started = delivery_thread_.joinable();
    }
    if (started) {
        const uint8_t stop = static_cast<uint8_t>(InterruptRequest::stop);
        // The stop request must arrive, so this write may wait: the thread drains the pipe.
        ::fcntl(request_pipe_[1], F_SETFL, 0);
        while (::write(request_pipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        delivery_thread_.join();
    }
    // A machine ended without ending its process keeps what its files were written.
    dos_room_.flush_and_drop_write_buffers();
    for (const int end : request_pipe_) {
        forget_own_descriptor(end);
        ::close(end);
    }
    release_serial_devices();
}

void HostMachine::post_interrupt_request(InterruptRequest request) noexcept {
    const uint8_t byte = static_cast<uint8_t>(request);
    [[maybe_unused]] const ssize_t ignored = ::write(request_pipe_[1], &byte, 1);
    // The thread reads what the pipe holds once it runs.
    static_cast<void>(start_delivery());
}

// The delivery thread takes no signal but its own faults: each one's handler runs on
// the run's thread, between two of its steps, and never beside it.
std::error_code HostMachine::start_delivery() noexcept {
    if (delivery_started_.load()) return {};
    const std::lock_guard<std::mutex> lock(delivery_start_mutex_);
    if (delivery_started_.load()) return {};
    try {
        delivery_thread_ = start_helper_thread("numlines-irq", [this] { deliver_interrupts(); });
    } catch (const std::system_error& failure) {
        return failure.code();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    delivery_started_.store(true);
    return {};
}

// The thread delivers the break as it would have had it run all along: through the
// system's keyboard routine, whenever the run has interrupts enabled. A thread started
// for it is waited for while they are, so the break acts at the run's next break
// check, however soon the run would have ended.
bool HostMachine::start_delivery_for_break(void* machine) noexcept {
    auto* const host = static_cast<HostMachine*>(machine);
    if (host->delivery_started_.load()) return true;
    bool interrupts_enabled = false;
    {
        const std::lock_guard<std::recursive_mutex> lock(host->bus_.interrupt_lock_);
        interrupts_enabled = host->bus_.interrupts_disabled_ == 0;
    }
    if (host->start_delivery()) return false;
    if (interrupts_enabled) host->wait_for_delivery();
    return true;
}

// Bounded: a port access holds the interrupt lock without disabling interrupts, and a
// break the thread cannot deliver meanwhile comes once the access is over.
void HostMachine::wait_for_delivery() noexcept {
    std::unique_lock<std::mutex> lock(catch_up_mutex_);
    const uint32_t before = catch_ups_;
    const uint8_t byte = static_cast<uint8_t>(InterruptRequest::caught_up);
    // A full pipe holds breaks enough; the thread goes through them without the wait.
    if (::write(request_pipe_[1], &byte, 1) != 1) return;
    caught_up_.wait_for(lock, break_delivery_wait, [&] { return catch_ups_ != before; });
}

// Waits on the request pipe and on every serial device whose UART has space, and
// until the first rest of a serial line ends, after which that line is polled again.
void HostMachine::deliver_interrupts() {
    on_delivery_thread = true;
    for (;;) {
        SerialDescriptors serial{};
        int timeout = -1;
        {
            const std::lock_guard<std::recursive_mutex> interrupts_disabled(bus_.interrupt_lock_);
            serial = serial_descriptors();
            polled_descriptors_ = serial;
            serial_change_posted_ = false;
            timeout = milliseconds_to_first_rest_end();
        }
        // A descriptor of -1 is left out by poll.
        std::array<pollfd, 3> descriptors{{{request_pipe_[0], POLLIN, 0}, {serial[0], POLLIN, 0}, {serial[1], POLLIN, 0}}};
        if (::poll(descriptors.data(), descriptors.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const SerialDescriptors ready{descriptors[1].revents ? serial[0] : -1, descriptors[2].revents ? serial[1] : -1};
        if (ready[0] >= 0 || ready[1] >= 0) deliver_serial_input(ready);
        if (descriptors[0].revents == 0) continue;
        uint8_t request = 0;
        const ssize_t n = ::read(request_pipe_[0], &request, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || request == static_cast<uint8_t>(InterruptRequest::stop)) return;
        handle_request(request);
    }
}

void HostMachine::handle_request(uint8_t request) {
    if (request == static_cast<uint8_t>(InterruptRequest::ctrl_break)) deliver_ctrl_break();
    if (request == static_cast<uint8_t>(InterruptRequest::caught_up)) {
        {
            const std::lock_guard<std::mutex> lock(catch_up_mutex_);
            ++catch_ups_;
        }
        caught_up_.notify_all();
    }
    // A serial_lines request has done its work: the loop rereads the descriptors.
}

// What the devices hold goes to their UARTs, whose interrupts are entered as they
// become due; a run waiting in halt() then looks at its queue again.
void HostMachine::deliver_serial_input(const SerialDescriptors& ready) {
    {
        const std::lock_guard<std::recursive_mutex> interrupts_disabled(bus_.interrupt_lock_);
        for (size_t i = 0; i < serial_wires_.size(); ++i) {
            // Still the device that was polled: the run may have closed it meanwhile.
            if (ready[i] >= 0 && serial_wires_[i] && serial_wires_[i]->poll_descriptor() == ready[i]) {
                serial_wires_[i]->receive_available();
            }
        }
    }
    wake_halt();
}

void HostMachine::deliver_ctrl_break() {
    // On a stream the run first numbers what had arrived; a read presses the key later.
    if (!dos_.hold_back_break()) {
        press_ctrl_break();
    } else {
        screen_->end_coming();
    }
    // A run halted while waiting for serial bytes sees the break at once.
    wake_halt();
}

// The Break key pressed and released with Ctrl held. When the system takes it, a run
// waiting on a stream read is woken so that it reaches its break check.
void HostMachine::press_ctrl_break() {
    {
        const std::lock_guard<std::recursive_mutex> interrupts_disabled(bus_.interrupt_lock_);
        bios_keyboard_.reached = false;
        deliver_keystroke(break_scan_code, ctrl_flag);
        const bool taken = !bios_keyboard_.reached;
        deliver_keystroke(break_scan_code | key_release, ctrl_flag);
        if (taken) {
            dos_.interrupt_waits();
            // The run ends at its next progress display, which a paused terminal must
            // not hold off.
            screen_->end_coming();
        }
    }
}

// Only with the interrupt lock held.
void HostMachine::deliver_keystroke(uint8_t scan_code, uint8_t shift_flags) {
    std::atomic<uint8_t>& flags = bios_data_[bios_data::shift_flags];
    const uint8_t before = flags.load();
    flags.store(shift_flags);
    keyboard_ports_.set_scan_code(scan_code);
    InterruptFrame frame;
    enter_interrupt(vector::keyboard, frame);
    flags.store(before);
}

// A routine entered by the hardware runs with interrupts disabled; what became due
// meanwhile is entered after it.
void HostMachine::enter_interrupt(uint8_t number, InterruptFrame& frame) {
    ++bus_.interrupts_disabled_;
    bus_.interrupt(number, frame);
    --bus_.interrupts_disabled_;
    bus_.deliver_due_interrupts();
}

void HostMachine::halt() {
    // The timer's tick ends a halt on a PC, so no halt outlasts the current tick.
    const BiosTick now = std::chrono::floor<BiosTick>(monotonic_now());
    const microseconds next_tick = std::chrono::ceil<microseconds>(now + BiosTick(1));
    const std::chrono::steady_clock::time_point deadline(next_tick);
    RunWait wait(this);
    wait.begin();
    std::unique_lock<std::mutex> lock(halt_mutex_);
    halt_wake_.wait_until(lock, deadline, [this] { return interrupt_entered_; });
    interrupt_entered_ = false;
}

// Before the run blocks, the write-behind is flushed, so a reader of outfile.txt is
// never behind the screen; the screen may then be refreshed without it.
void HostMachine::run_waits() {
    // No wait misses a break: the thread that ends it runs before the run blocks.
    if (const std::error_code failure = start_delivery()) {
        close_down_and_end(ProcessEnd::normal, 1,
                           "numlines: cannot go on: the interrupt thread: " + failure.message() + "\n");
    }
    flush_files_for_readers();
    screen_->run_waits();
}

void HostMachine::flush_files_for_readers() {
    if (dos_room_.flush_write_buffers_for_readers()) covered_screen_.remember(video_);
}

void HostMachine::run_resumes() {
    dos_room_.keep_write_buffers_to_size_limits();
    screen_->run_resumes();
}

void HostMachine::wake_halt() {
    {
        const std::lock_guard<std::mutex> lock(halt_mutex_);
        interrupt_entered_ = true;
    }
    halt_wake_.notify_all();
}

HostMachine::SerialDescriptors HostMachine::serial_descriptors() const {
    SerialDescriptors descriptors{-1, -1};
    for (size_t i = 0; i < serial_wires_.size(); ++i) {
        if (serial_wires_[i]) descriptors[i] = serial_wires_[i]->poll_descriptor();
    }
    return descriptors;
}

int HostMachine::milliseconds_to_first_rest_end() const {
    std::optional<HostSerialWire::Clock::time_point> first;
    for (const std::unique_ptr<HostSerialWire>& wire : serial_wires_) {
        const std::optional<HostSerialWire::Clock::time_point> end = wire ? wire->rest_end() : std::nullopt;
        if (end && (!first || *end < *first)) first = end;
    }
    if (!first) return -1;
    // Rounded up, so that the line's rest is over when the poll gives up.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*first - HostSerialWire::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

// After the run touched a UART: a device just opened, or space made in a full UART,
// changes what the delivery thread is to poll, and it is told once.
void HostMachine::note_serial_change() {
    if (on_delivery_thread || serial_change_posted_ || serial_descriptors() == polled_descriptors_) return;
    serial_change_posted_ = true;
    post_interrupt_request(InterruptRequest::serial_lines);
}

void HostMachine::release_serial_devices() noexcept {
    if (serial_devices_released_.exchange(true)) return;
    for (const std::unique_ptr<HostSerialWire>& wire : serial_wires_) {
        if (wire) wire->close_device();
    }
}

// What write calls already accepted reaches the files, and the serial devices get
// their own settings back, before a fatal signal ends the process.
void HostMachine::end_after_fatal_signal(void* machine) noexcept {
    auto* const host = static_cast<HostMachine*>(machine);
    // Bytes the disk refused, now or in a call the signal came after: the screen shown
    // goes back to what the file holds.
    const bool flushed = host->dos_room_.flush_write_buffers_for_fatal_signal();
    if (!flushed || host->dos_.lost_data()) host->covered_screen_.put_back_quietly(host->video_);
    host->release_serial_devices();
}

uint8_t HostMachine::SerialPorts::in(uint16_t port) {
    const uint8_t value = machine_.serial_.in(port);
    machine_.note_serial_change();
    return value;
}

void HostMachine::SerialPorts::out(uint16_t port, uint8_t value) {
    machine_.serial_.out(port, value);
    machine_.note_serial_change();
}

uint16_t HostMachine::HostBios::equipment_word() {
    // Bit 1: a coprocessor; bits 4-5 = 10b: 80-column colour display.
    return static_cast<uint16_t>(0x0020 | (machine_.processor_.coprocessor() ? 0x0002 : 0));
}

uint32_t HostMachine::HostBios::time_of_day_ticks() {
    return static_cast<uint32_t>(std::chrono::floor<BiosTick>(monotonic_now()).count());
}

void HostMachine::end_process(uint8_t return_code) { close_down_and_end(ProcessEnd::normal, return_code); }

// A stopped run ends by the signal that stopped it, so that a shell's loop or `&&`
// does not take it for a success; lost data still ends it with lost data's status.
void HostMachine::end_process_after_break(uint8_t) {
    close_down_and_end(ProcessEnd::after_break, last_ctrl_break_signal());
}

void HostMachine::close_down_and_end(ProcessEnd how, int status_or_signal, const std::string& failure) {
    // No interrupt comes any more: the process is ending.
    note_closing_down();
    bus_.disable_interrupts();
    release_serial_devices();
    dos_room_.flush_and_drop_write_buffers();
    dos_.close_all();
    // Bytes that a write call accepted but the disk then refused are never lost
    // silently: the screen goes back to what the file holds, the file is named and the
    // status is lost data's own.
    const std::string lost = dos_.lost_data_report();
    if (!lost.empty()) {
        // The cells first, so that a fatal signal waiting for the screen's work to end,
        // which the put-back's first change lets in, shows them too; then the screen
        // hears of each.
        covered_screen_.put_back_quietly(video_);
        covered_screen_.put_back(video_);
    }
    if (claim_final_screen()) screen_->finish();
    if (!failure.empty()) write_to_standard_error(failure);
    if (!lost.empty()) {
        write_to_standard_error(lost);
        end_host_process(ProcessEnd::lost_data, lost_data_status);
    }
    end_host_process(how, status_or_signal);
}

}  // namespace pc::host
