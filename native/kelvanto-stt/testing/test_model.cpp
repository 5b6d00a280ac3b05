#include "kelvanto/stt/testing/test_model.hpp"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kel::stt::testing {

namespace {

void put(std::ofstream& out, std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); }

}  // namespace

void write_test_model(const std::filesystem::path& path, TestModelShape shape) {
  struct Width {
    std::int32_t state, heads, layers;
  };
  const Width width = shape == TestModelShape::Small  ? Width{64, 1, 1}
                      : shape == TestModelShape::Tiny ? Width{384, 6, 4}
                                                      : Width{512, 8, 6};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write the test model " + path.string());
  put(out, 0x67676d6c);  // "ggml"
  // n_vocab, audio ctx/state/heads/layers, text ctx/state/heads/layers, mels, f16 weights
  for (std::int32_t v : {51864, 1500, width.state, width.heads, width.layers, 448, width.state, width.heads,
                         width.layers, 80, 1})
    put(out, v);
  const std::int32_t n_mel = 80, n_fft = 201;
  put(out, n_mel);
  put(out, n_fft);
  const std::string zeros(static_cast<std::size_t>(n_mel) * n_fft * sizeof(float), '\0');
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  // The vocabulary: " " alone (the decoder looks it up to suppress blanks); the rest of the
  // tokens are made up by the library.
  put(out, 1);
  put(out, 1);
  out.write(" ", 1);
  if (!out.flush()) throw std::runtime_error("cannot write the test model " + path.string());
}

}  // namespace kel::stt::testing
