/* Veerix as a library, from C: turn a 24-bit picture about its centre by any
 * angle, counter-clockwise, onto a canvas just large enough for it, byte for
 * byte as the Veerix command does on every machine.
 *
 *   veerix_options options;
 *   veerix_default_options(&options, sizeof options);
 *   veerix_cause cause = veerix_rotate_file(30.0, "in.bmp", "out.bmp", &options);
 *   if (cause != VEERIX_OK) fprintf(stderr, "%s\n", veerix_strerror(cause));
 *
 * The same engine and the same calls as veerix/veerix.hpp, with plain types,
 * so that any language with a C foreign-function interface can use it: the
 * records hold fixed-size fields in declaration order, with no hidden
 * members, and the enumerations are 32-bit. Nothing is printed; every call
 * returns a cause. Link with -lveerix (pkg-config veerix).
 *
 * Within a major version (veerix/version.h, veerix_version()) the calls, the
 * causes' numbers and the records stay as they are, a call gives the same
 * bytes, and veerix_options grows only at its end: a caller built against an
 * older header keeps working, since the library reads no field past the size
 * the caller gives.
 *
 * Callbacks (started, progress, the sink) run on the calling thread, one at
 * a time, and must return. A longjmp out of a callback, or a C++ exception
 * thrown through one, is undefined behaviour and forbidden: it would skip the
 * library's clean-up (worker threads may be left running, a temporary file
 * behind).
 *
 * Signals. The library installs no signal handler and changes no signal's
 * disposition. On POSIX systems, veerix_rotate_file blocks SIGHUP, SIGINT,
 * SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU
 * and SIGPOLL on the calling thread while it makes the output's temporary
 * file (with the old file's owner, mode and attributes), while it removes it
 * after a failure, and while it commits it (the rename, or, where the file
 * system refuses one, the copy into place); each time it restores the
 * thread's mask as it was, and a signal that came meanwhile is delivered
 * then. It blocks nothing while it reads the input, computes the pixels or
 * writes them; the other calls make no file and block nothing. A program
 * that writes to a pipe should ignore SIGPIPE, as the command does, to get
 * VEERIX_OUTPUT_WRITE_ERROR rather than die; and SIGXFSZ, to get
 * VEERIX_OUTPUT_FILE_SIZE_LIMIT. The file-size limit is checked against the
 * output's length before the first byte is written, so SIGXFSZ should not
 * come from the library at all.
 *
 * Thread cancellation (pthread_cancel, on glibc). A call turns the calling
 * thread's cancellation off while the library works, and lets a cancel that
 * has come act only where nothing of the library is half done: as the call
 * begins; once the input is read and the output opened; before and after
 * each callback, which run with the caller's own cancellation state, so that
 * the callbacks' own cancellation points act as ever; and as the call
 * returns. Acted on before the output is complete, it leaves what a failure
 * leaves (no temporary file, the old output as it was, no descriptor open),
 * and the thread ends as cancelled; pthread_exit from a callback ends it so
 * too. A call blocked reading a pipe or a device goes on until its bytes
 * have come or ended; one that the cancel finds past its last callback
 * finishes its output, and the thread ends as it returns. A thread whose
 * cancellation is off goes through the call as if no cancel had come.
 * Asynchronous cancellation is deferred for the length of the call. So no
 * cancellation acts inside the library's reads, writes, closes and worker
 * joins, where an unwinding thread would leak descriptors or end the
 * process. This holds on glibc, whose cancellation unwinds the thread as a
 * C++ exception (abi::__forced_unwind) that the calls let through. */
#ifndef VEERIX_VEERIX_H
#define VEERIX_VEERIX_H

/* A foreign-function interface that knows the standard types itself, such
 * as Python's cffi, can read the declarations below as they are: the
 * preprocessor's output (cc -E -P) with VEERIX_FFI_DECLARATIONS defined holds
 * them alone, free of the system headers' own extensions. */
#ifndef VEERIX_FFI_DECLARATIONS
#include <stddef.h>
#include <stdint.h>

#include "veerix/version.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, VEERIX_VERSION_STRING of the build it came from:
 * "2.0.0". A static string. */
const char* veerix_version(void);

typedef enum veerix_mode {
    VEERIX_MODE_NEAREST = 0,
    VEERIX_MODE_BILINEAR = 1,
    VEERIX_MODE_BLEND = 2,
    VEERIX_MODE_EXCEPT_BACKGROUND = 3
} veerix_mode;

/* A colour of the settings: red, green, blue, whatever the pixels' byte
 * order in memory. */
typedef struct veerix_colour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} veerix_colour;

/* Why a call stopped. 1..99: the arguments, checked before anything is read;
 * 101..199: reading the input; 201..299: making or writing the output; 301:
 * a callback of the caller's cancelled the call. */
