/* The program's own serving function and start-up brand script for the C baseline. */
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

/* The script that gives the page the program's built-in start-up brand before it runs, so the
 * baseline shows the same first screen (logo and product name) as the program. */
const char* bench_startup_brand_script(void);

#ifdef __cplusplus
}
#endif
#endif
