#pragma once
// Strict, allocation-light JSON reading for the tool readers, on simdjson's On-Demand API. Included
// only by reader sources, never by a public header: simdjson is a heavy header.
//
// On-Demand parses lazily and would accept a document whose unread parts are broken, while the
// readers must ignore any text that is not one whole valid JSON value. `JsonReader::open` therefore
// walks the document once to validate it and then rewinds it for the reader's own lookups. Both
// passes are linear, and the parser and its padded buffer are reused from one text to the next.
#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "collector/records.hpp"

namespace vigil::json {

namespace od = simdjson::ondemand;

class JsonReader {
 public:
  JsonReader() = default;
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The document of `text`, rewound, when the text is exactly one valid JSON value; else null.
  // Valid until the next call. Strings taken from it stay valid until then too.
  od::document* open(std::string_view text);

  // Overwrites the copy of the last text (for texts that hold secrets).
  void wipe();

 private:
  od::parser parser_;
  std::string buffer_;
  od::document doc_;
};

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
