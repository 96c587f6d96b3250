#include "collector/readers/claude_code_records.hpp"

#include <simdjson.h>

#include <array>
#include <functional>
#include <vector>

#include "collector/readers/json_doc.hpp"
#include "collector/readers/padded_buffer.hpp"

namespace vigil::claude {
namespace {

namespace od = simdjson::ondemand;
using json::Strings;
using json::Utf8Holes;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

// True when nothing but whitespace follows the value just read.
bool at_document_end(od::document& doc) {
  const char* location = nullptr;
  return doc.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
}

bool get_object(od::value value, od::object& out) {
  return value.get_object().get(out) == simdjson::SUCCESS;
}

constexpr std::array<std::string_view, 2> kCacheCreationKeys = {"ephemeral_5m_input_tokens",
                                                                "ephemeral_1h_input_tokens"};

constexpr std::array<std::string_view, 7> kUsageKeys = {
    "input_tokens",
    "output_tokens",
    "cache_read_input_tokens",
    "cache_creation_input_tokens",
    "cache_creation",
    "service_tier",
    "speed",
};

constexpr std::array<std::string_view, 4> kMessageKeys = {"id", "usage", "model", "content"};

constexpr std::array<std::string_view, 11> kLineKeys = {
    "type",    "timestamp",  "uuid",   "requestId", "cwd",     "gitBranch",
    "version", "entrypoint", "isMeta", "prUrl",     "message",
};

constexpr std::array<std::string_view, 8> kBlockKeys = {
    "type", "text", "id", "name", "input", "tool_use_id", "content", "is_error",
};

// Reading one parsed document. Texts that are read are decoded and must be UTF-8; values that are
// skipped, and raw values kept as text, need only be well-formed JSON. `holes` marks the bytes of
// the document that were not UTF-8 (see `Utf8Holes`); `raw_strings` says how the strings of
// skipped and raw values are checked (`unchecked` when a walk of the same bytes checked them).
struct Reading {
  od::document& doc;
  const Utf8Holes& holes;
  Strings raw_strings = Strings::escapes;
  // How deep the values that `skip` and `raw` walk lie within the value whose nesting is limited.
  int depth = 0;
  // Where a "content" array is read into blocks while its line is read (see `content`); null
  // keeps it raw only.
  std::vector<Block>* blocks = nullptr;

  bool skip(od::value value) const { return json::walk_value(value, raw_strings, depth); }

  // A string that is read: decoded, and refused when it covers a byte that was not UTF-8.
  bool text(od::value& value, std::string_view& out) const {
    if (!holes.empty() && !holes.clean(value.raw_json_token())) return false;
    return value.get_string().get(out) == simdjson::SUCCESS;
  }

  // A text field whose null means absent.
  bool optional_text(od::value value, std::optional<std::string_view>& out) const {
    return read_nullable(value, out, [&](od::value present) {
      std::string_view text_value;
      if (!text(present, text_value)) return false;
      out = text_value;
      return true;
    });
  }

  // "type": a text, and a null rejects.
  bool required_text(od::value value, std::string_view& out) const { return text(value, out); }

  // The exact text of a value inside an object, which always has a ',' or '}' after it. Null means
  // absent.
  bool raw(od::value value, std::optional<std::string_view>& out) const {
    return read_nullable(value, out, [&](od::value present) {
      const char* start = present.raw_json_token().data();
      if (!json::walk_value(present, raw_strings, depth)) return false;
      return raw_end(start, out);
    });
  }

  // The raw text from `start` to where the reading now stands, trailing blanks dropped.
  bool raw_end(const char* start, std::optional<std::string_view>& out) const {
    const char* end = nullptr;
    if (doc.current_location().get(end) != simdjson::SUCCESS || end < start) return false;
    while (end > start && is_json_space(end[-1])) --end;
    out = std::string_view(start, static_cast<std::size_t>(end - start));
    return true;
  }

  // A message's "content": kept raw like any raw value. With `blocks` set, an array is read into
  // blocks in the same pass, checked exactly as far as the raw walk checks it (every block read as
  // `RecordReader::read_blocks` reads one, the depth counted from the array); false when either
  // the walk or a block refuses it, and the caller then reads the line again without blocks.
  bool content(od::value value, std::optional<std::string_view>& out) const {
    if (blocks == nullptr) return raw(value, out);
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != od::json_type::array) return raw(value, out);
    const char* start = value.raw_json_token().data();
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    // The array at depth 0, its elements at 1, their members' values at 2.
    const Reading inner{doc, holes, raw_strings, 2};
    for (auto item : array) {
      od::value element;
      if (std::move(item).get(element) != simdjson::SUCCESS) return false;
      if (!inner.block(element, blocks->emplace_back())) return false;
    }
    return raw_end(start, out);
  }

