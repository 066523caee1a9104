// The stack check's figures, kept for the port (see sim/stack_figures.h):
// apart, so that the simulation loads them without linking the kernel.
#include "sim/stack_figures.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct Figure {
  std::string name;
  size_t declared;
  size_t worst;
};

std::vector<Figure> figures;

}  // namespace

bool sim::load_stack_figures(const std::string& path, std::string* error) {
  std::ifstream in(path);
  std::vector<Figure> read;
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Figure f;
    std::string declared, worst;
    if (!std::getline(fields, f.name, '\t') || !std::getline(fields, declared, '\t') || !std::getline(fields, worst) ||
        f.name.empty() || declared.empty() || worst.empty() ||
        declared.find_first_not_of("0123456789") != std::string::npos ||
        worst.find_first_not_of("0123456789") != std::string::npos) {
      *error = path + ":" + std::to_string(number) + ": not a line of stack figures: " + line;
      return false;
    }
    f.declared = std::stoul(declared);
    f.worst = std::stoul(worst);
    read.push_back(f);
  }
  figures = std::move(read);
  return true;
}

size_t sim::stack_figure(const char* name, size_t stack_bytes) {
  size_t found = 0;
  for (const Figure& f : figures) {
    if (f.declared == stack_bytes && std::strcmp(f.name.c_str(), name) == 0) return f.worst;
    // A thread of that name with another stack: the largest worst case of the name.
    if (std::strcmp(f.name.c_str(), name) == 0 && f.worst > found) found = f.worst;
  }
  return found;
}
