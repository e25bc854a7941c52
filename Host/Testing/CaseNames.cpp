/*
 * Spells a row's text out in characters fit for a test name, then makes the names distinct.
 * TextName alone can give two rows the same name, since several characters share a word and long
 * names are cut, so its results are meant to go through CaseNames::Take, which remembers what it
 * has handed out.
 */
#include "CaseNames.h"

#include <cstdio>

namespace keru::test {

namespace {

struct CharacterWord {
  char Character;
  const char *Word;
};

// Quotes share one word and so do the opening and the closing brackets: "(a)" and "[a]" both
// become "OpenaClose".
constexpr CharacterWord kWords[] = {
    {'%', "Pc"},         {'|', "Bar"},    {' ', "Sp"},    {'-', "Minus"},  {'+', "Plus"},
    {',', "Comma"},      {'.', "Dot"},    {'*', "Star"},  {':', "Colon"},  {'_', "_"},
    {'\n', "Lf"},        {'\r', "Cr"},    {'\t', "Tab"},  {'\'', "Quote"}, {'`', "Quote"},
    {'"', "Quote"},      {'(', "Open"},   {')', "Close"}, {'<', "Lt"},     {'>', "Gt"},
    {'/', "Slash"},      {'=', "Eq"},     {'&', "And"},   {'#', "Hash"},   {'?', "Q"},
    {'@', "At"},         {'$', "Dollar"}, {'[', "Open"},  {']', "Close"},  {'{', "Open"},
    {'}', "Close"},      {'!', "Not"},    {'~', "Tilde"}, {'^', "Caret"},  {';', "Semi"},
    {'\\', "Backslash"},
};

const char *WordFor(char Character) {
  for (const CharacterWord &Entry : kWords) {
    if (Entry.Character == Character) {
      return Entry.Word;
    }
  }
  return nullptr;
}

}  // namespace

std::string TextName(std::string_view Text, std::size_t MaxLength) {
  std::string Name;
  for (char Character : Text) {
    const bool Alphanumeric = (Character >= 'a' && Character <= 'z') ||
                              (Character >= 'A' && Character <= 'Z') ||
                              (Character >= '0' && Character <= '9');
    if (Alphanumeric) {
      Name += Character;
    } else if (const char *Word = WordFor(Character)) {
      Name += Word;
    } else {
      char Hex[4];
      // The cast keeps a negative char from being widened to a long hex value: byte 0xE9 gives
      // "xE9", which fills Hex with its terminator.
      std::snprintf(Hex, sizeof(Hex), "x%02X", static_cast<unsigned char>(Character));
      Name += Hex;
    }
  }
  // The cut goes by length alone and may fall inside a word.
  return Name.empty() ? "Empty" : Name.substr(0, MaxLength);
}

std::string CaseNames::Take(std::initializer_list<std::string> Candidates) {
  for (const std::string &Candidate : Candidates) {
    if (Taken.insert(Candidate).second) {
      return Candidate;
    }
  }
  // Needs at least one candidate.
  const std::string &Last = *(Candidates.end() - 1);
  // Counts from 2 because the bare name is the first: three calls with just "A" give "A", "A_2"
  // and "A_3".
  for (unsigned Number = 2;; ++Number) {
    std::string Numbered = Last + "_" + std::to_string(Number);
    if (Taken.insert(Numbered).second) {
      return Numbered;
    }
  }
}

}  // namespace keru::test
