/*
 * Validates and reads JSON texts for the readers on simdjson's On-Demand API. JsonReader::open_as
 * copies each text into a reused padded buffer and parses it. When strings need not decode, a text
 * with stray non-UTF-8 bytes is parsed again in a repaired copy. The whole root is then walked
 * once (valid_root, walk_value) and the document rewound. Utf8Holes keeps where the repairs went,
 * so that JsonReader::text can refuse a string that covers one. The escape checks (after_escape,
 * escapes_ok, key_end) validate strings without decoding them. The member helpers turn absence or
 * a type mismatch into an empty optional.
 */
#include "collector/readers/json_doc.hpp"

#include <openssl/crypto.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/utf8.hpp"
#include "collector/readers/path_text.hpp"

namespace vigil::json {

namespace {

bool ok(simdjson::error_code e) {
  return e == simdjson::SUCCESS;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters that may follow a backslash on their own.
constexpr auto kSimpleEscapes = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) table[c] = true;
  return table;
}();

// The escape whose backslash is at `at`, inside a text that ends at `end`: where the text goes on
// after it, or null when it is not one that JSON allows.
inline const char* after_escape(const char* at, const char* end) {
  if (end - at < 2) return nullptr;
  const auto c = static_cast<unsigned char>(at[1]);
  if (kSimpleEscapes[c]) return at + 2;
  if (c != 'u' || end - at < 6 || !is_hex(at[2]) || !is_hex(at[3]) || !is_hex(at[4]) || !is_hex(at[5]))
    return nullptr;
  return at + 6;
}

// Whether every escape in the text [p, end) is one that JSON allows. The text lies in a parser's
// padded buffer (at least 64 bytes of slack), so whole vectors may be loaded past `end`. Tool
// output escapes every line end and tab, so the backslashes are found 32 bytes at a time rather
// than with one search each.
bool escapes_ok(const char* p, const char* end) {
#if defined(__SSE2__)
  // Each pass takes a 32-bit mask of the backslashes in the 32 bytes from p and checks them lowest
  // first. After a valid escape, the bits below its end are cleared, so the second backslash of
  // "\\\\" is not taken as an escape of its own. An escape that runs past the block moves the next
  // block's start to its end. A bit at or past `end` means the text ended with every earlier
  // escape valid. The last load may read up to 31 bytes past `end`, within the padding.
  const __m128i backslash = _mm_set1_epi8('\\');
  while (p < end) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, backslash))) |
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, backslash))) << 16;
    const char* next = p + 32;
    while (mask != 0) {
      const char* at = p + std::countr_zero(mask);
      if (at >= end) return true;
      const char* after = after_escape(at, end);
      if (after == nullptr) return false;
      if (after >= next) {
        next = after;
        break;
      }
      mask &= ~std::uint32_t{0} << static_cast<unsigned>(after - p);
    }
    p = next;
  }
  return true;
#else
  for (;;) {
    // Without SSE2, memchr finds each backslash, and scanning resumes after that escape.
    const auto* at = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (at == nullptr) return true;
    p = after_escape(at, end);
    if (p == nullptr) return false;
  }
#endif
}

// A string's raw token runs from its opening quote to the next structural character; the parser
// found its closing quote as the last character before any trailing blanks.
bool string_token_ok(std::string_view token) {
  // Trailing blanks are trimmed: for `"ab"  ,` the token is `"ab"  `, which trims to size 4. The
  // text between the two quotes then goes to escapes_ok.
  std::size_t size = token.size();
  while (size > 0 && is_json_space(token[size - 1])) --size;
  if (size < 2 || token.front() != '"' || token[size - 1] != '"') return false;
  return escapes_ok(token.data() + 1, token.data() + size - 1);
}

// A string value passed over as `strings` says.
bool walk_string(od::value& value, Strings strings) {
  // decoded uses get_string, which unescapes and checks UTF-8. Otherwise the raw token is kept and
  // get_raw_json_string takes the value, so the walk moves past it. Only Strings::escapes also
  // checks the escapes.
  if (strings == Strings::decoded) {
    std::string_view text;
    return ok(value.get_string().get(text));
  }
  const std::string_view token = value.raw_json_token();
  od::raw_json_string raw;
  if (!ok(value.get_raw_json_string().get(raw))) return false;
  return strings == Strings::unchecked || string_token_ok(token);
}

