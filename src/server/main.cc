// The process: start-up, then the loop until SIGTERM or SIGINT, then the clean end with status 0.
// Start-up ends the process itself when it refuses the command line.
#include "server/event_loop.h"
#include "server/lifecycle.h"
#include "server/server_state.h"

int main(int argc, char** argv) {
  StartUp(argc, argv);
  OpenSignalWatch();
  LogStartUp();
  while (server.stopSignal == 0) RunPass();
  ShutDown();
  return 0;
}
