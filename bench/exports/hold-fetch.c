/* Fetches a URL with libcurl into one buffer of the body's declared size, the way the page must
 * hold a read artifact (one ArrayBuffer of its length), and prints the seconds it took and the
 * bytes it holds. `curl -o /dev/null` keeps nothing, and finding fresh memory for hundreds of
 * MiB costs as much as moving them: only a fetch that holds them is the page's like.
 * usage: hold-fetch URL HEADER SIZE  (prints "SECONDS BYTES") */
#include <curl/curl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct held {
  unsigned char* data;
  size_t size;
  size_t at;
};

static size_t keep(char* data, size_t size, size_t count, void* user) {
  struct held* h = user;
  size_t n = size * count;
  if (n > h->size - h->at) return 0; /* more than declared: the fetch fails */
  memcpy(h->data + h->at, data, n);
  h->at += n;
  return n;
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: hold-fetch URL HEADER SIZE\n");
    return 2;
  }
  struct held h = {NULL, (size_t)strtoull(argv[3], NULL, 10), 0};
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0) return 2;
  CURL* c = curl_easy_init();
  struct curl_slist* headers = curl_slist_append(NULL, argv[2]);
  if (!c || !headers) return 2;
  curl_easy_setopt(c, CURLOPT_URL, argv[1]);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &h);
  /* Large reads, few callbacks: the copy into the buffer is all this side does with the bytes. */
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 1L << 20);
  const double start = now_s();
  /* Allocated once the fetch begins, as the page's buffer is made when the answer is announced,
   * in huge pages where the system has them, as the page's is: fresh memory of hundreds of MiB
   * costs more to find in small pages than the transfer itself. */
  h.data = mmap(NULL, h.size ? h.size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (h.data == MAP_FAILED) return 2;
  (void)madvise(h.data, h.size ? h.size : 1, MADV_HUGEPAGE);
  CURLcode code = curl_easy_perform(c);
  const double seconds = now_s() - start;
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (code != CURLE_OK) {
    fprintf(stderr, "hold-fetch: %s\n", curl_easy_strerror(code));
    return 1;
  }
  /* The bytes must be held, not optimised away. */
  unsigned sum = 0;
  for (size_t i = 0; i < h.at; i += 4096) sum += h.data[i];
  printf("%.6f %zu\n", seconds, h.at);
  fprintf(stderr, "checksum %u\n", sum);
  munmap(h.data, h.size ? h.size : 1);
  curl_global_cleanup();
  return 0;
}
