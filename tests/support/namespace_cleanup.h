// What an inter-process namespace (VORNIC_TEST_NAMESPACE) leaves in the file
// systems, removed once the program it belongs to is done with it: the
// platform's folder of window sockets and mapping lock files, and the
// shared-memory objects of its named mappings. CTest gives every test and
// benchmark program a namespace of its own (support/core.cmake); a program
// that dies on purpose (a death test's child) or a run that is stopped
// leaves its sockets there for the program's end to remove.
//
// Guarantees: only the names go. A process that still holds one of the
// sockets or mappings keeps using it; nothing new can find it by name.
// Not guaranteed: no lock; a namespace that other processes still use loses
// its names under them, so remove only one that nothing uses any more (or
// that only this process uses, through what it holds).
#pragma once

#include <string>

namespace vornic_test {

// Removes the folder and the shared-memory objects of nameSpace. An empty
// name (the user's folder itself, shared by every program) removes nothing.
void RemoveNamespace(const std::string& nameSpace);

// RemoveNamespace of this process's VORNIC_TEST_NAMESPACE, when it is set:
// for the end of a program whose namespace was its own.
void RemoveOwnNamespace();

}  // namespace vornic_test
