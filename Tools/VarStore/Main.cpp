#include <Tools/VarStore/VarsTool.h>

#include <iostream>

int main(int Count, char **Values) {
  return keru::vars::Run(std::vector<std::string>(Values + 1, Values + Count), std::cout,
                         std::cerr);
}
