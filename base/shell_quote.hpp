#pragma once
// Text a user pastes into a shell: a path inside a command that a sentence tells them to run.
#include <string>
#include <string_view>

namespace vigil {

// `text` as one word of a shell's command line: as it is when nothing in it is special to the
// shell, else in single quotes.
std::string shell_quoted(std::string_view text);

}  // namespace vigil