  // Reads an object's fields, handing each key and value to `on_field`. Keys listed in `known`
  // may appear once; `on_field` gets the key's index in `known`. Other keys are skipped.
  template <std::size_t N, class OnField>
  bool fields(od::object object, const std::array<std::string_view, N>& known, OnField&& on_field) const {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    for (auto item : object) {
      od::field field;
      if (std::move(item).get(field) != simdjson::SUCCESS) return false;
      bool well_formed = false;
      const std::optional<std::string_view> key = json::field_key(field, well_formed);
      if (!well_formed) return false;
      int index = -1;
      for (std::size_t i = 0; key && i < N; ++i) {
        if (known[i] == *key) {
          index = static_cast<int>(i);
          break;
        }
      }
      if (index < 0) {
        if (!skip(field.value())) return false;
        continue;
      }
      const std::uint32_t bit = 1u << static_cast<unsigned>(index);
      if ((seen & bit) != 0) return false;
      seen |= bit;
      if (!on_field(index, field.value())) return false;
    }
    return true;
  }

  // An object field whose null means absent: the object's fields fill a fresh `T` through
  // `on_field`, as `fields` hands them, and `out` takes it only once all of them read.
  template <class T, std::size_t N, class OnField>
  bool nullable_object(od::value value, std::optional<T>& out, const std::array<std::string_view, N>& known,
                       OnField&& on_field) const {
    return read_nullable(value, out, [&](od::value present) {
      od::object object;
      if (!get_object(present, object)) return false;
      T record;
      if (!fields(object, known, [&](int index, od::value v) { return on_field(record, index, v); })) {
        return false;
      }
      out = record;
      return true;
    });
  }

  bool cache_creation(od::value value, std::optional<CacheCreation>& out) const {
    return nullable_object(value, out, kCacheCreationKeys, [&](CacheCreation& cc, int index, od::value v) {
      return read_count(v, index == 0 ? cc.ephemeral_5m_input_tokens : cc.ephemeral_1h_input_tokens);
    });
  }

  bool usage(od::value value, std::optional<Usage>& out) const {
    return nullable_object(value, out, kUsageKeys, [&](Usage& usage, int index, od::value v) {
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
          return cache_creation(v, usage.cache_creation);
        case 5:
          return optional_text(v, usage.service_tier);
        default:
          return optional_text(v, usage.speed);
      }
    });
  }

  bool message(od::value value, std::optional<Message>& out) const {
    return nullable_object(value, out, kMessageKeys, [&](Message& message, int index, od::value v) {
      switch (index) {
        case 0:
          return optional_text(v, message.id);
        case 1:
          return usage(v, message.usage);
        case 2:
          return optional_text(v, message.model);
        default:
          return content(v, message.content);
      }
    });
  }

  bool block(od::value value, Block& block) const {
    od::object object;
    if (!get_object(value, object)) return false;
    return fields(object, kBlockKeys, [&](int index, od::value v) {
      switch (index) {
        case 0:
          return required_text(v, block.type);
        case 1:
          return optional_text(v, block.text);
        case 2:
          return optional_text(v, block.id);
        case 3:
          return optional_text(v, block.name);
        case 4:
          return raw(v, block.input);
        case 5:
          return optional_text(v, block.tool_use_id);
        case 6:
          return raw(v, block.content);
        default:
          return read_flag(v, block.is_error);
      }
    });
  }

  // The last string value of `key` among an object's members, as a JSON object with repeated keys
  // reads; members of other types make it absent again.
  bool text_member(od::value value, std::optional<std::string_view>& out) const {
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != od::json_type::string) {
      out.reset();
      return skip(value);
    }
    std::string_view text_value;
    if (!text(value, text_value)) return false;
    out = text_value;
    return true;
  }

  // The last text under `key` in an array element that is an object; other elements leave `out`
  // absent. False on malformed JSON.
  bool element_text(od::value element, std::string_view key, std::optional<std::string_view>& out) const {
    od::json_type type;
    if (element.type().get(type) != simdjson::SUCCESS) return false;
    if (type != od::json_type::object) return skip(element);
    od::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return false;
    for (auto item : object) {
      od::field member;
      if (std::move(item).get(member) != simdjson::SUCCESS) return false;
      bool well_formed = false;
      const auto member_key = json::field_key(member, well_formed);
      if (!well_formed) return false;
      const bool ok = member_key == key ? text_member(member.value(), out) : skip(member.value());
      if (!ok) return false;
    }
    return true;
  }
};

}  // namespace

