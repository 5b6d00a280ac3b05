#pragma once
// A weightless speech model: the tiny English model's header, mel filters (all zero) and a
// vocabulary holding only " ", and no tensors. whisper.cpp loads it as an empty test model, so
// the whole road to a transcription runs for real; what it "hears" means nothing.
#include <filesystem>

namespace kel::stt::testing {

void write_test_model(const std::filesystem::path& path);

}  // namespace kel::stt::testing
