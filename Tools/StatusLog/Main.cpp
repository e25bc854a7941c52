// statuslog FILE: prints the status code log and handler tables of a saved PEI HOB list.
#include "StatusLog.h"

#include <iostream>

int main(int ArgumentCount, char **Arguments) {
  return statuslog::Main(ArgumentCount, Arguments, std::cout, std::cerr);
}
