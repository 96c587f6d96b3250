#include "collector/readers/claude_code_records.hpp"

#include <simdjson.h>

#include <array>
#include <functional>
#include <vector>

#include "collector/readers/padded_buffer.hpp"

namespace vigil::claude {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

// How a walk treats strings and keys: `checked` decodes them, so malformed escapes or UTF-8 are
// caught; `trusted` is for text that an earlier checked walk of the same bytes already accepted.
enum class Walk { checked, trusted };

// Walks a value to its end so that malformed JSON anywhere inside it is caught; On-Demand would
// otherwise skip unread values by counting brackets only.
bool skip_value(od::value value, Walk walk) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (auto item : object) {
        od::field field;
        if (std::move(item).get(field) != simdjson::SUCCESS) return false;
        if (walk == Walk::checked) {
          std::string_view key;
          if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
        }
        if (!skip_value(field.value(), walk)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto item : array) {
        od::value element;
        if (std::move(item).get(element) != simdjson::SUCCESS) return false;
        if (!skip_value(element, walk)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      if (walk == Walk::trusted) {
        od::raw_json_string raw;
        return value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
      }
      std::string_view text;
      return value.get_string().get(text) == simdjson::SUCCESS;
    }
    case od::json_type::number: {
      // Doubles accept every well-formed number, integers too large for 64 bits included.
      double number;
      return value.get_double().get(number) == simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool is_null = false;
      return value.is_null().get(is_null) == simdjson::SUCCESS && is_null;
    }
  }
  return false;
}

bool skip_checked(od::value value) {
  return skip_value(value, Walk::checked);
}

bool is_null_value(od::value& value, bool& ok) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) {
    ok = false;
    return false;
  }
  if (type != od::json_type::null) return false;
  bool is_null = false;
  ok = value.is_null().get(is_null) == simdjson::SUCCESS && is_null;
  return true;
}

// A field whose null means absent: null resets `out`, anything else goes to `read_present`.
template <class T, class ReadPresent>
bool read_nullable(od::value value, std::optional<T>& out, ReadPresent&& read_present) {
  bool ok = true;
  if (is_null_value(value, ok)) {
    out.reset();
    return ok;
  }
  if (!ok) return false;
  return read_present(value);
}

// A text field whose null means absent.
bool read_optional_text(od::value value, std::optional<std::string_view>& out) {
  return read_nullable(value, out, [&](od::value present) {
    std::string_view text;
    if (present.get_string().get(text) != simdjson::SUCCESS) return false;
    out = text;
    return true;
  });
}

// "type": a text, and a null rejects.
bool read_required_text(od::value value, std::string_view& out) {
  return value.get_string().get(out) == simdjson::SUCCESS;
}

bool read_flag(od::value value, bool& out) {
  return value.get_bool().get(out) == simdjson::SUCCESS;
}

// Integers without fraction or exponent within the signed 64-bit range.
bool read_count(od::value value, std::int64_t& out) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::number) return false;
  return value.get_int64().get(out) == simdjson::SUCCESS;
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The exact text of a value inside an object, which always has a ',' or '}' after it. Null means
// absent. A `trusted` value was checked whole before and is only walked to its end.
bool read_raw(od::document& doc, od::value value, std::optional<std::string_view>& out,
              bool trusted = false) {
  return read_nullable(value, out, [&](od::value present) {
    const char* start = present.raw_json_token().data();
    if (!skip_value(present, trusted ? Walk::trusted : Walk::checked)) return false;
    const char* end = nullptr;
    if (doc.current_location().get(end) != simdjson::SUCCESS || end < start) return false;
    while (end > start && is_json_space(end[-1])) --end;
    out = std::string_view(start, static_cast<std::size_t>(end - start));
    return true;
  });
}