typedef enum veerix_cause {
    VEERIX_OK = 0,
    VEERIX_ANGLE_NOT_FINITE = 1,
    VEERIX_MODE_OUT_OF_RANGE = 2,
    VEERIX_THREADS_OUT_OF_RANGE = 3,
    VEERIX_NO_PATH = 4,
    VEERIX_NO_SINK = 5,
    VEERIX_BAD_ROWS = 6, /* a negative width or height, no first byte, or a stride shorter than 3 * width */
    VEERIX_LAYOUT_OUT_OF_RANGE = 7,
    VEERIX_BAD_TARGET = 8, /* the target is not the canvas's size, or its buffer is too small */
    VEERIX_ORDER_OUT_OF_RANGE = 9,
    VEERIX_INPUT_CANNOT_OPEN = 101,
    VEERIX_INPUT_IS_FOLDER = 102,
    VEERIX_INPUT_READ_ERROR = 103,
    VEERIX_INPUT_CHANGED_WHILE_READING = 104,
    VEERIX_INPUT_TOO_SHORT = 105,
    VEERIX_INPUT_NOT_24_BIT = 106,
    VEERIX_INPUT_COMPRESSED = 107,
    VEERIX_INPUT_NEGATIVE_WIDTH = 108,
    VEERIX_INPUT_IMPOSSIBLE_HEIGHT = 109,
    VEERIX_INPUT_TOO_LARGE = 110,
    VEERIX_INPUT_EMPTY_TOO_LARGE = 111,
    VEERIX_INPUT_NO_ROTATION_FITS = 112,
    VEERIX_INPUT_TRUNCATED = 113,
    VEERIX_INPUT_NO_MEMORY = 114,
    VEERIX_INPUT_UNKNOWN_HEADER_SIZE = 115,
    VEERIX_INPUT_TOO_MANY_OPEN_FILES = 116,
    VEERIX_CANVAS_TOO_LARGE = 201,
    VEERIX_OUTPUT_NO_MEMORY = 202,
    VEERIX_OUTPUT_CANNOT_CREATE = 203,
    VEERIX_OUTPUT_PERMISSION_DENIED = 204,
    VEERIX_OUTPUT_NAME_TOO_LONG = 205,
    VEERIX_OUTPUT_NO_SPACE = 206,
    VEERIX_OUTPUT_FILE_SIZE_LIMIT = 207,
    VEERIX_OUTPUT_WRITE_ERROR = 208, /* also: a sink returned 0 */
    VEERIX_OUTPUT_NOT_WRITABLE = 209,
    VEERIX_OUTPUT_TOO_MANY_OPEN_FILES = 210,
    VEERIX_OUTPUT_READ_ONLY_FILE_SYSTEM = 211,
    VEERIX_OUTPUT_IS_FOLDER = 212,
    VEERIX_CANCELLED = 301,         /* a progress callback returned 0 */
    VEERIX_CAUSE_INT32 = 0x7fffffff /* not a cause: makes the type hold any int32_t */
} veerix_cause;

/* A short plain description of the cause, without a line end; "no such
 * cause" for a number that is none. A static string. */
const char* veerix_strerror(veerix_cause cause);

/* How a pixel's three bytes lie in memory. */
typedef enum veerix_order {
    VEERIX_ORDER_BGR = 0,           /* blue, green, red: a BMP file's order */
    VEERIX_ORDER_RGB = 1,           /* red, green, blue */
    VEERIX_ORDER_INT32 = 0x7fffffff /* not an order: makes the type hold any int32_t */
} veerix_order;

/* Told once the canvas is planned, its memory taken and (for
 * veerix_rotate_file) the output created, before any row is computed. */
typedef void (*veerix_started_fn)(void* context, int32_t width, int32_t height);
/* Told after each band of canvas rows: the rows done and the rows in all,
 * the last time with done == total. Returns nonzero to go on, 0 to cancel:
 * the call computes no further band and ends with VEERIX_CANCELLED
 * (veerix_rotate_file leaves the old output as after any failure). */
typedef int (*veerix_progress_fn)(void* context, int32_t done, int32_t total);
/* Receives the next bytes of the output of veerix_rotate_rows (the header
 * first for VEERIX_LAYOUT_BMP_FILE): whole rows, or, for a canvas row longer
 * than about 512 KiB, that row in pieces, left to right, one after another
 * (in the BMP layouts the row's padding comes with its last piece), valid
 * during the call only; returns nonzero to go on, 0 to stop with
 * VEERIX_OUTPUT_WRITE_ERROR. */
typedef int (*veerix_sink_fn)(void* context, const uint8_t* bytes, size_t size);

/* The settings and callbacks of a call. Fill it with veerix_default_options
 * first, which sets size; fields may be added at the end in a later minor
 * version, and the library reads a field only when size holds it. */
