// The organizer's journal file: it decodes or fails with a positioned error, and a journal
// that decodes is written and read back to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "organizer/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto journal = kel::organizer::decode_journal(text);
  if (!journal) return 0;
  auto written = kel::organizer::encode_journal_file(*journal);
  if (!written) return 0;  // a decoded path that is not UTF-8 cannot be written as JSON
  auto again = kel::organizer::decode_journal(*written);
  if (!again) {
    std::fprintf(stderr, "written journal does not read: %s\n", again.error().c_str());
    std::abort();
  }
  auto rewritten = kel::organizer::encode_journal_file(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  (void)kel::organizer::receipt_of(*journal);
  return 0;
}
