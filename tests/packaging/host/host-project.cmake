# A host built the way a user builds one: against the installed tree only.
# (Copied in as the CMakeLists.txt of a project of its own by the test.)
cmake_minimum_required(VERSION 3.25)
project(vornic_tiny_host LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(vornic 1 REQUIRED)
add_executable(tiny_host tiny_host.cpp)
target_link_libraries(tiny_host PRIVATE vornic::vornic)