typedef struct veerix_options {
    size_t size;                 /* the bytes of this record that the caller knows */
    int32_t mode;                /* a veerix_mode */
    veerix_colour background;    /* fills the canvas outside the picture */
    veerix_colour blend;         /* VEERIX_MODE_BLEND: what background neighbours count as */
    int32_t threads;             /* 1 to 1024, or 0 for one per processor (the calling thread among them
                                    where it writes the output, from three on); the bytes are the same */
    veerix_started_fn started;   /* may be NULL */
    veerix_progress_fn progress; /* may be NULL */
    void* context;               /* handed to started and progress */
} veerix_options;

/* Fills the first size bytes of options (at most the whole record) with the
 * defaults: bilinear, black background and blend colour, one thread, no
 * callbacks; and sets options->size to the part that both the caller and
 * the library know. Call it as veerix_default_options(&options, sizeof
 * options). Nothing is written when size cannot hold the size field. */
void veerix_default_options(veerix_options* options, size_t size);

/* The canvas of a picture turned by an angle. */
typedef struct veerix_canvas {
    int32_t width;
    int32_t height;
    uint64_t bmp_file_bytes; /* the length of its BMP file: what veerix_rotate_bmp writes */
} veerix_canvas;

/* The canvas that a width x height picture turned by degrees gets, without a
 * pixel: for allocating the target of veerix_rotate_pixels or
 * veerix_rotate_bmp. Refuses what the rotations refuse of the sizes (a
 * negative side: VEERIX_BAD_ROWS; the limits of a file; a canvas that no BMP
 * file can hold: VEERIX_CANVAS_TOO_LARGE). */
veerix_cause veerix_canvas_size(double degrees, int32_t width, int32_t height, veerix_canvas* canvas);

/* The width and height of the BMP file in the size bytes at bmp, read with
 * exactly the refusals that a file of those bytes meets, up to its pixels.
 * width and height may be NULL. */
veerix_cause veerix_bmp_size(const void* bmp, size_t size, int32_t* width, int32_t* height);

/* Pixel rows in memory: three bytes a pixel, in the given order. */
typedef struct veerix_rows {
    const uint8_t* first; /* the first stored row */
    int32_t width;
    int32_t height;
    ptrdiff_t stride; /* bytes from one stored row to the next, at least 3 * width in size;
                       * negative where the stored rows run backwards in memory */
    int32_t top_down; /* nonzero: the first stored row is the top row */
    int32_t order;    /* a veerix_order */
} veerix_rows;

/* Rows of the caller's that a rotation is written into, described as
 * veerix_rows are. Their width and height must be the canvas's: only the
 * 3 * width pixel bytes of each row are written. */
typedef struct veerix_target_rows {
    uint8_t* first;
    int32_t width;
    int32_t height;
    ptrdiff_t stride;
    int32_t top_down;
    int32_t order; /* may differ from the source's */
} veerix_target_rows;

/* Every call takes options, which may be NULL (the defaults). */

/* Reads the BMP file at input, turns it by degrees counter-clockwise and
 * writes it to output, replacing a file there only once the new one is
 * complete. */
veerix_cause veerix_rotate_file(double degrees, const char* input, const char* output, const veerix_options* options);

/* Turns the source rows into the target rows, which must not overlap them;
 * VEERIX_BAD_TARGET when the target is not the canvas's size. */
veerix_cause veerix_rotate_pixels(double degrees, const veerix_rows* source, const veerix_target_rows* target,
                                  const veerix_options* options);

/* Turns the BMP file in the bmp_size bytes at bmp and writes the rotated
 * file, the command's bytes, into out: bmp_file_bytes of its canvas, which
 * *written receives (0 after a failure). VEERIX_BAD_TARGET when out_capacity
 * is smaller: nothing is written then, and never a byte past out_capacity. */
veerix_cause veerix_rotate_bmp(double degrees, const void* bmp, size_t bmp_size, void* out, size_t out_capacity,
                               size_t* written, const veerix_options* options);

typedef enum veerix_layout {
    VEERIX_LAYOUT_BMP_FILE = 0,      /* the 54 header bytes, then the rows as VEERIX_LAYOUT_BMP_ROWS */
    VEERIX_LAYOUT_BMP_ROWS = 1,      /* rows padded to a multiple of 4 bytes, bottom row first */
    VEERIX_LAYOUT_RAW_ROWS = 2,      /* rows of 3 * width bytes, bottom row first */
    VEERIX_LAYOUT_INT32 = 0x7fffffff /* not a layout: makes the type hold any int32_t */
} veerix_layout;

/* Turns the rows and hands the rotated picture to sink (with sink_context),
 * band by band, bottom row first, in the rows' byte order. */
veerix_cause veerix_rotate_rows(double degrees, const veerix_rows* rows, veerix_layout layout, veerix_sink_fn sink,
                                void* sink_context, const veerix_options* options);

#ifdef __cplusplus
}
#endif

#endif
