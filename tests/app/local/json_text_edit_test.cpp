// Editing one member of a JSON document as text: the rest stays byte for byte, and a member that
// was added and removed again leaves the document exactly as it was.
#include "app/local/json_text_edit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vigil::app::local {
namespace {

// Edits the document's outermost object: json_value_start finds where the top-level value begins,
// past any byte-order mark and leading white space as one layout case expects. The layout detected
// from the whole text decides how an added member is indented and separated.
std::string set_top(const std::string& text, const std::string& key, const Json& value) {
  return set_json_member(text, json_value_start(text), key, value, detect_json_layout(text));
}

// Removal takes no layout, because it only deletes the member's text together with the separator
// next to it.
std::string remove_top(const std::string& text, const std::string& key) {
  return remove_json_member(text, json_value_start(text), key);
}

// Every test adds this value. It is an object, so in multi-line layouts its two members must be
// indented one level deeper than the "statusLine" member that holds them.
const Json kEntry = Json::object({{"type", "command"}, {"command", "x"}});

// Each case pairs an original text with the exact bytes expected once kEntry is added. That lets
// the inverse step compare the removal result straight against the original.
struct LayoutCase {
  std::string name;
  std::string original;
  std::string with_entry;  // after adding kEntry as "statusLine"
};

TEST(JsonTextEdit, AMemberAddedAndRemovedLeavesTheDocumentByteForByte) {
  const std::vector<LayoutCase> cases = {
      {"two spaces", "{\n  \"a\": 1.50,\n  \"b\": [1, 2]\n}\n",
       "{\n  \"a\": 1.50,\n  \"b\": [1, 2],\n  \"statusLine\": {\n    \"type\": \"command\",\n    "
       "\"command\": "
       "\"x\"\n  }\n}\n"},
      {"four spaces and escapes", "{\n    \"model\": \"caf\\u00e9\"\n}",
       "{\n    \"model\": \"caf\\u00e9\",\n    \"statusLine\": {\n        \"type\": \"command\",\n        "
       "\"command\": \"x\"\n    }\n}"},
      {"tabs", "{\n\t\"a\": {\n\t\t\"b\": null\n\t}\n}\n",
       "{\n\t\"a\": {\n\t\t\"b\": null\n\t},\n\t\"statusLine\": {\n\t\t\"type\": "
       "\"command\",\n\t\t\"command\": "
       "\"x\"\n\t}\n}\n"},
      {"one line", "{\"a\":1e3, \"b\":true}",
       "{\"a\":1e3, \"b\":true, \"statusLine\":{\"type\":\"command\",\"command\":\"x\"}}"},
      {"empty object", "{}\n",
       "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"x\"\n  }\n}\n"},
      {"byte-order mark and outer white space", "\xEF\xBB\xBF  {\n  \"a\": 1\n}  \n",
       "\xEF\xBB\xBF  {\n  \"a\": 1,\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": "
       "\"x\"\n  }\n}  \n"},
  };
  // Each case gets three checks: the added text matches byte for byte, it still parses with kEntry
  // under "statusLine", and removing the member restores the original exactly. For example, "one
  // line" contains no newline, so the member is appended after ", " with no indentation at all.
  for (const auto& c : cases) {
    const std::string added = set_top(c.original, "statusLine", kEntry);
    EXPECT_EQ(added, c.with_entry) << c.name;
    EXPECT_EQ(Json::parse(added)["statusLine"], kEntry) << c.name;
    EXPECT_EQ(remove_top(added, "statusLine"), c.original) << c.name;
  }
}

TEST(JsonTextEdit, SettingAnExistingMemberChangesOnlyItsValue) {
  // "statusLine" also appears as a key inside the array under "z". Only the top-level member may
  // change, and the odd spacing around "a" and after the comma must survive as written.
  const std::string text = "{\n  \"a\" :  1,\n  \"statusLine\": \"old\",   \"z\": [ {\"statusLine\": 2} ]\n}";
  EXPECT_EQ(set_top(text, "statusLine", Json("new")),
            "{\n  \"a\" :  1,\n  \"statusLine\": \"new\",   \"z\": [ {\"statusLine\": 2} ]\n}");
  // A multi-line value takes the indentation of its member's line.
  EXPECT_EQ(
      set_top(text, "statusLine", kEntry),
      "{\n  \"a\" :  1,\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"x\"\n  },   "
      "\"z\": [ {\"statusLine\": 2} ]\n}");

  // Inside a nested object, by its own offset.
  const std::string nested = "{\"statusLine\": {\"padding\": 0, \"command\": \"a\"}}";
  // open is the offset of the inner object's brace, so both edits go to that object rather than
  // the outer one. Both reuse the whole text's single-line layout, so the new "type" member is
  // appended inline after "command".
  const auto open = nested.find("{\"padding\"");
  const auto layout = detect_json_layout(nested);
  auto changed = set_json_member(nested, open, "type", Json("command"), layout);
  changed = set_json_member(changed, open, "command", Json("b"), layout);
  EXPECT_EQ(changed, "{\"statusLine\": {\"padding\": 0, \"command\": \"b\", \"type\": \"command\"}}");
}

TEST(JsonTextEdit, RemovingFirstMiddleLastOrOnlyMemberKeepsTheOthersAsWritten) {
  // The "}" inside a string value of "b" checks that the scanner skips string contents when it
  // looks for the end of a member.
  const std::string text = "{\n  \"a\": 1,\n  \"b\": {\"x\": \"}\"},\n  \"c\": [3]\n}";
  EXPECT_EQ(remove_top(text, "a"), "{\n  \"b\": {\"x\": \"}\"},\n  \"c\": [3]\n}");
  EXPECT_EQ(remove_top(text, "b"), "{\n  \"a\": 1,\n  \"c\": [3]\n}");
  EXPECT_EQ(remove_top(text, "c"), "{\n  \"a\": 1,\n  \"b\": {\"x\": \"}\"}\n}");
  // Removing a key that is absent returns the text unchanged.
  EXPECT_EQ(remove_top(text, "missing"), text);
  EXPECT_EQ(remove_top("{ \"only\": 1 }", "only"), "{}");
  // Repeated keys all go.
  EXPECT_EQ(remove_top("{\"k\":1,\"a\":2,\"k\":3}", "k"), "{\"a\":2}");
}

TEST(JsonTextEdit, ScansMembersAsAReaderSeesThem) {
  // The first key holds an escaped quote and the first value holds ",}" inside a string; neither
  // may end the member. "k" appears twice.
  const std::string text = R"({"a\"b": "x,}", "k": 1, "k": {"n": [1, {"m": 2}]}})";
  const auto object = scan_json_object(text, 0);
  ASSERT_EQ(object.members.size(), 3u);
  EXPECT_EQ(object.members[0].key, "a\"b");
  // With a repeated key, find gives the later member, as the value check below shows. value_begin
  // and value_end bound that value's text, with the end exclusive.
  const JsonMember* k = object.find("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(text.substr(k->value_begin, k->value_end - k->value_begin), R"({"n": [1, {"m": 2}]})");
  // close is the offset of the object's closing brace, which here is the text's last character.
  EXPECT_EQ(object.close, text.size() - 1);
}

}  // namespace
}  // namespace vigil::app::local
