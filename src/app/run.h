// The program driver: the command line, then the fixed start-up order.
#pragma once

// Runs tickplay and returns its exit status.
int runTickplay(int argc, char** argv);
