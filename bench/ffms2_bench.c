/* The peer of serve_bench on ffms2 (Debian's libffms2-dev): the same stream
 * indexed and opened, then N frames at random (the same kind of picks: uniform,
 * seeded), every frame in order, all delivered as packed YUY2 at the stream's size.
 *
 *   ffms2_bench STREAM [N [SEED]]
 *
 * Prints key: value lines as serve_bench does (index_ms, frames, random_mean_ms,
 * random_median_ms, random_max_ms, in_order_ms_per_frame). One decoding thread,
 * as the server has. Built by bench/serve_bench.sh when ffms2 is installed. */
#define _POSIX_C_SOURCE 200809L
#include <ffms.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* A small seeded generator (splitmix64): the picks need only be uniform. */
static uint64_t state;
static uint64_t next(void) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ffms2_bench STREAM [N [SEED]]\n");
    return 2;
  }
  const int picks = argc > 2 ? atoi(argv[2]) : 200;
  state = argc > 3 ? (uint64_t)atoi(argv[3]) : 1;
  char text[1024];
  FFMS_ErrorInfo e = {FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof text, text};
  FFMS_Init(0, 0);
  const double t0 = now_ms();
  FFMS_Indexer* indexer = FFMS_CreateIndexer(argv[1], &e);
  FFMS_Index* index = indexer ? FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &e) : NULL;
  const int track = index ? FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &e) : -1;
  FFMS_VideoSource* v = track >= 0 ? FFMS_CreateVideoSource(argv[1], track, index, 1, FFMS_SEEK_NORMAL, &e) : NULL;
  if (!v) {
    fprintf(stderr, "ffms2_bench: %s\n", text);
    return 1;
  }
  const FFMS_VideoProperties* p = FFMS_GetVideoProperties(v);
  const FFMS_Frame* first = FFMS_GetFrame(v, 0, &e);
  int formats[2] = {FFMS_GetPixFmt("yuyv422"), -1};
  if (!first || FFMS_SetOutputFormatV2(v, formats, first->EncodedWidth, first->EncodedHeight, FFMS_RESIZER_POINT, &e)) {
    fprintf(stderr, "ffms2_bench: %s\n", text);
    return 1;
  }
  const double t1 = now_ms();
  const int count = p->NumFrames;
  double* times = malloc(sizeof(double) * (size_t)(picks > 0 ? picks : 1));
  double sum = 0;
  for (int i = 0; i < picks; ++i) {
    const int n = (int)(next() % (uint64_t)count);
    const double a = now_ms();
    if (!FFMS_GetFrame(v, n, &e)) {
      fprintf(stderr, "ffms2_bench: frame %d: %s\n", n, text);
      return 1;
    }
    times[i] = now_ms() - a;
    sum += times[i];
  }
  qsort(times, (size_t)picks, sizeof(double), cmp);
  const double t2 = now_ms();
  for (int n = 0; n < count; ++n)
    if (!FFMS_GetFrame(v, n, &e)) {
      fprintf(stderr, "ffms2_bench: frame %d: %s\n", n, text);
      return 1;
    }
  const double t3 = now_ms();
  printf("index_ms: %.2f\nframes: %d\n", t1 - t0, count);
  printf("random_mean_ms: %.3f\nrandom_median_ms: %.3f\nrandom_max_ms: %.3f\n", picks ? sum / picks : 0.0,
         picks ? times[picks / 2] : 0.0, picks ? times[picks - 1] : 0.0);
  printf("in_order_ms_per_frame: %.3f\n", (t3 - t2) / count);
  FFMS_DestroyVideoSource(v);
  FFMS_DestroyIndex(index);
  free(times);
  return 0;
}