// A scalar root is read through the document's own getters. An object or array root becomes a
// value that walk_value follows to its end.
bool valid_root(od::document& doc, Strings strings) {
  od::json_type type;
  if (!ok(doc.type().get(type))) return false;
  switch (type) {
    case od::json_type::object:
    case od::json_type::array: {
      od::value value;
      if (!ok(doc.get_value().get(value))) return false;
      if (!walk_value(value, strings)) return false;
      break;
    }
    case od::json_type::string: {
      if (strings == Strings::decoded) {
        std::string_view text;
        if (!ok(doc.get_string().get(text))) return false;
      } else {
        std::string_view token;
        if (!ok(doc.raw_json_token().get(token))) return false;
        od::raw_json_string raw;
        if (!ok(doc.get_raw_json_string().get(raw)) || !string_token_ok(token)) return false;
      }
      break;
    }
    case od::json_type::number: {
      double number;
      if (!ok(doc.get_double().get(number))) return false;
      break;
    }
    case od::json_type::boolean: {
      bool flag;
      if (!ok(doc.get_bool().get(flag))) return false;
      break;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (!ok(doc.is_null().get(is_null)) || !is_null) return false;
      break;
    }
  }
  // Past the root value only the end may follow.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

// offsets_ holds the position in `out` where each 3-byte U+FFFD begins, in rising order, as
// lower_bound in clean needs. For example, "a\xFFb" becomes "a", U+FFFD, "b" with offsets {1}.
void Utf8Holes::repair(std::string_view text, std::string& out) {
  offsets_.clear();
  out.clear();
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char ch = utf8_char_at(text, at);
    if (ch.cp < 0) {
      offsets_.push_back(out.size());
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, at, ch.size);
    }
    at += ch.size;
  }
}

// The first hole at or after raw's start decides: raw is clean when there is none, or when it lies
// at or past raw's end. For example, with holes {1}, a raw part at offset 0 of size 3 is not
// clean.
bool Utf8Holes::clean(std::string_view raw) const {
  if (offsets_.empty()) return true;
  if (base_ == nullptr || raw.data() < base_) return false;
  const auto begin = static_cast<std::size_t>(raw.data() - base_);
  const auto it = std::lower_bound(offsets_.begin(), offsets_.end(), begin);
  return it == offsets_.end() || *it >= begin + raw.size();
}

od::document* JsonReader::open(std::string_view text) {
  return open_as(text, Strings::decoded);
}

od::document* JsonReader::open_skimmed(std::string_view text) {
  return open_as(text, Strings::escapes);
}

// Holes are cleared first so that the previous text's holes never judge this one. The buffer only
// grows, and its padding is zeroed on each parse because stale bytes of a longer earlier text may
// lie there. A UTF-8 failure is retried only when strings need not decode. place runs after the
// second parse because that parse may have resized, and so moved, the buffer.
od::document* JsonReader::open_as(std::string_view text, Strings strings) {
  holes_.clear();
  const auto parse = [&](std::string_view bytes) {
    const std::size_t needed = bytes.size() + simdjson::SIMDJSON_PADDING;
    if (buffer_.size() < needed) buffer_.resize(needed);
    bytes.copy(buffer_.data(), bytes.size());
    std::fill_n(buffer_.data() + bytes.size(), simdjson::SIMDJSON_PADDING, '\0');
    const simdjson::padded_string_view view(buffer_.data(), bytes.size(), buffer_.size());
    return parser_.iterate(view).get(doc_);
  };
  simdjson::error_code error = parse(text);
  if (error == simdjson::UTF8_ERROR && strings != Strings::decoded) {
    holes_.repair(text, repaired_);
    error = parse(repaired_);
    holes_.place(buffer_.data());
  }
  if (!ok(error)) return nullptr;
  if (!valid_root(doc_, strings)) return nullptr;
  doc_.rewind();
  return &doc_;
}

// The raw token of a string spans it in the parser's buffer, so it is checked against the holes
// before the string is decoded.
std::optional<std::string_view> JsonReader::text(od::value& value) const {
  od::json_type type;
  if (!ok(value.type().get(type)) || type != od::json_type::string) return std::nullopt;
  if (!holes_.clean(value.raw_json_token())) return std::nullopt;
  std::string_view text;
  if (!ok(value.get_string().get(text))) return std::nullopt;
  return text;
}

// Both buffers are cleansed to their full size, which also covers the padding and leftover bytes
// of longer earlier texts.
void JsonReader::wipe() {
  OPENSSL_cleanse(buffer_.data(), buffer_.size());
  OPENSSL_cleanse(repaired_.data(), repaired_.size());
}

namespace {

// The closing quote of a field's key, when the key is well-formed; its text ends before its value
// begins. Keys are short and seldom escaped, so they are looked at byte by byte.
const char* key_end(od::field& field, bool* escaped = nullptr) {
  // key().raw() starts just after the opening quote. The closing quote must lie before the value's
  // token begins.
  const char* p = field.key().raw();
  const char* limit = field.value().raw_json_token().data();
#if defined(__SSE2__)
  // Most keys are short and plain: their closing quote is among the next 16 bytes (the buffer's
  // slack makes the load safe) with no backslash before it.
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // quotes & -quotes keeps the lowest quote bit, and subtracting 1 masks the bytes before it. For
  // `model"` the quote is at bit 5; with no backslash below it, p+5 is the close. If a backslash
  // comes before the first quote, the byte loop below validates the escapes and sets *escaped.
  const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('"'))));
  const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
  if (quotes != 0 && (slashes & ((quotes & -quotes) - 1)) == 0) {
    const char* close = p + std::countr_zero(quotes);
    return close < limit ? close : nullptr;
  }
#endif
  while (p < limit) {
    if (*p == '"') return p;
    if (*p != '\\') {
      ++p;
      continue;
    }
    if (escaped != nullptr) *escaped = true;
    p = after_escape(p, limit);
    if (p == nullptr) return nullptr;
  }
  return nullptr;
}

}  // namespace

