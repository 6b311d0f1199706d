// The module that the loading tests open. Plain C symbols only, so that
// nothing keeps it loaded after its last FreeLibrary.
extern "C" __attribute__((visibility("default"))) int Win32TestModuleAnswer(void) { return 42; }