// Reads an object's fields, handing each key and value to `on_field`. Keys listed in `known`
// may appear once; `on_field` gets the key's index in `known`, or -1 for a key to skip.
template <std::size_t N, class OnField>
bool read_fields(od::object object, const std::array<std::string_view, N>& known, OnField&& on_field) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  for (auto item : object) {
    od::field field;
    if (std::move(item).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    int index = -1;
    for (std::size_t i = 0; i < N; ++i) {
      if (known[i] == key) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) {
      if (!skip_checked(field.value())) return false;
      continue;
    }
    const std::uint32_t bit = 1u << static_cast<unsigned>(index);
    if ((seen & bit) != 0) return false;
    seen |= bit;
    if (!on_field(index, field.value())) return false;
  }
  return true;
}

bool get_object(od::value value, od::object& out) {
  return value.get_object().get(out) == simdjson::SUCCESS;
}

// An object field whose null means absent: the object's fields fill a fresh `T` through
// `on_field`, as `read_fields` hands them, and `out` takes it only once all of them read.
template <class T, std::size_t N, class OnField>
bool read_nullable_object(od::value value, std::optional<T>& out,
                          const std::array<std::string_view, N>& known, OnField&& on_field) {
  return read_nullable(value, out, [&](od::value present) {
    od::object object;
    if (!get_object(present, object)) return false;
    T fields;
    if (!read_fields(object, known, [&](int index, od::value v) { return on_field(fields, index, v); })) {
      return false;
    }
    out = fields;
    return true;
  });
}

// True when nothing but whitespace follows the value just read.
bool at_document_end(od::document& doc) {
  const char* location = nullptr;
  return doc.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
}

constexpr std::array<std::string_view, 2> kCacheCreationKeys = {"ephemeral_5m_input_tokens",
                                                                "ephemeral_1h_input_tokens"};

bool read_cache_creation(od::value value, std::optional<CacheCreation>& out) {
  return read_nullable_object(value, out, kCacheCreationKeys, [&](CacheCreation& cc, int index, od::value v) {
    return read_count(v, index == 0 ? cc.ephemeral_5m_input_tokens : cc.ephemeral_1h_input_tokens);
  });
}

constexpr std::array<std::string_view, 7> kUsageKeys = {
    "input_tokens",
    "output_tokens",
    "cache_read_input_tokens",
    "cache_creation_input_tokens",
    "cache_creation",
    "service_tier",
    "speed",
};

bool read_usage(od::value value, std::optional<Usage>& out) {
  return read_nullable_object(value, out, kUsageKeys, [&](Usage& usage, int index, od::value v) {
    switch (index) {
      case 0:
        return read_count(v, usage.input_tokens);
      case 1:
        return read_count(v, usage.output_tokens);
      case 2:
        return read_count(v, usage.cache_read_input_tokens);
      case 3:
        return read_count(v, usage.cache_creation_input_tokens);
      case 4:
        return read_cache_creation(v, usage.cache_creation);
      case 5:
        return read_optional_text(v, usage.service_tier);
      default:
        return read_optional_text(v, usage.speed);
    }
  });
}

constexpr std::array<std::string_view, 4> kMessageKeys = {"id", "usage", "model", "content"};

bool read_message(od::document& doc, od::value value, std::optional<Message>& out) {
  return read_nullable_object(value, out, kMessageKeys, [&](Message& message, int index, od::value v) {
    switch (index) {
      case 0:
        return read_optional_text(v, message.id);
      case 1:
        return read_usage(v, message.usage);
      case 2:
        return read_optional_text(v, message.model);
      default:
        return read_raw(doc, v, message.content);
    }
  });
}

constexpr std::array<std::string_view, 11> kLineKeys = {
    "type",    "timestamp",  "uuid",   "requestId", "cwd",     "gitBranch",
    "version", "entrypoint", "isMeta", "prUrl",     "message",
};

constexpr std::array<std::string_view, 8> kBlockKeys = {
    "type", "text", "id", "name", "input", "tool_use_id", "content", "is_error",
};

bool read_block(od::document& doc, od::value value, Block& block, bool trusted) {
  od::object object;
  if (!get_object(value, object)) return false;
  return read_fields(object, kBlockKeys, [&](int index, od::value v) {
    switch (index) {
      case 0:
        return read_required_text(v, block.type);
      case 1:
        return read_optional_text(v, block.text);
      case 2:
        return read_optional_text(v, block.id);
      case 3:
        return read_optional_text(v, block.name);
      case 4:
        return read_raw(doc, v, block.input, trusted);
      case 5:
        return read_optional_text(v, block.tool_use_id);
      case 6:
        return read_raw(doc, v, block.content, trusted);
      default:
        return read_flag(v, block.is_error);
    }
  });
}

