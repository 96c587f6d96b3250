// A message the page posts through the bridge, and the arguments of the call read by key as the
// commands read them. Every refused argument is refused with the frame the page sees
// ("invalid args `<key>` for command `<command>`: ..."), and a filter that reads passes the date
// check exactly when its range is not empty.
#include "app/context/page_message.hpp"
#include "app/local/args.hpp"
#include "fuzz_input.hpp"

namespace {

template <class T>
void check_refusal(const vigil::Result<T>& read, std::string_view command, std::string_view key) {
  if (read) return;
  VIGIL_FUZZ_CHECK(read.error().kind == vigil::ErrorKind::invalid_input);
  const std::string frame =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  VIGIL_FUZZ_CHECK(read.error().message.starts_with(frame));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  using namespace vigil::app::local;
  const auto message = app::context::read_page_message(fuzz::text_of(data, size));
  if (!message.command) return 0;
  const std::string& command = *message.command;
  const Json& args = message.args;

  const auto filter = filter_arg(command, args);
  check_refusal(filter, command, "filter");
  if (filter) VIGIL_FUZZ_CHECK(check_date_range(*filter).has_value() == (filter->to > filter->from));
  for (const char* key : {"enabled", "paused"}) check_refusal(bool_arg(command, args, key), command, key);
  for (const char* key : {"theme", "accountRef", "class", "reason", "tool", "id"}) {
    check_refusal(text_arg(command, args, key), command, key);
  }
  for (const char* key : {"query", "sort"})
    check_refusal(optional_text_arg(command, args, key), command, key);
  for (const char* key : {"limit", "offset"})
    check_refusal(optional_count_arg(command, args, key), command, key);
  return 0;
}