// A key without escapes is returned straight from the buffer. An escaped key is decoded by
// unescaped_key, which fails for a lone surrogate: then ok_key stays true but no key is given.
std::optional<std::string_view> field_key(od::field& field, bool& ok_key) {
  const char* raw = field.key().raw();
  bool escaped = false;
  const char* close = key_end(field, &escaped);
  ok_key = close != nullptr;
  if (!ok_key) return std::nullopt;
  if (!escaped) return std::string_view(raw, static_cast<std::size_t>(close - raw));
  std::string_view key;
  if (!ok(field.unescaped_key().get(key))) return std::nullopt;
  return key;
}

bool valid_value(od::value value) {
  return walk_value(value, Strings::decoded);
}

// Only containers count against the limit. A container walked at depth 0 may hold containers down
// to depth 511, and one at depth 512 makes the walk false. Keys are decoded in decoded mode,
// checked by key_end in escapes mode, and passed over unchecked.
bool walk_value(od::value value, Strings strings, int depth) {
  od::json_type type;
  if (!ok(value.type().get(type))) return false;
  const bool container = type == od::json_type::object || type == od::json_type::array;
  if (container && depth >= kMaxJsonDepth) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (!ok(value.get_object().get(object))) return false;
      for (auto item : object) {
        od::field field;
        if (!ok(std::move(item).get(field))) return false;
        if (strings == Strings::decoded) {
          std::string_view key;
          if (!ok(field.unescaped_key().get(key))) return false;
        } else if (strings == Strings::escapes && key_end(field) == nullptr) {
          return false;
        }
        if (!walk_value(field.value(), strings, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (!ok(value.get_array().get(array))) return false;
      for (auto item : array) {
        od::value element;
        if (!ok(std::move(item).get(element))) return false;
        if (!walk_value(element, strings, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string:
      return walk_string(value, strings);
    case od::json_type::number: {
      // Every well-formed number reads as a double, integers beyond 64 bits included.
      double number;
      return ok(value.get_double().get(number));
    }
    case od::json_type::boolean: {
      bool flag;
      return ok(value.get_bool().get(flag));
    }
    case od::json_type::null: {
      bool is_null = false;
      return ok(value.is_null().get(is_null)) && is_null;
    }
  }
  // Reached only for a json_type value the switch does not list.
  return false;
}

bool has_member(od::object& object, std::string_view key) {
  od::value value;
  return ok(object.find_field_unordered(key).get(value));
}

std::optional<od::value> member(od::object& object, std::string_view key) {
  od::value value;
  if (!ok(object.find_field_unordered(key).get(value))) return std::nullopt;
  return value;
}

std::optional<od::object> as_object(od::value& value) {
  od::object object;
  if (!ok(value.get_object().get(object))) return std::nullopt;
  return object;
}

std::optional<std::string_view> as_string(od::value& value) {
  od::json_type type;
  if (!ok(value.type().get(type)) || type != od::json_type::string) return std::nullopt;
  std::string_view text;
  if (!ok(value.get_string().get(text))) return std::nullopt;
  return text;
}

// A number with a fraction or exponent gives none even when its value is whole (3.0, 1e3). An
// integer outside the signed 64-bit range fails get_int64 and gives none too.
std::optional<std::int64_t> as_int(od::value& value) {
  od::json_type type;
  if (!ok(value.type().get(type)) || type != od::json_type::number) return std::nullopt;
  od::number_type kind;
  if (!ok(value.get_number_type().get(kind)) || kind == od::number_type::floating_point_number)
    return std::nullopt;
  std::int64_t number = 0;
  if (!ok(value.get_int64().get(number))) return std::nullopt;
  return number;
}

std::optional<od::object> object_member(od::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  return as_object(*value);
}

std::optional<od::array> array_member(od::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  od::array array;
  if (!ok(value->get_array().get(array))) return std::nullopt;
  return array;
}

std::optional<std::string_view> string_member(od::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  return as_string(*value);
}

std::optional<std::int64_t> int_member(od::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  return as_int(*value);
}

// An absent, non-integer or fractional member counts as 0. A negative integer is passed through as
// it is.
std::int64_t count_member(od::object& object, std::string_view key) {
  return int_member(object, key).value_or(0);
}

std::optional<od::object> root_object(od::document& doc) {
  od::object object;
  if (!ok(doc.get_object().get(object))) return std::nullopt;
  return object;
}

std::optional<od::array> root_array(od::document& doc) {
  od::array array;
  if (!ok(doc.get_array().get(array))) return std::nullopt;
  return array;
}

std::optional<TsHour> ts_hour_member(od::object& object, std::string_view key) {
  const auto text = string_member(object, key);
  if (!text) return std::nullopt;
  return ts_hour_from_text(*text);
}

std::string session_id_member(od::object& object, std::string_view key, const std::filesystem::path& file) {
  if (const auto id = string_member(object, key)) return std::string(*id);
  return file_stem_text(file).value_or("");
}

}  // namespace vigil::json
