#pragma once
// The stand-in PC: the one face through which the system reaches it, in rooms. DOS
// (pc/dos.h), the BIOS (pc/bios.h), the bus with its ports, vectors and interrupt flag
// (pc/bus.h), the processor with its floating-point units (pc/processor.h), and text
// video memory (pc/video_memory.h). pc/host answers on Linux, pc/sim in memory for
// tests. Nothing here is POSIX.

#include "pc/bios.h"
#include "pc/bus.h"
#include "pc/dos.h"
#include "pc/processor.h"
#include "pc/video_memory.h"

namespace pc {

class Machine {
public:
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    virtual ~Machine() = default;

    Dos& dos() { return dos_; }
    Bios& bios() { return bios_; }
    Bus& bus() { return bus_; }
    Processor& processor() { return processor_; }
    // Stores, block moves and fills are machine operations, so a machine can show or
    // track what changed.
    VideoMemory& video() { return video_; }

protected:
    // The rooms belong to the machine that derives from this one; they are named here
    // before they are built, and used only once they are.
    Machine(Dos& dos, Bios& bios, Bus& bus, Processor& processor)
        : dos_(dos), bios_(bios), bus_(bus), processor_(processor) {}

    VideoMemory video_;

private:
    Dos& dos_;
    Bios& bios_;
    Bus& bus_;
    Processor& processor_;
};

}  // namespace pc
