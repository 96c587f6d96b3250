#include "collector/readers/json_doc.hpp"

#include <openssl/crypto.h>

#include "collector/readers/path_text.hpp"

namespace vigil::json {

namespace {

bool ok(simdjson::error_code e) {
  return e == simdjson::SUCCESS;
}

bool valid_root(od::document& doc) {
  od::json_type type;
  if (!ok(doc.type().get(type))) return false;
  switch (type) {
    case od::json_type::object:
    case od::json_type::array: {
      od::value value;
      if (!ok(doc.get_value().get(value))) return false;
      if (!valid_value(value)) return false;
      break;
    }
    case od::json_type::string: {
      std::string_view text;
      if (!ok(doc.get_string().get(text))) return false;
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

od::document* JsonReader::open(std::string_view text) {
  const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
  if (buffer_.size() < needed) buffer_.resize(needed);
  text.copy(buffer_.data(), text.size());
  std::fill_n(buffer_.data() + text.size(), simdjson::SIMDJSON_PADDING, '\0');
  const simdjson::padded_string_view view(buffer_.data(), text.size(), buffer_.size());
  if (!ok(parser_.iterate(view).get(doc_))) return nullptr;
  if (!valid_root(doc_)) return nullptr;
  doc_.rewind();
  return &doc_;
}

void JsonReader::wipe() {
  OPENSSL_cleanse(buffer_.data(), buffer_.size());
}

bool valid_value(od::value value) {
  od::json_type type;
  if (!ok(value.type().get(type))) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (!ok(value.get_object().get(object))) return false;
      for (auto item : object) {
        od::field field;
        if (!ok(std::move(item).get(field))) return false;
        std::string_view key;
        if (!ok(field.unescaped_key().get(key))) return false;
        if (!valid_value(field.value())) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (!ok(value.get_array().get(array))) return false;
      for (auto item : array) {
        od::value element;
        if (!ok(std::move(item).get(element))) return false;
        if (!valid_value(element)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      return ok(value.get_string().get(text));
    }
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
