/*
 * Compiles glob patterns into token lists and tests whole paths against them. Literal tokens are
 * slices of one shared byte string and set tokens are slices of one shared range list, so a
 * compiled pattern keeps no view of its source text. Matching walks the tokens from left to right
 * and, on a mismatch, returns to the latest wildcard and lets it take more. `?`, `*` and sets can
 * also match a "/". A set of patterns accepts a path as soon as one of them does.
 */
#include "core/base/glob.hpp"

#include "core/base/unicode_text.hpp"

namespace vantle::glob {
namespace {

std::string quoted_character(char32_t character) {
  std::string out = "'";
  text::append_utf8(out, character);
  out += "'";
  return out;
}

Error pattern_error(std::string what, std::string_view pattern) {
  what += " in \"";
  what += pattern;
  what += "\"";
  return Error::message(std::move(what));
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view text) {
  Pattern pattern;
  pattern.text_ = std::string(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '?') {
      pattern.add_wildcard(Op::any_char);
      ++pos;
    } else if (c == '*') {
      const std::size_t start = pos;
      while (pos < text.size() && text[pos] == '*') ++pos;
      const bool whole_component = pos - start >= 2 && (start == 0 || text[start - 1] == '/') &&
                                   pos < text.size() && text[pos] == '/';
      if (whole_component) {
        pattern.add_wildcard(Op::any_folders);
        ++pos;  // the "/" belongs to the folder run
      } else {
        pattern.add_wildcard(Op::any_run);
      }
    } else if (c == '[') {
      Status added = pattern.add_set(text, pos);
      if (!added) return std::move(added).error();
    } else {
      pattern.add_literal_byte(c);
      ++pos;
    }
  }
  return pattern;
}

void Pattern::add_literal_byte(char byte) {
  const auto offset = static_cast<std::uint32_t>(literals_.size());
  literals_.push_back(byte);
  // Adjacent bytes extend the last literal token: "ab*c" stores "abc" with the slices [0, 2) and
  // [2, 3) around the wildcard. Multi-byte characters can be added bytewise because literals are
  // compared as bytes.
  if (!tokens_.empty() && tokens_.back().op == Op::literal && tokens_.back().end == offset) {
    tokens_.back().end = offset + 1;
    return;
  }
  tokens_.push_back({Op::literal, offset, offset + 1});
}

void Pattern::add_wildcard(Op op) {
  // "**/**/" is one folder run; "*" runs were already joined by the caller.
  if (op == Op::any_folders && !tokens_.empty() && tokens_.back().op == Op::any_folders) return;
  tokens_.push_back({op, 0, 0});
}

Status Pattern::add_set(std::string_view text, std::size_t& pos) {
  std::size_t at = pos + 1;
  Op op = Op::in_set;
  if (at < text.size() && text[at] == '!') {
    op = Op::not_in_set;
    ++at;
  }
  const auto begin = static_cast<std::uint32_t>(ranges_.size());
  bool first = true;
  while (true) {
    if (at >= text.size()) {
      return pattern_error("unclosed character class; missing ']'", text);
    }
    // A "]" in first place is a member, so "[]a]" holds "]" and "a", while "[]" alone is unclosed.
    if (text[at] == ']' && !first) break;
    first = false;
    const char32_t low = text::next_code_point(text, at);
    char32_t high = low;
    // A "-" just before the closing "]" is an ordinary member: "[a-]" holds "a" and "-". A single
    // character is stored as a range with equal ends.
    if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
      ++at;
      high = text::next_code_point(text, at);
      if (high < low) {
        return pattern_error("invalid range; " + quoted_character(low) + " > " +
                                 quoted_character(high),
                             text);
      }
    }
    ranges_.push_back({low, high});
  }
  tokens_.push_back({op, begin, static_cast<std::uint32_t>(ranges_.size())});
  // `pos` moves past the "]" on success alone; after an error the caller drops the whole pattern.
  pos = at + 1;
  return {};
}

bool Pattern::in_ranges(const Token& token, char32_t character) const {
  for (std::uint32_t i = token.begin; i < token.end; ++i) {
    if (character >= ranges_[i].low && character <= ranges_[i].high) return true;
  }
  return false;
}

// Matches one token of fixed width at `pos` and moves past it.
bool Pattern::step(const Token& token, std::string_view path, std::size_t& pos) const {
  switch (token.op) {
    case Op::literal: {
      const std::string_view bytes(literals_.data() + token.begin, token.end - token.begin);
      // Near the end of the path `substr` returns a shorter view, which compares unequal instead
      // of reading past the end.
      if (path.substr(pos, bytes.size()) != bytes) return false;
      pos += bytes.size();
      return true;
    }
    case Op::any_char:
      if (pos >= path.size()) return false;
      text::next_code_point(path, pos);
      return true;
    case Op::in_set:
    case Op::not_in_set: {
      if (pos >= path.size()) return false;
      // The character is consumed even when the set rejects it. `matches` allows for that by
      // resetting `pos` before it retries.
      const bool inside = in_ranges(token, text::next_code_point(path, pos));
      return inside == (token.op == Op::in_set);
    }
    case Op::any_run:
    case Op::any_folders:
      break;
  }
  return false;
}

// Backtracking over the last wildcard only. That is enough: a wildcard that begins earlier can
// end wherever a later-beginning one of the same kind can ("**/" always begins just after a "/"
// of the pattern, so each end that a later start allows is also after a "/").
bool Pattern::matches(std::string_view path) const {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t token = 0;
  std::size_t pos = 0;
  std::size_t resume_token = kNone;  // the token after the last wildcard
  std::size_t resume_pos = 0;        // where the text after that wildcard now begins
  Op wildcard = Op::any_run;
  while (true) {
    if (token < tokens_.size()) {
      const Token& current = tokens_[token];
      if (current.op == Op::any_run || current.op == Op::any_folders) {
        // A final run accepts whatever is left, "/" included. A final folder run does not: the
        // path must end there or just after a later "/".
        if (current.op == Op::any_run && token + 1 == tokens_.size()) return true;
        wildcard = current.op;
        resume_token = ++token;
        resume_pos = pos;
        continue;
      }
      if (step(current, path, pos)) {
        ++token;
        continue;
      }
    } else if (pos == path.size()) {
      // Tokens used up with path left over is not yet a failure: "*.c" on "a.c.c" first matches
      // ".c" at 1, then retries until it matches at 3 and ends at 5.
      return true;
    }
    // Mismatch: let the last wildcard take more of the path.
    if (resume_token == kNone || resume_pos >= path.size()) return false;
    if (wildcard == Op::any_run) {
      text::next_code_point(path, resume_pos);
    } else {
      const std::size_t slash = path.find('/', resume_pos);
      if (slash == std::string_view::npos) return false;
      resume_pos = slash + 1;
    }
    // `resume_pos` moves forward on each retry of the same wildcard, which is what ends the loop.
    token = resume_token;
    pos = resume_pos;
  }
}

Result<Set> Set::compile(const std::vector<std::string>& patterns) {
  Set set;
  set.patterns_.reserve(patterns.size());
  for (const std::string& text : patterns) {
    Result<Pattern> pattern = Pattern::compile(text);
    // The first bad pattern fails the whole set, and its error quotes that pattern. An empty list
    // compiles to a set that matches nothing.
    if (!pattern) return std::move(pattern).error();
    set.patterns_.push_back(std::move(pattern).value());
  }
  return set;
}

bool Set::matches(std::string_view path) const {
  for (const Pattern& pattern : patterns_) {
    if (pattern.matches(path)) return true;
  }
  return false;
}

}  // namespace vantle::glob
