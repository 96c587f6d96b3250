#pragma once
// Unicode-aware trimming and cutting of texts shown in the views (transcript turns, tool
// summaries, titles) and of model ids. White space means the Unicode White_Space property;
// texts are cut at character boundaries, never inside a UTF-8 sequence. Bytes that are not
// valid UTF-8 are kept as they are and count as one non-space character each.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "base/whitespace.hpp"

namespace vigil {

// Empty after trimming white space.
bool is_blank(std::string_view text);

// Unicode lower-casing, character by character.
std::string lower_case(std::string_view text);

// When the text is longer than `byte_limit` bytes: shortens it to the largest character boundary
// that leaves room for "…" within the limit, appends "…" and answers true, so the result is never
// longer than the limit. Otherwise leaves it and answers false.
bool truncate_text(std::string& text, std::size_t byte_limit);

// Every run of white space becomes one space, leading and trailing white space goes; when more
// than `char_limit` characters remain, the first `char_limit` are kept and "…" is appended.
std::string collapse_and_cut(std::string_view text, std::size_t char_limit);

// Texts in the form in which the session list's search compares them, the query and every field
// alike: each run of white space one space and none at either end, as the window shows a text, and
// Unicode case folding, so a search ignores case in every script ("STRASSE" finds "Straße"). Text
// that is not UTF-8 is compared as it is, its white space aside. One object serves many texts,
// reusing its buffers.
class SearchForm {
 public:
  // `text` in search form; valid until the next call.
  std::string_view operator()(std::string_view text);

 private:
  std::string spaced_;
  std::string folded_;
};

// One line as the window shows it: each `code span` and **bold run** (no marker or line break
// inside, at least one character) without its markers, found left to right as the window finds
// them; markers that open nothing stay. So a search finds the words that a title reads as.
std::string shown_inline_text(std::string_view line);

}  // namespace vigil
