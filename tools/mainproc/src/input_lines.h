// Commands typed on standard input, one a line, for the tools that take more
// commands after their arguments.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mainproc {

// Reads standard input until its end or until `keep_going` turns false,
// calling `idle` about every 100 ms while no input arrives and `on_line` with
// the words of each non-empty line.
void for_each_input_line(const std::function<bool()>& keep_going, const std::function<void()>& idle,
                         const std::function<void(const std::vector<std::string>&)>& on_line);

}  // namespace mainproc
