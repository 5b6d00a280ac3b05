/* The program's own serving function for the C baseline. */
#ifndef KELVANTO_BENCH_SERVE_SHIM_H
#define KELVANTO_BENCH_SERVE_SHIM_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int status;
  char content_type[64];
  unsigned char* data; /* malloc'd; the caller frees it */
  size_t size;
} BenchResponse;

BenchResponse bench_serve(const char* path);

#ifdef __cplusplus
}
#endif
#endif
