#pragma once
// Strict, allocation-light JSON reading for the tool readers, on simdjson's On-Demand API. Included
// only by reader sources, never by a public header: simdjson is a heavy header.
//
// On-Demand parses lazily and would accept a document whose unread parts are broken, while the
// readers must ignore any text that is not one whole valid JSON value. `JsonReader::open` therefore
// walks the document once to validate it and then rewinds it for the reader's own lookups. Both
// passes are linear, and the parser and its padded buffer are reused from one text to the next.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/records.hpp"

namespace vigil::json {

namespace od = simdjson::ondemand;

// How deep arrays and objects may nest inside a value that a walk follows. The walks recurse once
// per level, so a deeper value is unreadable (a broken or hostile file, as no assistant writes
// anything near it) rather than an overflow of the stack.
inline constexpr int kMaxJsonDepth = 512;

// How a walk treats the strings and keys it passes over.
enum class Strings {
  decoded,   // decoded: every escape valid and the text UTF-8 (texts that are read)
  escapes,   // only well-formed: every escape one that JSON allows, nothing decoded, so a lone
             // surrogate escape or a byte that is not UTF-8 passes (values that are skipped or kept raw)
  unchecked  // passed over: text that a walk of the same bytes has already checked
};

// A JSON text whose bytes are not all UTF-8 cannot be parsed as it is. Such a text is parsed in a
// repaired copy, each stray byte replaced by U+FFFD; the holes remember where, so that a text that
// is read can still be refused when it covers one. Without holes every check is one branch.
class Utf8Holes {
 public:
  // `text` into `out`, each byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
  void repair(std::string_view text, std::string& out);
  // The repaired copy now lies at `base` (the parser's buffer).
  void place(const char* base) { base_ = base; }
  void clear() { offsets_.clear(); }
  bool empty() const { return offsets_.empty(); }
  // True when no replaced byte lies within `raw`, a part of the placed copy.
  bool clean(std::string_view raw) const;

 private:
  const char* base_ = nullptr;
  std::vector<std::size_t> offsets_;
};

class JsonReader {
 public:
  JsonReader() = default;
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The document of `text`, rewound, when the text is exactly one valid JSON value; else null.
  // Valid until the next call. Strings taken from it stay valid until then too.
  od::document* open(std::string_view text);

  // As `open`, for a document of which only a few texts are read: every other string needs only
  // to be well-formed (`Strings::escapes`). A text read from it must pass `text`.
  od::document* open_skimmed(std::string_view text);

  // A string value of a document from `open_skimmed`: none when it is not a string or not UTF-8.
  std::optional<std::string_view> text(od::value& value) const;

  // Overwrites the copy of the last text (for texts that hold secrets).
  void wipe();

 private:
  od::document* open_as(std::string_view text, Strings strings);

  od::parser parser_;
  std::string buffer_;
  std::string repaired_;
  Utf8Holes holes_;
  od::document doc_;
};

// A field's key. `ok` false: the key is not well-formed JSON. Otherwise the key's text, decoded
// when it holds escapes; none for a well-formed key that does not decode to UTF-8 (a lone
// surrogate escape), which therefore matches no key a reader looks for.
std::optional<std::string_view> field_key(od::field& field, bool& ok);

// Walks a value to its end, checking its structure and its strings as `strings` says. `depth` is
// the nesting the value already lies in; false for a value that nests deeper than kMaxJsonDepth.
bool walk_value(od::value value, Strings strings, int depth = 0);

// Walks a value to its end, checking every part of it.
bool valid_value(od::value value);

// Member lookups on an object. Each gives none for an absent member or one of another type. A
// value taken from an object must be used before the next lookup on that object.
bool has_member(od::object& object, std::string_view key);
std::optional<od::value> member(od::object& object, std::string_view key);
std::optional<od::object> object_member(od::object& object, std::string_view key);
std::optional<od::array> array_member(od::object& object, std::string_view key);
std::optional<std::string_view> string_member(od::object& object, std::string_view key);
// A JSON number without fraction or exponent within the signed 64-bit range.
std::optional<std::int64_t> int_member(od::object& object, std::string_view key);
// `int_member`, or 0.
std::int64_t count_member(od::object& object, std::string_view key);
// A text member read as a timestamp, when it is one.
std::optional<TsHour> ts_hour_member(od::object& object, std::string_view key);
// A text member naming the session, or else the file's stem ("" when that is not UTF-8 either).
std::string session_id_member(od::object& object, std::string_view key, const std::filesystem::path& file);

std::optional<od::object> as_object(od::value& value);
std::optional<std::string_view> as_string(od::value& value);
std::optional<std::int64_t> as_int(od::value& value);

// The document's root object, when it is one.
std::optional<od::object> root_object(od::document& doc);
std::optional<od::array> root_array(od::document& doc);

}  // namespace vigil::json
