/*
 * Prints one greeting line to standard output and exits with status 0.
 */
#include <stdio.h>

int main(void) {
  printf("Hello from C!\n");
  return 0;
}
