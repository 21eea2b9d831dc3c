#include "app/command_line.hpp"

int main(int argc, char** argv) {
  return run_quorvel(argc, argv);
}
