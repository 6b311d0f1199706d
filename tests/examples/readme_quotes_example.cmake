# The README quotes examples/minimal_host.cpp whole, as one ```cpp block, so
# that the host a reader copies is the one the build compiles and the tests
# run.
# -D README, EXAMPLE
cmake_minimum_required(VERSION 3.25)
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```cpp\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not quote examples/minimal_host.cpp verbatim in a ```cpp block")
endif()
