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
 * Exact or refused: frame N is always the frame N of a Save AVI run (the linear
 * run), or the call fails with a status other than TESSALY_SERVE_OK. A damaged
 * picture can make the decoder lose the picture after it; the open therefore
 * walks the whole range once as that run does (decoding, without converting), so
 * that the frame count is the linear run's and every later group keeps its
 * frames' numbers. The frames of a damaged group are served too: made by a run
 * that starts early enough for every pixel to be what the linear run has there
 * (from an earlier group, as far back as the start of the range).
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

#include "tessaly_serve_version.h"

#if defined(TESSALY_SERVE_BUILD)
#define TESSALY_SERVE_API __attribute__((visibility("default")))
#else
#define TESSALY_SERVE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header: TESSALY_SERVE_VERSION_MAJOR, _MINOR, _PATCH and
 * TESSALY_SERVE_VERSION (major << 16 | minor << 8 | patch), from
 * tessaly_serve_version.h. The library's own is tessaly_serve_version(). Calls
 * and records of 1.0 stay as they are; later versions only add. */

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

/* The properties of the delivered frames, in a record that can grow: the caller
 * sets size to sizeof(tessaly_serve_properties) of its header, the library fills
 * the fields both know and sets size to the bytes it filled. Since 1.1. */
typedef struct tessaly_serve_properties {
  size_t size;
  int64_t frame_count;  /* as tessaly_serve_info */
  int frame_rate_num;
  int frame_rate_den;
  int width;
  int height;
  int colour_space;
  int field_order;
  size_t frame_bytes;   /* packed rows: height * row_bytes */
  size_t row_bytes;     /* width * 3 or * 2 */
  int source_count;
  int complete;
  /* Sample aspect ratio of the delivered frames (from the sequence header's
   * aspect ratio information, the clip and the resize); 0/1 when unknown. */
  int sar_num;
  int sar_den;
  /* Colour matrix (ISO/IEC 23091-2 MatrixCoefficients: 1 BT.709, 5 or 6 BT.601;
   * 0 for RGB frames, converted with BT.601) and range of the frames. */
  int colour_matrix;
  int colour_range;     /* TESSALY_SERVE_RANGE_LIMITED or _FULL */
  /* Frame n starts at n * time_base_num / time_base_den seconds. */
  int64_t time_base_num;
  int64_t time_base_den;
} tessaly_serve_properties;

/* Colour ranges. */
enum {
  TESSALY_SERVE_RANGE_LIMITED = 1, /* 16..235 (YUY2; RGB with YUVRGB_Scale=0) */
  TESSALY_SERVE_RANGE_FULL = 2     /* 0..255 (RGB with YUVRGB_Scale=1) */
};

/* Opens a project file and the sources it names, in colour_space
 * (TESSALY_SERVE_RGB24 or TESSALY_SERVE_YUY2). *out is set even when the open
 * fails (unless memory ran out), so that tessaly_serve_message can say why;
 * close it in either case. */
TESSALY_SERVE_API int tessaly_serve_open(const char* project_path, int colour_space, tessaly_serve** out);

/* Closes the sources and frees the handle. A null handle is ignored. */
TESSALY_SERVE_API void tessaly_serve_close(tessaly_serve* s);

/* The frame count, rate, size and colour space. */
TESSALY_SERVE_API int tessaly_serve_get_info(const tessaly_serve* s, tessaly_serve_info* info);

/* The path of source file i (0 .. info.source_count - 1) as it was opened (a
 * relative name in the project is looked up beside the project first, then in the
 * current folder), or NULL. */
TESSALY_SERVE_API const char* tessaly_serve_source(const tessaly_serve* s, int i);

/* Writes frame n (0-based) into buffer, which holds at least info.frame_bytes
 * bytes. On failure the buffer's content is unspecified. */
TESSALY_SERVE_API int tessaly_serve_get_frame(tessaly_serve* s, int64_t n, void* buffer, size_t buffer_bytes);

/* What the last failing call on this handle went wrong with; "" after success.
 * Valid until the next call on the handle. */
TESSALY_SERVE_API const char* tessaly_serve_message(const tessaly_serve* s);

/* A short name for a status code ("ok", "range", ...). */
TESSALY_SERVE_API const char* tessaly_serve_status_name(int status);

/* Since 1.1. */

/* The library's version, as TESSALY_SERVE_VERSION. */
TESSALY_SERVE_API unsigned tessaly_serve_version(void);

/* Fills *properties (its size set by the caller, see tessaly_serve_properties). */
TESSALY_SERVE_API int tessaly_serve_get_properties(const tessaly_serve* s, tessaly_serve_properties* properties);

/* As tessaly_serve_get_frame, with the rows (in the same order) stride bytes
 * apart: stride is at least row_bytes, and the buffer holds at least
 * stride * (height - 1) + row_bytes bytes. The bytes between rows are left as
 * they are. */
TESSALY_SERVE_API int tessaly_serve_get_frame_stride(tessaly_serve* s, int64_t n, void* buffer, size_t stride,
                                                     size_t buffer_bytes);

#ifdef __cplusplus
}
#endif

#endif /* TESSALY_SERVE_H */
