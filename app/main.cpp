/*
 * Hands all command-line words, program name included, to run_program.
 */
#include <string>
#include <vector>

#include "app/shell/entry.hpp"

int main(int argc, char** argv) {
  return vigil::app::run_program(std::vector<std::string>(argv, argv + argc));
}
