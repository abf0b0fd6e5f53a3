/* Reads every frame of two projects at the same time, each on its own thread,
 * through the installed tessaly_serve.h alone, and writes them back to back (raw
 * BGR) to OUT_A and OUT_B.
 *
 *   two_projects A.tpj OUT_A B.tpj OUT_B
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <tessaly_serve.h>

struct job {
  const char* project;
  const char* output;
  int failed;
};

static void* serve_all(void* arg) {
  struct job* j = arg;
  tessaly_serve* s = NULL;
  int status = tessaly_serve_open(j->project, TESSALY_SERVE_RGB24, &s);
  if (status != TESSALY_SERVE_OK) {
    fprintf(stderr, "%s: %s (%s)\n", j->project, tessaly_serve_message(s), tessaly_serve_status_name(status));
    tessaly_serve_close(s);
    j->failed = 1;
    return NULL;
  }
  tessaly_serve_info info;
  tessaly_serve_get_info(s, &info);
  FILE* out = fopen(j->output, "wb");
  void* frame = malloc(info.frame_bytes);
  for (int64_t n = 0; out && frame && n < info.frame_count; ++n) {
    status = tessaly_serve_get_frame(s, n, frame, info.frame_bytes);
    if (status != TESSALY_SERVE_OK || fwrite(frame, 1, info.frame_bytes, out) != info.frame_bytes) {
      fprintf(stderr, "%s frame %lld: %s\n", j->project, (long long)n, tessaly_serve_message(s));
      j->failed = 1;
      break;
    }
  }
  if (!out || !frame || fclose(out) != 0) j->failed = 1;
  free(frame);
  tessaly_serve_close(s);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: two_projects A.tpj OUT_A B.tpj OUT_B\n");
    return 2;
  }
  struct job jobs[2] = {{argv[1], argv[2], 0}, {argv[3], argv[4], 0}};
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i)
    if (pthread_create(&threads[i], NULL, serve_all, &jobs[i]) != 0) return 1;
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  return jobs[0].failed || jobs[1].failed;
}
