// The process: start-up, then the loop for ever. It ends only when killed or when start-up
// refuses the command line.
#include "server/event_loop.h"

int main(int argc, char** argv) {
  StartUp(argc, argv);
  for (;;) RunPass();
}