// The last string value of `key` among an object's members, as a JSON object with repeated keys
// reads; members of other types make it absent again.
bool read_text_member(od::value value, std::optional<std::string_view>& out) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  if (type != od::json_type::string) {
    out.reset();
    return skip_checked(value);
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  out = text;
  return true;
}

// The last text under `key` in an array element that is an object; other elements leave `out`
// absent. False on malformed JSON.
bool read_element_text(od::value element, std::string_view key, std::optional<std::string_view>& out) {
  od::json_type type;
  if (element.type().get(type) != simdjson::SUCCESS) return false;
  if (type != od::json_type::object) return skip_checked(element);
  od::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS) return false;
  for (auto item : object) {
    od::field member;
    if (std::move(item).get(member) != simdjson::SUCCESS) return false;
    std::string_view member_key;
    if (member.unescaped_key().get(member_key) != simdjson::SUCCESS) return false;
    const bool ok = member_key == key ? read_text_member(member.value(), out) : skip_checked(member.value());
    if (!ok) return false;
  }
  return true;
}

}  // namespace

struct RecordReader::Impl {
  od::parser line_parser;
  od::parser block_parser;
  od::parser value_parser;
  PaddedBuffer line_buffer;
  PaddedBuffer block_buffer;
  PaddedBuffer value_buffer;
  Line line;
  // The "content" of the last line accepted: its every part was checked with the line.
  std::string_view checked_content;
  std::vector<Block> blocks;
  std::string joined;
  std::vector<std::string_view> pieces;

  // Raw texts taken from the current line already lie in its padded buffer and are parsed where
  // they are; anything else is copied into `fallback` first.
  PaddedView place(std::string_view raw, PaddedBuffer& fallback) const {
    if (auto inside = line_buffer.view_of(raw)) return *inside;
    return fallback.assign(raw);
  }

  bool iterate(od::parser& parser, PaddedView view, od::document& doc) {
    return parser.iterate(view.data, view.size, view.capacity).get(doc) == simdjson::SUCCESS;
  }

  // `pieces` joined by newlines, kept in `joined`.
  std::string_view join_pieces() {
    joined.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) joined.push_back('\n');
      joined.append(pieces[i]);
    }
    return joined;
  }
};

RecordReader::RecordReader() : impl_(std::make_unique<Impl>()) {}
RecordReader::~RecordReader() = default;
RecordReader::RecordReader(RecordReader&&) noexcept = default;
RecordReader& RecordReader::operator=(RecordReader&&) noexcept = default;

const Line* RecordReader::read_line(std::string_view raw) {
  Impl& m = *impl_;
  m.blocks.clear();
  m.checked_content = {};
  od::document doc;
  if (!m.iterate(m.line_parser, m.line_buffer.assign(raw), doc)) return nullptr;
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return nullptr;
  Line& line = m.line;
  line = Line{};
  const bool read = read_fields(object, kLineKeys, [&](int index, od::value v) {
    switch (index) {
      case 0:
        return read_required_text(v, line.type);
      case 1:
        return read_optional_text(v, line.timestamp);
      case 2:
        return read_optional_text(v, line.uuid);
      case 3:
        return read_optional_text(v, line.request_id);
      case 4:
        return read_optional_text(v, line.cwd);
      case 5:
        return read_optional_text(v, line.git_branch);
      case 6:
        return read_optional_text(v, line.version);
      case 7:
        return read_optional_text(v, line.entrypoint);
      case 8:
        return read_flag(v, line.is_meta);
      case 9:
        return read_optional_text(v, line.pr_url);
      default:
        return read_message(doc, v, line.message);
    }
  });
  if (!read || !at_document_end(doc)) return nullptr;
  if (line.message && line.message->content) m.checked_content = *line.message->content;
  return &line;
}

