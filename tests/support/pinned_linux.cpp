// Linux records the name a program was opened by: a core needs no flag of its own.
#include "support/files.hpp"

namespace test_support {

void pin_core_file(const std::string&) {}

void unpin_core_file(const std::string&) {}

}  // namespace test_support
