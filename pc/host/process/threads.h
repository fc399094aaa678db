#pragma once
// The host's threads: what each may touch, and for how long it may keep what it holds.
// The bounds are tied to each other below, so that changing one cannot quietly break
// the promise another makes.
//
// The run's thread, the process's first: runs the system and every call it makes into
// the PC (DOS files, the write-behind, video memory, the screen's painter and terminal
// while it has the screen's hold). Every signal the process takes is handled here,
// between two of its steps, never beside it: the other threads block every signal but
// the faults of their own code (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
// SIGABRT). Such a fault puts the terminal's modes back on the thread that faulted and
// hands the rest of the fatal end to the run's thread (`helper_fault_wait`); one of
// those signals sent to the process that lands on a helper thread goes on to the run's.
// It keeps the screen's hold whenever it is not waiting, and gives it up before a wait
// (for input, in a halt), so the screen goes on without it. It starts the delivery
// thread, and when it does so for a break it heard of, waits for that break's delivery
// (break_delivery_wait) without the screen's hold given up: the thread never takes it.
//
// The screen's thread (ScreenThread, only at a terminal): wakes every refresh interval
// and at each terminal signal. It reads the terminal signals' pipe, and only with the
// screen's hold, which it takes without waiting and only while the run waits, the
// painter (which reads video memory, still while the run waits), the terminal's
// descriptor, its modes and the typed keys. It never touches the files: before a
// refresh the run flushes DOS's write-behind. It keeps the hold for at most
// `longest_hold_for_questions` besides its writes to the terminal, which a fatal end
// cuts to `fatal_hold_bound`.
//
// The interrupt-delivery thread (HostMachine::deliver_interrupts): exists from the
// first need on, to the end of the process: from the start at a terminal; otherwise
// from the run's first wait, a serial device's opening, or the end of the screen work
// or the DOS call that hears of a break (a break that came before waits in the request
// pipe). Until
// then nothing enters an interrupt, and no end of the process waits for it. It waits on
// the request pipe and the open serial devices, and enters interrupt vectors (the system's
// own keyboard and serial routines among them) only with the bus's interrupt lock,
// which the run takes to disable interrupts. Besides that lock it touches the serial
// wires and the keyboard's ports (under it), the BIOS data bytes (atomics), the halt's
// wake-up, the DOS waits' break (HostDos::hold_back_break, interrupt_waits), the
// screen's bell flag and the bound a coming break sets on the terminal's waits (atomics),
// and the count of its catch-ups that the run's thread waits on (under its own mutex);
// never the terminal. It holds the lock for one interrupt routine.
//
// A fatal signal's end runs on the run's thread. While the run is inside screen work
// it waits until that work is over, so the screen it shows is whole; the longest such
// work is a round of questions, below.

#include <chrono>

namespace pc::host {

// The terminal is asked where its cursor stands, and its answer waited for this long.
inline constexpr std::chrono::milliseconds cursor_question_timeout{300};
// An answer that missed the timeout may still come until this long after its question;
// it is waited for, and taken off the terminal before the shell would read it as keys.
inline constexpr std::chrono::milliseconds late_answer_limit{1500};
// The most one question can keep the screen's hold: the next question, or the end,
// first waits for the late answer of the one before.
inline constexpr std::chrono::milliseconds longest_question = cursor_question_timeout + late_answer_limit;
// A terminal resized while it is being asked is asked again, at most this often in a
// row, and only while another question fits in the round's bound.
inline constexpr int most_questions_at_once = 8;
// The longest a round of questions keeps the screen's hold, on either thread.
inline constexpr std::chrono::milliseconds longest_hold_for_questions{2000};
// How long a fatal end waits for the screen's thread to let the terminal go, and from
// then on how long any write to the terminal may wait for room (output held by Ctrl+S).
inline constexpr std::chrono::milliseconds fatal_hold_bound{3000};
// How often the run, waiting for the screen's thread to let go of the hold, looks for
// a fatal signal waiting on that wait: the signal itself cuts the wait short, and this
// only bounds one that came just before the wait began.
inline constexpr std::chrono::milliseconds fatal_signal_look{50};

// How long the run's thread, having heard of a break before the delivery thread ran,
// waits for the thread it then started to deliver the break: a thread's start, unless
// the run holds the interrupt lock in a port access, when the break comes after it.
inline constexpr std::chrono::milliseconds break_delivery_wait{1000};

// How long a helper thread whose own code faulted waits for the run's thread to end
// the process (its fatal end: the hold, the paint within the same bound, a late answer
// taken off the terminal, the files written out) before it ends the process itself.
inline constexpr std::chrono::milliseconds helper_fault_wait{6000};

static_assert(longest_question <= longest_hold_for_questions, "the first question is always asked");
static_assert(helper_fault_wait > fatal_hold_bound + late_answer_limit,
              "a helper thread's fault leaves the run's fatal end the time it takes");
static_assert(longest_hold_for_questions < fatal_hold_bound,
              "a fatal end outwaits the longest hold of the screen's thread");
static_assert(fatal_signal_look < fatal_hold_bound, "a waiting fatal signal is seen within its own bound");

}  // namespace pc::host
