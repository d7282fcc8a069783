// tovi.h: the driver and the two ways a run reports failure.
// Owns gProgName. perr, run_err and terminate end the process and never
// return; every other unit stops through them.
#pragma once

extern const char* gProgName;

void usage(const char* prog_name);
[[noreturn]] void perr(const char* message);
[[noreturn]] void run_err(const char* message);
[[noreturn]] void terminate(int status);
