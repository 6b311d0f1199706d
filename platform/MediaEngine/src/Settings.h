// The engine's settings: section "MediaEngine" of "ViridOdev.ini" in the
// folder of libMediaEngine.so (the library's folder). A missing file or key
// gives the default.
#pragma once

#include <string>
#include <vector>

namespace mediaengine {

// Key "Output": a file path or a streaming URL; empty when not set.
std::string ReadOutputSetting();
// Key "AudioDevices": device names separated by '|'; by default the one
// device "Default microphone". Names are cut to 1023 characters.
std::vector<std::u16string> ReadAudioDevices();

}  // namespace mediaengine
