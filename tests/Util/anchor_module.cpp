// An empty module: it only gives a folder without the data-channel library
// a module to be "the library's folder" of.
extern "C" __attribute__((visibility("default"))) int AnchorModule() { return 1; }
