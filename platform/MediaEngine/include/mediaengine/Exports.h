// The exports of libMediaEngine.so that make and free an engine, declared
// for the programs that link the library directly (its tests and
// benchmarks); the library's media engine control looks them up by name at
// run time instead (MediaEngine::kExportCreateMediaEngine and
// kExportDestroyMediaEngine). The declarations are the ones the library
// defines, so the two cannot drift apart.
//
// Guarantees: CreateMediaEngine gives a new engine, or null when memory runs
// out; DestroyMediaEngine releases an engine that was not released (joining
// its thread) and frees it. Not guaranteed: any use of an engine after
// DestroyMediaEngine.
#pragma once

#include "MediaEngine/IMediaEngine.h"

extern "C" {

__attribute__((visibility("default"))) MediaEngine::IMediaEngine* CreateMediaEngine();
__attribute__((visibility("default"))) void DestroyMediaEngine(MediaEngine::IMediaEngine* engine);

}  // extern "C"
