/*
 * Prepares the simulated machine for each test and recognises assertion lines in its console text.
 * AssertionLine builds the exact line for a known line number. The other two helpers accept any
 * decimal number there: one looks only at the end of the console, the other requires the whole
 * console to consist of such lines.
 */
#include "MachineTest.h"

namespace keru::test {

void MachineTest::SetUp() {
  sim::TheMachine().Reset();
  sim::TheMachine().AttachConsole(true);
  // The probe needs the console attached first, and the log is cleared after it so that a test
  // starts without the probe's entries.
  DebugPortProbe();
  sim::TheMachine().ClearLog();
}

std::string AssertionLine(const std::string &Path, UINTN Line, const std::string &Condition) {
  return "ASSERT " + Path + "(" + std::to_string(Line) + "): " + Condition + "\r\n";
}

bool EndsWithAssertion(const std::string &Console, const std::string &Path,
                       const std::string &Condition) {
  const std::string Head = "ASSERT " + Path + "(";
  const std::string Tail = "): " + Condition + "\r\n";
  const auto Start = Console.rfind(Head);
  // The size check keeps Head and Tail from overlapping and the length computed below from
  // wrapping. In "ASSERT a.c(12): x\r\n", 19 characters less 6 and 11 leave the two digits.
  if (Start == std::string::npos || Console.size() < Start + Head.size() + Tail.size()) {
    return false;
  }
  if (Console.compare(Console.size() - Tail.size(), Tail.size(), Tail) != 0) {
    return false;
  }
  const auto Digits =
      Console.substr(Start + Head.size(), Console.size() - Tail.size() - Start - Head.size());
  // Requiring only digits between the two parts proves that they belong to the same line.
  return !Digits.empty() && Digits.find_first_not_of("0123456789") == std::string::npos;
}

bool ConsistsOfAssertions(const std::string &Console, const std::string &Path,
                          const std::string &Condition, UINTN Count) {
  const std::string Head = "ASSERT " + Path + "(";
  const std::string Tail = "): " + Condition + "\r\n";
  std::string::size_type Start = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Console.compare(Start, Head.size(), Head) != 0) {
      return false;
    }
    const auto Digits = Start + Head.size();
    const auto End = Console.find_first_not_of("0123456789", Digits);
    // End equals Digits when the line number is missing.
    if (End == Digits || End == std::string::npos || Console.compare(End, Tail.size(), Tail) != 0) {
      return false;
    }
    Start = End + Tail.size();
  }
  // Text after the last expected line fails the check. With Count 0 only an empty console passes.
  return Start == Console.size();
}

}  // namespace keru::test
