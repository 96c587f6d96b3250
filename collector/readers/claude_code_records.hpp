#pragma once
// The records of one Claude Code transcript line, read strictly: the line must be exactly one
// well-formed JSON value, every text that is read must be valid UTF-8, a known key given twice or
// a known key of the wrong JSON type rejects it whole, counts are integers within the signed
// 64-bit range, and "content" and "input" stay the exact raw JSON text of the line until someone
// decodes them. Values that are skipped and raw texts need only be well-formed: Claude Code cuts
// tool output wherever it likes, half a surrogate pair included. Bytes that are not UTF-8 are
// read as U+FFFD inside a raw text (a text decoded from it that covers one is refused).
//
// Reading is the hot path of a scan, so the records do not own their texts: every text is a view
// into the reader's buffers, valid until the reader reads the next record of the same kind (see
// each member function). The reader reuses its buffers, so it allocates only when a line is longer
// than any it has seen before.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vigil::claude {

struct CacheCreation {
  std::int64_t ephemeral_5m_input_tokens = 0;
  std::int64_t ephemeral_1h_input_tokens = 0;
};

struct Usage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_input_tokens = 0;
  std::int64_t cache_creation_input_tokens = 0;
  std::optional<CacheCreation> cache_creation;
  std::optional<std::string_view> service_tier;
  std::optional<std::string_view> speed;
};

struct Message {
  std::optional<std::string_view> id;
  std::optional<Usage> usage;
  std::optional<std::string_view> model;
  std::optional<std::string_view> content;  // raw JSON text, undecoded
};

struct Line {
  std::string_view type;  // empty when missing
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> uuid;
  std::optional<std::string_view> request_id;
  std::optional<std::string_view> cwd;
  std::optional<std::string_view> git_branch;
  std::optional<std::string_view> version;
  std::optional<std::string_view> entrypoint;
  bool is_meta = false;
  std::optional<std::string_view> pr_url;
  std::optional<Message> message;
};

// One element of a "content" array.
struct Block {
  std::string_view type;  // empty when missing
  std::optional<std::string_view> text;
  std::optional<std::string_view> id;
  std::optional<std::string_view> name;
  std::optional<std::string_view> input;  // raw JSON text
  std::optional<std::string_view> tool_use_id;
  std::optional<std::string_view> content;  // raw JSON text
  bool is_error = false;
};

// The members of a tool call's input that tell what the assistant wrote or ran. Only members of
// the right JSON type are kept; a repeated member keeps its last value, as a JSON object would.
struct ToolInput {
  std::optional<std::string_view> new_string;  // "Edit"
  std::optional<std::string_view> content;     // "Write"
  std::optional<std::string_view> command;     // "Bash"
  std::optional<std::string_view> edits_text;  // "MultiEdit": the edits' "new_string" texts, "\n"-joined
};

class RecordReader {
 public:
  RecordReader();
  ~RecordReader();
  RecordReader(RecordReader&&) noexcept;
  RecordReader& operator=(RecordReader&&) noexcept;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // One raw line without its line end. None when the line is rejected. The line's texts and raw
  // texts stay valid until the next `read_line`.
  const Line* read_line(std::string_view raw);
  // The same for a line followed in memory by at least kJsonPadding readable bytes (of any
  // content), which is parsed where it lies instead of copied first. Its texts point into it, so
  // they stay valid while it does and until the next `read_line`.
  const Line* read_line_in_place(std::string_view raw);

  // The raw JSON text of a "content" value as a list of blocks in array order; none when it is not
  // an array or any element is rejected. Valid until the next `read_blocks` or `read_line`.
  std::optional<std::span<const Block>> read_blocks(std::string_view raw_content);

  // The decoded text of a raw JSON string; none when the text is not exactly one JSON string.
  // Valid until the next call of `decode_string`, `read_tool_input` or `result_text`.
  std::optional<std::string_view> decode_string(std::string_view raw);

  // The input members of a tool call; none when the raw text is not a JSON object. Valid as
  // `decode_string`.
  std::optional<ToolInput> read_tool_input(std::string_view raw);

  // The text of a tool result's raw "content": a string decoded, an array's "text" members of its
  // object elements joined with "\n", empty for anything else or for text that is not JSON. Valid
  // as `decode_string`.
  std::string_view result_text(std::optional<std::string_view> raw);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::claude
