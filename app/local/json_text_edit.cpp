/*
 * Edits one member of a JSON object as text, working with byte offsets instead of re-serialising
 * the document. The skip helpers walk over strings, nested containers and bare scalars, which lets
 * scan_json_object record the key and value spans of each member. detect_json_layout takes the
 * indent unit and the colon spelling from the top object's first member, and render_json uses them
 * to lay out new values. set_json_member and remove_json_member rescan the object on every call,
 * so offsets from an earlier scan must not be reused after any edit.
 */
#include "app/local/json_text_edit.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vigil::app::local {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Answers text.size() when only white space follows `i`.
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// `i` is at an opening quote; answers the position just past the closing one.
std::size_t skip_string(std::string_view text, std::size_t i) {
  // A backslash also skips the byte after it, so an escaped quote never ends the string; an
  // unterminated string runs to the end of the text.
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Answers the position just past the value at `i`. A container is matched by one depth count over
// both bracket kinds, with strings skipped whole. For `[1,{"a":"]"}]` the `]` inside the string is
// passed over, depth goes 1, 2, 1, 0, and the answer is just past the final `]`. A bare scalar
// ends at white space, a comma or a closing bracket.
std::size_t skip_value(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return skip_string(text, i);
  if (text[i] == '{' || text[i] == '[') {
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = skip_string(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  return i;
}

// The white space at the start of the line that holds `pos`.
std::string line_indent(std::string_view text, std::size_t pos) {
  // Searching from pos - 1 keeps a line feed at `pos` itself out of the line. For `{\n  "a": 1`
  // with pos 4 (the quote), the line feed is at 1 and the answer is the two spaces at 2..3.
  const std::size_t newline = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  std::size_t i = newline == std::string_view::npos ? 0 : newline + 1;
  const std::size_t start = i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return std::string(text.substr(start, i - start));
}

// The white space right before `pos`.
std::string_view space_before(std::string_view text, std::size_t pos) {
  // Unlike line_indent, this includes line feeds, so for the same example it answers "\n  ".
  std::size_t i = pos;
  while (i > 0 && is_space(text[i - 1])) --i;
  return text.substr(i, pos - i);
}

std::string spliced(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
  std::string out;
  // Assumes from <= to <= text.size().
  out.reserve(text.size() - (to - from) + with.size());
  out.append(text.substr(0, from)).append(with).append(text.substr(to));
  return out;
}

std::string quoted(std::string_view key) {
  // Uses the library's string escaping; invalid UTF-8 is replaced instead of throwing.
  return Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

const JsonMember* JsonObjectText::find(std::string_view key) const {
  const auto it =
      std::find_if(members.rbegin(), members.rend(), [&](const JsonMember& m) { return m.key == key; });
  return it == members.rend() ? nullptr : &*it;
}

std::size_t json_value_start(std::string_view text) {
  // The three skipped bytes are counted, not removed, so the answer stays an offset into the full
  // text.
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  return skip_space(text, i);
}

JsonObjectText scan_json_object(std::string_view text, std::size_t open) {
  JsonObjectText object;
  object.open = open;
  // The loop stops at the first byte that is not a key's opening quote. For accepted JSON that
  // byte is this object's '}', which becomes `close`.
  std::size_t i = skip_space(text, open + 1);
  while (i < text.size() && text[i] == '"') {
    JsonMember m;
    m.key_begin = i;
    m.key_end = skip_string(text, i);
    // Parsing the raw quoted span decodes escapes for comparison with `key`, while key_begin and
    // key_end keep the bytes as written.
    m.key = Json::parse(text.substr(m.key_begin, m.key_end - m.key_begin)).get<std::string>();
    i = skip_space(text, m.key_end) + 1;  // past the colon
    m.value_begin = skip_space(text, i);
    m.value_end = skip_value(text, m.value_begin);
    object.members.push_back(std::move(m));
    i = skip_space(text, object.members.back().value_end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
  }
  // The clamp keeps `close` inside the text if the scan ran off its end.
  object.close = std::min(i, text.size());
  return object;
}

// Only the first member of the top object is examined. A line feed in the white space before its
// key makes the layout multiline, and what follows the last line feed becomes the unit, but only
// if it is one repeated character. The bytes from the key to the value become the colon. For
// example, `{\n\t\t"a" : 1}` gives multiline, unit "\t\t", colon " : ". An empty object or a
// non-object keeps the defaults.
JsonLayout detect_json_layout(std::string_view text) {
  JsonLayout layout;
  const std::size_t start = json_value_start(text);
  if (start >= text.size() || text[start] != '{') return layout;
  const JsonObjectText top = scan_json_object(text, start);
  if (top.members.empty()) return layout;
  const JsonMember& first = top.members.front();
  const std::string_view lead = space_before(text, first.key_begin);
  const auto newline = lead.rfind('\n');
  layout.multiline = newline != std::string_view::npos;
  layout.colon = std::string(text.substr(first.key_end, first.value_begin - first.key_end));
  if (layout.multiline) {
    const std::string_view unit = lead.substr(newline + 1);
    const bool uniform =
        !unit.empty() && std::all_of(unit.begin(), unit.end(), [&](char c) { return c == unit[0]; });
    if (uniform) layout.unit = std::string(unit);
  }
  return layout;
}

std::string render_json(const Json& value, const JsonLayout& layout, std::string_view indent) {
  if (!layout.multiline) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // dump indents with unit.size() copies of unit[0], which is why only uniform units are kept.
  // Each line feed is then followed by `indent`, so nested lines sit under the place's own column.
  const std::string text =
      value.dump(static_cast<int>(layout.unit.size()), layout.unit[0], false, Json::error_handler_t::replace);
  // Strings never hold a raw line feed, so every one of them starts a line of the layout.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(indent);
  }
  return out;
}

std::string set_json_member_text(std::string_view text, std::size_t open, std::string_view key,
                                 std::string_view value_text, const JsonLayout& layout) {
  const JsonObjectText object = scan_json_object(text, open);
  // Only the value span is replaced; the key, colon and surrounding white space stay byte for
  // byte.
  if (const JsonMember* m = object.find(key)) return spliced(text, m->value_begin, m->value_end, value_text);

  // With no members, the whole span from '{' through '}' is rebuilt. In multiline layout the
  // member gets its own line at the outer indent plus one unit, and the brace goes back to the
  // outer indent.
  if (object.members.empty()) {
    const std::string outer = line_indent(text, open);
    std::string body = "{";
    if (layout.multiline) body += "\n" + outer + layout.unit;
    body += quoted(key) + (layout.multiline ? layout.colon : std::string(":"));
    body.append(value_text);
    if (layout.multiline) body += "\n" + outer;
    body += "}";
    return spliced(text, open, object.close + 1, body);
  }
  // After the last member, laid out as it is.
  const JsonMember& last = object.members.back();
  // The new member copies the last member's leading white space and its key-to-value bytes, and is
  // inserted directly after the last value. Removing it later therefore cuts exactly these bytes
  // back out.
  std::string member = ",";
  member.append(space_before(text, last.key_begin));
  member += quoted(key);
  member.append(text.substr(last.key_end, last.value_begin - last.key_end));
  member.append(value_text);
  return spliced(text, last.value_end, last.value_end, member);
}

std::string set_json_member(std::string_view text, std::size_t open, std::string_view key, const Json& value,
                            const JsonLayout& layout) {
  const JsonObjectText object = scan_json_object(text, open);
  std::string indent;
  // The indent is the line the key will sit on: the existing key's line, else the last member's
  // line, else the object's line plus one unit.
  if (const JsonMember* m = object.find(key)) {
    indent = line_indent(text, m->key_begin);
  } else if (!object.members.empty()) {
    indent = line_indent(text, object.members.back().key_begin);
  } else {
    indent = line_indent(text, open) + layout.unit;
  }
  return set_json_member_text(text, open, key, render_json(value, layout, indent), layout);
}

// Each removal shifts every later offset, so the object is rescanned after each one. The loop ends
// only when no member with this key remains.
std::string remove_json_member(std::string_view text, std::size_t open, std::string_view key) {
  std::string out(text);
  for (;;) {
    const JsonObjectText object = scan_json_object(out, open);
    const auto it = std::find_if(object.members.begin(), object.members.end(),
                                 [&](const JsonMember& m) { return m.key == key; });
    if (it == object.members.end()) return out;
    const auto index = static_cast<std::size_t>(it - object.members.begin());
    // The only member: everything between the braces is cleared, leaving `{}`.
    if (object.members.size() == 1) {
      out = spliced(out, open + 1, object.close, "");
    } else if (index + 1 < object.members.size()) {
      out = spliced(out, it->key_begin, object.members[index + 1].key_begin, "");
    } else {
      // The last of several: cuts from the previous value's end to its own value's end. For
      // `{"a":1, "b":2}`, removing b cuts 6..13 and leaves `{"a":1}`.
      out = spliced(out, object.members[index - 1].value_end, it->value_end, "");
    }
  }
}

}  // namespace vigil::app::local
