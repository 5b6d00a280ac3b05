#pragma once
// A weightless speech model: a model header, mel filters (all zero) and a vocabulary holding
// only " ", and no tensors. whisper.cpp loads it as an empty test model, so the whole road to a
// transcription runs for real; what it "hears" means nothing.
#include <filesystem>

namespace kel::stt::testing {

enum class TestModelShape {
  Small,  // one layer of each kind, narrow: for tests of the calls and their parameters
  Tiny,   // the tiny English model's shape
  Base,   // the base English model's shape (the one the program downloads)
};

void write_test_model(const std::filesystem::path& path, TestModelShape shape = TestModelShape::Small);

}  // namespace kel::stt::testing
