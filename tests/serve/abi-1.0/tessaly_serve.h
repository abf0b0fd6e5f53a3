/* libtessaly-serve: the frames of a Tessaly project file (.tpj), by number.
 *
 * A project file lists its sources, the decoding settings and every group of
 * pictures with the file and sector of its I picture. The library opens the
 * sources it names and delivers exactly the frames that a Save AVI run of the
 * same settings and range writes: the field operation, the luminance filter, the
 * clip and the resize applied, as YUY2 or as 24-bit RGB. Frame N is found from
 * the group lines, so any frame comes without decoding from the beginning; a
 * small cache of decoded frames keeps sequential reading as fast as a linear
 * decode.
 *
 * Threads: a handle is used by one thread at a time; different handles may be
 * used at the same time from different threads.
 *
 *   tessaly_serve* s;
 *   if (tessaly_serve_open("movie.tpj", TESSALY_SERVE_YUY2, &s) != TESSALY_SERVE_OK) {
 *     fprintf(stderr, "%s\n", tessaly_serve_message(s));
 *     tessaly_serve_close(s);
 *     return 1;
 *   }
 *   tessaly_serve_info info;
 *   tessaly_serve_get_info(s, &info);
 *   void* frame = malloc(info.frame_bytes);
 *   tessaly_serve_get_frame(s, 5000, frame, info.frame_bytes);
 *   ...
 *   tessaly_serve_close(s);
 */
#ifndef TESSALY_SERVE_H
#define TESSALY_SERVE_H

#include <stddef.h>
#include <stdint.h>

#if defined(TESSALY_SERVE_BUILD)
#define TESSALY_SERVE_API __attribute__((visibility("default")))
#else
#define TESSALY_SERVE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TESSALY_SERVE_VERSION_MAJOR 1
#define TESSALY_SERVE_VERSION_MINOR 0

/* Status codes. Every call that can fail returns one; tessaly_serve_message then
 * says what went wrong in a sentence. */
enum {
  TESSALY_SERVE_OK = 0,
  TESSALY_SERVE_ERROR_ARGUMENT = 1, /* a null pointer, a buffer too small, an unknown colour space */
  TESSALY_SERVE_ERROR_OPEN = 2,     /* the project file cannot be opened */
  TESSALY_SERVE_ERROR_FORMAT = 3,   /* not a project file, truncated, or a line that does not read */
  TESSALY_SERVE_ERROR_SOURCE = 4,   /* a source file is missing, unreadable or changed since */
  TESSALY_SERVE_ERROR_MISMATCH = 5, /* the group lines do not match the stream */
  TESSALY_SERVE_ERROR_RANGE = 6,    /* a frame number outside 0 .. frame_count - 1 */
  TESSALY_SERVE_ERROR_DECODE = 7,   /* the stream cannot be decoded with these settings */
  TESSALY_SERVE_ERROR_MEMORY = 8    /* out of memory */
};

/* Colour spaces of the delivered frames. */
enum {
  /* 24-bit BGR, rows bottom-up, width * 3 bytes a row (the RGB AVI layout). */
  TESSALY_SERVE_RGB24 = 1,
  /* Packed 4:2:2 Y0 U Y1 V, rows top-down, width * 2 bytes a row. */
  TESSALY_SERVE_YUY2 = 2
};

/* Field order of the delivered frames. */
enum {
  TESSALY_SERVE_PROGRESSIVE = 0, /* "Forced FILM", or a progressive sequence */
  TESSALY_SERVE_TOP_FIRST = 1,
  TESSALY_SERVE_BOTTOM_FIRST = 2
};

typedef struct tessaly_serve tessaly_serve;

typedef struct tessaly_serve_info {
  int64_t frame_count;  /* frames 0 .. frame_count - 1 */
  int frame_rate_num;   /* frames per second as a ratio (30000/1001, ...) */
  int frame_rate_den;
  int width;            /* output size after clip and resize */
  int height;
  int colour_space;     /* TESSALY_SERVE_RGB24 or TESSALY_SERVE_YUY2 */
  int field_order;      /* TESSALY_SERVE_PROGRESSIVE, _TOP_FIRST or _BOTTOM_FIRST */
  size_t frame_bytes;   /* bytes of one frame: width * height * 3 or * 2 */
  int source_count;     /* source files the project names */
  int complete;         /* 1: the project ends "FINISHED"; 0: "INTERRUPTED" */
} tessaly_serve_info;

/* Opens a project file and the sources it names, in colour_space
 * (TESSALY_SERVE_RGB24 or TESSALY_SERVE_YUY2). *out is set even when the open
 * fails (unless memory ran out), so that tessaly_serve_message can say why;
 * close it in either case. */
TESSALY_SERVE_API int tessaly_serve_open(const char* project_path, int colour_space, tessaly_serve** out);

/* Closes the sources and frees the handle. A null handle is ignored. */
TESSALY_SERVE_API void tessaly_serve_close(tessaly_serve* s);

/* The frame count, rate, size and colour space. */
TESSALY_SERVE_API int tessaly_serve_get_info(const tessaly_serve* s, tessaly_serve_info* info);

/* The path of source file i (0 .. info.source_count - 1) as the project names it,
 * or NULL. */
TESSALY_SERVE_API const char* tessaly_serve_source(const tessaly_serve* s, int i);

/* Writes frame n (0-based) into buffer, which holds at least info.frame_bytes
 * bytes. On failure the buffer's content is unspecified. */
TESSALY_SERVE_API int tessaly_serve_get_frame(tessaly_serve* s, int64_t n, void* buffer, size_t buffer_bytes);

/* What the last failing call on this handle went wrong with; "" after success.
 * Valid until the next call on the handle. */
TESSALY_SERVE_API const char* tessaly_serve_message(const tessaly_serve* s);

/* A short name for a status code ("ok", "range", ...). */
TESSALY_SERVE_API const char* tessaly_serve_status_name(int status);

#ifdef __cplusplus
}
#endif

#endif /* TESSALY_SERVE_H */
