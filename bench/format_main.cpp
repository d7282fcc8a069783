// format_main.cpp: tovi --fmt as a program of its own, tovi-fmt, which
// bench/run times until tovi's command line takes the option:
//
//   tovi-fmt [--check] FILE... | tovi-fmt [--check] -
#include "format.h"
#include "platform.h"

int main(int argc, char** argv) {
  start_platform();
  return format_command(argc, argv, 1);
}
