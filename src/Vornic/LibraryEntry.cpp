// Load and unload of libvornic.so. Process attach runs when the library is
// loaded, process detach when it is unloaded or the process ends.
//
// The work runs from a static object rather than from loader constructor and
// destructor functions: a static object's destructor is queued when its
// constructor finishes, so at process exit detach runs before the static
// objects of the libraries this one uses (the base library's log and
// platform state among them) are destroyed, and at unload it runs with the
// library's own other static objects.
//
// Schema registration (and the registration of the event and service types)
// runs from the static initialisers of the other files of the library, which
// the link places before this one: attach comes after them, so they never
// write to the debug log.
#include "Vornic/Vornic.h"

namespace {

HMODULE OwnModule() { return GetModuleHandleFromAddress(reinterpret_cast<const void*>(&OwnModule)); }

class LibraryEntry {
 public:
  LibraryEntry() { DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr); }
  ~LibraryEntry() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
};

LibraryEntry g_libraryEntry;

}  // namespace
