// The folder of the running test program, where the build puts every
// library of the project.
#pragma once

#include <string>

namespace vornic_test {

std::string ProgramFolder();

}  // namespace vornic_test
