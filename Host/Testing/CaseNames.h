// Names for parameterised cases, made from their rows' own text ("%-5d|" gives
// "PcMinus5dBar"), so that a case keeps its name wherever rows are added to its table and a
// failing case says which row it is.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace keru::test {

// Text as a GoogleTest name: letters and digits as they are, every other character as a word
// ('%' "Pc", '|' "Bar", ' ' "Sp", '\n' "Lf", ...) or, past ASCII, as "x" and its hex value;
// cut to MaxLength characters.
std::string TextName(std::string_view Text, std::size_t MaxLength = 64);

// Hands out distinct names: Take gives the first of its candidates not handed out yet, or
// the last one with "_2", "_3", ... Keep one per instantiation (a static in its name
// generator), so that the names follow the table order.
class CaseNames {
 public:
  std::string Take(std::initializer_list<std::string> Candidates);

 private:
  std::set<std::string> Taken;
};

}  // namespace keru::test
