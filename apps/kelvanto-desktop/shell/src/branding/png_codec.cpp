/*
 * Reads and writes PNG images in memory through libpng. Each public call owns the buffers and the
 * libpng structs, puts pointers to them in a job, and lets run_read or run_write do the work that
 * may end in a long jump. Input and output go through callbacks instead of files. The structs are
 * destroyed after the run whether it succeeded or not, and only then is the outcome turned into a
 * result.
 */
#include "branding/png_codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace kel::branding {

namespace {

// libpng reports through a callback and a long jump; the text is kept here. Nothing with a
// destructor lives in the frames the jump leaves: buffers belong to the caller's frame.
struct Failure {
  // Lives in the job, not in the libpng struct, so the text can still be read after that struct is
  // destroyed.
  char text[256] = {};
};

// libpng requires that its error handler does not return; the jump lands at the setjmp in run_read
// or run_write. Messages longer than 255 characters are cut.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->text, sizeof failure->text, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

// Warnings are dropped, so an image that only causes warnings still succeeds.
void on_warning(png_structp, png_const_charp) {}

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  // The position never passes the size, so the subtraction cannot wrap; adding the length to the
  // position instead could overflow.
  if (length > src->size - src->at) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->data + src->at, length);
  src->at += length;
}

void write_to_memory(png_structp png, png_bytep in, png_size_t length) {
  static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png))->insert(
      static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png))->end(), in, in + length);
}

// The output is a vector in memory, so there is nothing to flush.
void flush_nothing(png_structp) {}

// Every ancillary chunk libpng knows; unknown ones are skipped by default.
constexpr png_byte kAncillary[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";

// Holds pointers to the buffers in read_png's frame, where they survive the jump and are released
// normally.
struct ReadJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source{};
  Failure failure;
  const std::function<Status(const PngHeader&)>* accept = nullptr;
  DecodedPng* out = nullptr;
  std::vector<png_bytep>* rows = nullptr;
  std::string* refused = nullptr;  // the caller's text when `accept` stopped it
};

bool run_read(ReadJob& job) {
  // The jump target must be set before the first libpng call that can fail. After a jump only
  // false is returned, so no local changed since then is read.
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_set_read_fn(job.png, &job.source, read_from_memory);
  png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  // The call above sets the default for unknown chunks; this one names the known ones. Each name
  // takes five bytes with its zero, hence the division by 5.
  png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, kAncillary, int(sizeof kAncillary / 5));
  png_read_info(job.png, job.info);
  PngHeader& h = job.out->header;
  int interlace = 0;
  png_get_IHDR(job.png, job.info, &h.width, &h.height, &h.bit_depth, &h.color_type, &interlace, nullptr, nullptr);
  h.interlaced = interlace != PNG_INTERLACE_NONE;
  if (auto ok = (*job.accept)(h); !ok) {
    *job.refused = ok.error();
    // An ordinary return, not a jump: the failure text stays empty and `refused` carries the
    // reason.
    return false;
  }
  // Must come before the update below, so that libpng expects all passes of an interlaced image
  // and the row size is final.
  png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  const std::size_t row_bytes = png_get_rowbytes(job.png, job.info);
  job.out->pixels.resize(row_bytes * h.height);
  job.rows->resize(h.height);
  // The row pointers lead into the pixel buffer, which must not be resized again before the image
  // is read.
  for (std::uint32_t y = 0; y < h.height; ++y) (*job.rows)[y] = job.out->pixels.data() + row_bytes * y;
  png_read_image(job.png, job.rows->data());
  return true;
}

struct WriteJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Failure failure;
  const PngHeader* header = nullptr;
  std::vector<png_bytep>* rows = nullptr;
  std::vector<std::uint8_t>* out = nullptr;
};

bool run_write(WriteJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_set_write_fn(job.png, job.out, write_to_memory, flush_nothing);
  const PngHeader& h = *job.header;
  png_set_IHDR(job.png, job.info, h.width, h.height, h.bit_depth, h.color_type,
               h.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (h.color_type == PNG_COLOR_TYPE_PALETTE) {
    // A grey ramp: enough for files that must merely be palette images.
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), png_byte(i), png_byte(i)};
    // The palette has as many entries as the bit depth can address: 16 for 4 bits, 256 for 8.
    png_set_PLTE(job.png, job.info, palette, 1 << std::min(h.bit_depth, 8));
  }
  png_write_info(job.png, job.info);
  png_write_image(job.png, job.rows->data());
  png_write_end(job.png, nullptr);
  return true;
}

}  // namespace

Result<DecodedPng> read_png(std::span<const std::uint8_t> file, std::size_t memory_limit,
                            const std::function<Status(const PngHeader&)>& accept) {
  DecodedPng decoded;
  std::vector<png_bytep> rows;
  std::string refused;
  ReadJob job;
  job.source = {file.data(), file.size(), 0};
  job.accept = &accept;
  job.out = &decoded;
  job.rows = &rows;
  job.refused = &refused;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.failure, on_error, on_warning);
  if (!job.png) return fail("cannot start the PNG decoder");
  job.info = png_create_info_struct(job.png);
  if (!job.info) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return fail("cannot start the PNG decoder");
  }
  // Both limits must be in place before run_read starts parsing chunks.
  png_set_chunk_malloc_max(job.png, memory_limit);
  png_set_chunk_cache_max(job.png, 64);
  bool done = run_read(job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  // Checked first, because a refusal also leaves `done` false but has no libpng text.
  if (!refused.empty()) return fail(refused);
  if (!done) return fail(job.failure.text);
  return decoded;
}

Result<std::vector<std::uint8_t>> write_png(const PngHeader& header, std::span<const std::uint8_t> pixels) {
  int channels = header.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                 : header.color_type == PNG_COLOR_TYPE_RGB     ? 3
                 : header.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
  // Rows are rounded up to whole bytes: 10 pixels of one channel at 1 bit need (10 + 7) / 8 = 2
  // bytes.
  const std::size_t row_bytes = (std::size_t(header.width) * channels * header.bit_depth + 7) / 8;
  if (pixels.size() < row_bytes * header.height) return fail("the PNG image has too few pixel bytes");
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(header.height);
  // libpng's row type is not const, although the pixels are only input here.
  for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + row_bytes * y);
  WriteJob job;
  job.header = &header;
  job.rows = &rows;
  job.out = &out;
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.failure, on_error, on_warning);
  if (!job.png) return fail("cannot start the PNG encoder");
  job.info = png_create_info_struct(job.png);
  if (!job.info) {
    png_destroy_write_struct(&job.png, nullptr);
    return fail("cannot start the PNG encoder");
  }
  bool done = run_write(job);
  png_destroy_write_struct(&job.png, &job.info);
  if (!done) return fail(job.failure.text);
  return out;
}

}  // namespace kel::branding
