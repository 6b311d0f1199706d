# What each shared library of the tree exports: the entry points its list
# declares, and nothing else.
#
# A list (cmake/exports/<target>.exports, one per library) holds one entry a
# line, written as `nm -DC` prints a symbol:
#   a C name                    CreateMediaEngine
#   a demangled C++ name        CUzoStringW::Left(int) const
#   namespace <name>            every symbol of the namespace, and the virtual
#                               tables and type information of its classes
#                               (the generated messages, whose list is made
#                               from the schemas)
# Lines starting with '#' and empty lines are ignored.
#
# Hidden visibility (set once for the whole tree in the top CMakeLists.txt)
# keeps everything not marked for export inside its library, but not the
# instances of standard-library templates: libstdc++ declares its namespace
# with default visibility. So each library is also linked with a version
# script made from its list: the listed names are global, everything else is
# local. The exports test (tests/Vornic/exports_test.cpp) reads the dynamic
# symbol table of every installed library and holds it to the list both ways:
# nothing exported that is not listed, nothing listed that is not exported
# (a declaration that lost its export mark, a renamed entry point).

set(VORNIC_EXPORTS_DIR ${CMAKE_CURRENT_LIST_DIR}/exports)

# vornic_declare_exports(<target> [<list file>])
# Links the shared library <target> so that it exports exactly what its list
# declares (by default cmake/exports/<target>.exports) and records the pair
# for the exports test.
function(vornic_declare_exports target)
  set(list ${VORNIC_EXPORTS_DIR}/${target}.exports)
  if(ARGC GREATER 1)
    set(list ${ARGV1})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines)
  set(c_names "")
  set(cxx_names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    elseif(line MATCHES "^namespace ([A-Za-z_][A-Za-z0-9_:]*)$")
      # A glob of the version script cannot hold a blank: '?' stands for it.
      set(ns ${CMAKE_MATCH_1})
      string(APPEND cxx_names "      ${ns}::*;\n      vtable?for?${ns}::*;\n"
        "      typeinfo?for?${ns}::*;\n      typeinfo?name?for?${ns}::*;\n")
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      string(APPEND c_names "    ${line};\n")
    elseif(line MATCHES "\"")
      message(FATAL_ERROR "${list}: a symbol name holds no quote: ${line}")
    else()
      # Quoted: matched exactly against the demangled name, no globbing.
      string(APPEND cxx_names "      \"${line}\";\n")
    endif()
  endforeach()
  set(script "/* Made from ${list} by cmake/VornicExports.cmake. */\n{\n  global:\n${c_names}")
  if(NOT cxx_names STREQUAL "")
    string(APPEND script "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  string(APPEND script "  local:\n    *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  # Written only when it changes, so that a new configure relinks nothing.
  file(GENERATE OUTPUT ${map} CONTENT "${script}")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  set_property(GLOBAL APPEND PROPERTY VORNIC_DECLARED_EXPORTS "${target}|${list}")
endfunction()

# vornic_write_declared_exports(<file>)
# Writes one line per library declared so far: its file name, a tab, its list.
function(vornic_write_declared_exports file)
  get_property(declared GLOBAL PROPERTY VORNIC_DECLARED_EXPORTS)
  set(content "")
  foreach(entry IN LISTS declared)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 target)
    list(GET pair 1 list)
    string(APPEND content "$<TARGET_FILE_NAME:${target}>\t${list}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()