std::optional<std::span<const Block>> RecordReader::read_blocks(std::string_view raw_content) {
  Impl& m = *impl_;
  m.blocks.clear();
  // The current line's own content was checked whole when the line was read, so its raw parts are
  // only walked again, not decoded again.
  const bool trusted = !m.checked_content.empty() && raw_content.data() == m.checked_content.data() &&
                       raw_content.size() == m.checked_content.size();
  od::document doc;
  if (!m.iterate(m.block_parser, m.place(raw_content, m.block_buffer), doc)) return std::nullopt;
  od::array array;
  if (doc.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  for (auto item : array) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return std::nullopt;
    Block& block = m.blocks.emplace_back();
    if (!read_block(doc, element, block, trusted)) {
      m.blocks.clear();
      return std::nullopt;
    }
  }
  if (!at_document_end(doc)) {
    m.blocks.clear();
    return std::nullopt;
  }
  return std::span<const Block>(m.blocks);
}

std::optional<std::string_view> RecordReader::decode_string(std::string_view raw) {
  Impl& m = *impl_;
  od::document doc;
  if (!m.iterate(m.value_parser, m.place(raw, m.value_buffer), doc)) return std::nullopt;
  std::string_view text;
  if (doc.get_string().get(text) != simdjson::SUCCESS || !at_document_end(doc)) return std::nullopt;
  return text;
}

std::optional<ToolInput> RecordReader::read_tool_input(std::string_view raw) {
  Impl& m = *impl_;
  od::document doc;
  if (!m.iterate(m.value_parser, m.place(raw, m.value_buffer), doc)) return std::nullopt;
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  ToolInput input;
  bool has_edits = false;
  for (auto item : object) {
    od::field field;
    if (std::move(item).get(field) != simdjson::SUCCESS) return std::nullopt;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return std::nullopt;
    od::value value = field.value();
    bool ok = true;
    if (key == "new_string") {
      ok = read_text_member(value, input.new_string);
    } else if (key == "content") {
      ok = read_text_member(value, input.content);
    } else if (key == "command") {
      ok = read_text_member(value, input.command);
    } else if (key == "edits") {
      m.pieces.clear();
      has_edits = false;
      od::json_type type;
      if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
      if (type != od::json_type::array) {
        ok = skip_checked(value);
      } else {
        has_edits = true;
        od::array edits;
        if (value.get_array().get(edits) != simdjson::SUCCESS) return std::nullopt;
        for (auto edit_item : edits) {
          od::value edit;
          if (std::move(edit_item).get(edit) != simdjson::SUCCESS) return std::nullopt;
          std::optional<std::string_view> new_string;
          if (!read_element_text(edit, "new_string", new_string)) return std::nullopt;
          if (new_string) m.pieces.push_back(*new_string);
        }
      }
    } else {
      ok = skip_checked(value);
    }
    if (!ok) return std::nullopt;
  }
  if (!at_document_end(doc)) return std::nullopt;
  if (has_edits) input.edits_text = m.join_pieces();
  return input;
}

std::string_view RecordReader::result_text(std::optional<std::string_view> raw) {
  Impl& m = *impl_;
  if (!raw) return {};
  od::document doc;
  if (!m.iterate(m.value_parser, m.place(*raw, m.value_buffer), doc)) return {};
  od::json_type type;
  if (doc.type().get(type) != simdjson::SUCCESS) return {};
  if (type == od::json_type::string) {
    std::string_view text;
    if (doc.get_string().get(text) != simdjson::SUCCESS || !at_document_end(doc)) return {};
    return text;
  }
  if (type != od::json_type::array) return {};
  od::array array;
  if (doc.get_array().get(array) != simdjson::SUCCESS) return {};
  m.pieces.clear();
  for (auto item : array) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return {};
    std::optional<std::string_view> text;
    if (!read_element_text(element, "text", text)) return {};
    if (text) m.pieces.push_back(*text);
  }
  if (!at_document_end(doc)) return {};
  return m.join_pieces();
}

}  // namespace vigil::claude