struct RecordReader::Impl {
  od::parser line_parser;
  od::parser block_parser;
  od::parser value_parser;
  PaddedBuffer line_buffer;
  // The bytes of the current line as parsed: in `line_buffer`, or where the caller holds them.
  PaddedView current;
  PaddedBuffer block_buffer;
  PaddedBuffer value_buffer;
  // Where the current line's bytes were not UTF-8; the line is read in a repaired copy then.
  Utf8Holes line_holes;
  std::string repaired;
  // Texts from elsewhere than the current line are parsed as they are: they have no holes.
  const Utf8Holes no_holes;
  Line line;
  // The "content" of the last line accepted: its every part was checked with the line.
  std::string_view checked_content;
  std::vector<Block> blocks;
  // Whether `blocks` holds the blocks of `checked_content`, read with the line.
  bool line_blocks = false;
  std::string joined;
  std::vector<std::string_view> pieces;

  // A raw text and the holes that apply to it. Raw texts taken from the current line already lie in
  // its padded buffer and are parsed where they are; anything else is copied into `fallback` first.
  struct Placed {
    PaddedView view;
    const Utf8Holes& holes;
  };
  Placed place(std::string_view raw, PaddedBuffer& fallback) const {
    if (auto inside = view_within(current, raw)) return {*inside, line_holes};
    return {fallback.assign(raw), no_holes};
  }

  // Reads the line in `view` (the repaired copy in `line_buffer` when it holds bytes that are not
  // UTF-8), as `read_line` describes.
  const Line* read(std::string_view raw, PaddedView view);

  // Reads the fields of the line in `doc` into `line`; with `with_blocks` also a content array
  // into `blocks`. False when the line, or with `with_blocks` one of its blocks, is refused.
  bool read_fields(od::document& doc, bool with_blocks);

