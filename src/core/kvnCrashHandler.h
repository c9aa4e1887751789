#pragma once

// The program's crash handler: fatal signals (segmentation fault, bus error, illegal
// instruction, arithmetic fault, abort) and std::terminate write one error entry with the call
// stack into the open program log, then the process ends as it would have without the handler
// (the signal is raised again, so a core dump and the exit status stay the same).
//
// The handler runs where nothing is safe: it never takes the logger's lock and uses only
// async-signal-safe calls (write, clock_gettime, backtrace_symbols_fd into a scratch file made
// at installation) on a descriptor published beforehand.
class TCrashHandler
{
public:
    // Installs the handlers once; later calls do nothing. Call early in main().
    static void Install();
    // The descriptor of the open log file (UTF-16LE), or -1: the logger publishes it whenever it
    // opens or closes its day file. Without one the entry goes to stderr only.
    static void SetLogDescriptor(int fd);
    static int LogDescriptor();
};