  static simdjson::error_code iterate(od::parser& parser, PaddedView view, od::document& doc) {
    return parser.iterate(view.data, view.size, view.capacity).get(doc);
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
  return impl_->read(raw, impl_->line_buffer.assign(raw));
}

const Line* RecordReader::read_line_in_place(std::string_view raw) {
  return impl_->read(raw, PaddedView{raw.data(), raw.size(), raw.size() + kJsonPadding});
}

const Line* RecordReader::Impl::read(std::string_view raw, PaddedView view) {
  blocks.clear();
  line_blocks = false;
  checked_content = {};
  line_holes.clear();
  current = view;
  od::document doc;
  simdjson::error_code error = iterate(line_parser, view, doc);
  if (error == simdjson::UTF8_ERROR) {
    // Rare: bytes that are not UTF-8, which only texts that are read may not hold.
    line_holes.repair(raw, repaired);
    view = line_buffer.assign(repaired);
    current = view;
    line_holes.place(view.data);
    error = iterate(line_parser, view, doc);
  }
  if (error != simdjson::SUCCESS) return nullptr;
  // Most lines' content arrays are read into blocks in the same pass. A line that this refuses,
  // because of one block or because of the line itself, is read again the plain way, which alone
  // says whether the line stands.
  if (read_fields(doc, true)) {
    const auto& content = line.message ? line.message->content : std::nullopt;
    line_blocks = content && content->front() == '[';
  } else {
    blocks.clear();
    if (iterate(line_parser, view, doc) != simdjson::SUCCESS || !read_fields(doc, false)) return nullptr;
  }
  if (line.message && line.message->content) checked_content = *line.message->content;
  return &line;
}

bool RecordReader::Impl::read_fields(od::document& doc, bool with_blocks) {
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return false;
  line = Line{};
  const Reading r{doc, line_holes, Strings::escapes, 0, with_blocks ? &blocks : nullptr};
  const bool read = r.fields(object, kLineKeys, [&](int index, od::value v) {
    switch (index) {
      case 0:
        return r.required_text(v, line.type);
      case 1:
        return r.optional_text(v, line.timestamp);
      case 2:
        return r.optional_text(v, line.uuid);
      case 3:
        return r.optional_text(v, line.request_id);
      case 4:
        return r.optional_text(v, line.cwd);
      case 5:
        return r.optional_text(v, line.git_branch);
      case 6:
        return r.optional_text(v, line.version);
      case 7:
        return r.optional_text(v, line.entrypoint);
      case 8:
        return read_flag(v, line.is_meta);
      case 9:
        return r.optional_text(v, line.pr_url);
      default:
        return r.message(v, line.message);
    }
  });
  return read && at_document_end(doc);
}

std::optional<std::span<const Block>> RecordReader::read_blocks(std::string_view raw_content) {
  Impl& m = *impl_;
  // The current line's own content was checked whole when the line was read, so its raw parts are
  // only walked again, not checked again; mostly its blocks were read with it.
  const bool trusted = !m.checked_content.empty() && raw_content.data() == m.checked_content.data() &&
                       raw_content.size() == m.checked_content.size();
  if (trusted && m.line_blocks) return std::span<const Block>(m.blocks);
  m.blocks.clear();
  m.line_blocks = false;
  const Impl::Placed placed = m.place(raw_content, m.block_buffer);
  od::document doc;
  if (Impl::iterate(m.block_parser, placed.view, doc) != simdjson::SUCCESS) return std::nullopt;
  od::array array;
  if (doc.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  const Reading r{doc, placed.holes, trusted ? Strings::unchecked : Strings::escapes};
  for (auto item : array) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return std::nullopt;
    Block& block = m.blocks.emplace_back();
    if (!r.block(element, block)) {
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
  const Impl::Placed placed = m.place(raw, m.value_buffer);
  if (!placed.holes.clean(raw)) return std::nullopt;
  od::document doc;
  if (Impl::iterate(m.value_parser, placed.view, doc) != simdjson::SUCCESS) return std::nullopt;
  std::string_view text;
  if (doc.get_string().get(text) != simdjson::SUCCESS || !at_document_end(doc)) return std::nullopt;
  return text;
}

std::optional<ToolInput> RecordReader::read_tool_input(std::string_view raw) {
  Impl& m = *impl_;
  const Impl::Placed placed = m.place(raw, m.value_buffer);
  od::document doc;
  if (Impl::iterate(m.value_parser, placed.view, doc) != simdjson::SUCCESS) return std::nullopt;
  od::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  const Reading r{doc, placed.holes};
  ToolInput input;
  bool has_edits = false;
  for (auto item : object) {
    od::field field;
    if (std::move(item).get(field) != simdjson::SUCCESS) return std::nullopt;
    bool well_formed = false;
    const std::optional<std::string_view> key = json::field_key(field, well_formed);
    if (!well_formed) return std::nullopt;
    od::value value = field.value();
    bool ok = true;
    if (key == "new_string") {
      ok = r.text_member(value, input.new_string);
    } else if (key == "content") {
      ok = r.text_member(value, input.content);
    } else if (key == "command") {
      ok = r.text_member(value, input.command);
    } else if (key == "edits") {
      m.pieces.clear();
      has_edits = false;
      od::json_type type;
      if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
      if (type != od::json_type::array) {
        ok = r.skip(value);
      } else {
        has_edits = true;
        od::array edits;
        if (value.get_array().get(edits) != simdjson::SUCCESS) return std::nullopt;
        for (auto edit_item : edits) {
          od::value edit;
          if (std::move(edit_item).get(edit) != simdjson::SUCCESS) return std::nullopt;
          std::optional<std::string_view> new_string;
          if (!r.element_text(edit, "new_string", new_string)) return std::nullopt;
          if (new_string) m.pieces.push_back(*new_string);
        }
      }
    } else {
      ok = r.skip(value);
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
  const Impl::Placed placed = m.place(*raw, m.value_buffer);
  od::document doc;
  if (Impl::iterate(m.value_parser, placed.view, doc) != simdjson::SUCCESS) return {};
  od::json_type type;
  if (doc.type().get(type) != simdjson::SUCCESS) return {};
  if (type == od::json_type::string) {
    if (!placed.holes.clean(*raw)) return {};
    std::string_view text;
    if (doc.get_string().get(text) != simdjson::SUCCESS || !at_document_end(doc)) return {};
    return text;
  }
  if (type != od::json_type::array) return {};
  od::array array;
  if (doc.get_array().get(array) != simdjson::SUCCESS) return {};
  const Reading r{doc, placed.holes};
  m.pieces.clear();
  for (auto item : array) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS) return {};
    std::optional<std::string_view> text;
    if (!r.element_text(element, "text", text)) return {};
    if (text) m.pieces.push_back(*text);
  }
  if (!at_document_end(doc)) return {};
  return m.join_pieces();
}

}  // namespace vigil::claude
